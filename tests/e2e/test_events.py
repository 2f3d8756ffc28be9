"""Events to the page: a model pull streams each progress line to every listener, in order, while
the window keeps answering."""

import unittest

from harness import AgentTest, wait_until


class EventsTest(AgentTest):

    def test_pull_progress_reaches_every_listener_in_order(self):
        release = self.root / "release"
        # A fake Ollama: progress lines on its error stream, paced so the page sees them arrive, a
        # flood on its standard output, and a pause until the test lets it finish.
        self.add_program("ollama", f"""#!/bin/sh
[ "$1" = pull ] || exit 9
head -c 2000000 /dev/zero | tr '\\0' 'x'
for step in "pulling manifest" "pulling 3f2e… 10%" "pulling 3f2e… 100%" "verifying sha256 digest"; do
  printf '%s\\r\\n' "$step" >&2
  sleep 0.1
done
while [ ! -e "{release}" ]; do sleep 0.05; done
printf 'success\\n' >&2
""")
        self.start_agent()
        self.driver.execute_script("""
            window.__events = { first: [], second: [] };
            window.ombrelith.listen('ollama-progress', e => window.__events.first.push(e.payload));
            window.ombrelith.listen('ollama-progress', e => window.__events.second.push(e.payload.status));
            window.__pull = 'pending';
            window.ombrelith.invoke('pull_model', { model: 'qwen3-vl:2b' })
              .then(r => { window.__pull = r; }, e => { window.__pull = 'error: ' + e; });
        """)
        events = lambda: self.driver.execute_script("return window.__events")
        wait_until(lambda: len(events()["first"]) == 4, message="four progress events")
        # The pull holds a worker; the page's other commands still answer at once.
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))
        self.assertEqual(self.driver.execute_script("return window.__pull"), "pending")
        release.touch()
        wait_until(lambda: self.driver.execute_script("return window.__pull") != "pending", message="the pull to end")

        self.assertEqual(self.driver.execute_script("return window.__pull"), {"model": "qwen3-vl:2b", "success": True})
        lines = ["pulling manifest", "pulling 3f2e… 10%", "pulling 3f2e… 100%", "verifying sha256 digest", "success"]
        self.assertEqual(events()["first"], [{"status": s, "completed": None, "total": None} for s in lines])
        self.assertEqual(events()["second"], lines)
        self.shot("after-pull")


if __name__ == "__main__":
    unittest.main()
