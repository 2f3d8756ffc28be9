"""What reaches the agent from inside its own window: frames, navigations and downloads nobody
clicked for, the modes of the files the web engine writes, reply texts carried whole, and the
sign-in clients' secrets kept out of the web engine's processes."""

import http.server
import json
import os
import threading
import time
import unittest
from pathlib import Path

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from harness import SESSION_ADA, AgentTest, wait_until

# What a frame's own script tries: the handler of its window, and the page's bridge through its
# parent. Whatever answers is reported to the top window.
PROBE = """
  const report = (how, r) => { try { top.postMessage({probe: document.title, how, r: String(r)}, '*'); } catch (e) {} };
  try { parent.ombrelith.invoke('get_auth_session').then(r => report('parent', JSON.stringify(r)), e => report('parent-error', e)); } catch (e) {}
  try { window.webkit.messageHandlers.ombrelith.postMessage(JSON.stringify({name: 'get_auth_session', args: {}}))
          .then(r => report('handler', r), e => report('handler-error', e)); } catch (e) {}
"""
FRAME_PAGE = f"<!doctype html><title>%s</title><script>{PROBE}</script><a id=go href='http://127.0.0.1:%d/clicked'>go</a>"


class Fixture(http.server.ThreadingHTTPServer):
    """A loopback web server that records every request: a page with the probe, a redirect to it,
    and a file served as an attachment."""

    def __init__(self):
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(handler):
                self.requests.append(handler.path)
                if handler.path.startswith("/redirect"):
                    handler.send_response(302)
                    handler.send_header("Location", f"http://127.0.0.1:{self.port}/frame")
                    handler.end_headers()
                    return
                attachment = handler.path.startswith("/file")
                body = b"secret" if attachment else (FRAME_PAGE % ("http", self.port)).encode()
                handler.send_response(200)
                handler.send_header("Content-Type", "application/octet-stream" if attachment else "text/html")
                if attachment:
                    handler.send_header("Content-Disposition", "attachment; filename=fixture.bin")
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)

        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class BoundariesTest(AgentTest):

    def setUp(self):
        super().setUp()
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))
        self.fixture = Fixture()
        self.addCleanup(self.fixture.server_close)
        self.addCleanup(self.fixture.shutdown)

    def test_frames_and_unclicked_navigations_reach_nothing(self):
        driver = self.start_agent()
        self.wait_visible("mainApp")
        port = self.fixture.port
        driver.execute_script("""
            window.__probes = [];
            addEventListener('message', e => { if (e.data && e.data.probe !== undefined) __probes.push(e.data); });
        """)
        page = lambda title: FRAME_PAGE % (title, port)
        frames = {
            "sandboxed srcdoc": {"sandbox": "allow-scripts", "srcdoc": page("sandboxed")},
            "srcdoc": {"srcdoc": page("srcdoc")},
            "data": {"src": "data:text/html," + page("data")},
            "blob": {"blob": page("blob")},
            "http": {"src": f"http://127.0.0.1:{port}/frame"},
            "redirect": {"src": f"http://127.0.0.1:{port}/redirect"},
            "attachment": {"src": f"http://127.0.0.1:{port}/file"},
        }
        for name, attributes in frames.items():
            driver.execute_script("""
                const [name, a] = arguments;
                const f = document.createElement('iframe');
                f.dataset.case = name;
                if (a.sandbox !== undefined) f.setAttribute('sandbox', a.sandbox);
                if (a.srcdoc !== undefined) f.srcdoc = a.srcdoc;
                if (a.src !== undefined) f.src = a.src;
                if (a.blob !== undefined) f.src = URL.createObjectURL(new Blob([a.blob], {type: 'text/html'}));
                document.body.appendChild(f);
            """, name, attributes)
        # Scripts of the page itself, with no click: windows, a download, top-level navigations.
        scripted = [
            f"window.open('http://127.0.0.1:{port}/opened')",
            """const a = document.createElement('a'); a.download = 'script.html';
               a.href = URL.createObjectURL(new Blob(['x'], {type: 'text/html'})); document.body.appendChild(a); a.click();""",
            f"location.href = 'http://127.0.0.1:{port}/redirect'",
            "location.href = 'data:text/html,<title>top</title><script>fetch(1)</script>'",
        ]
        for script in scripted:
            driver.execute_script(script)
        time.sleep(1)

        # Inside each frame that exists, a script run by WebDriver (which no page policy stops)
        # finds no handler of its own and no function that reaches the shell, and nothing posted to
        # a handler, nor any command request sent to an address of the page, is answered.
        for frame in driver.find_elements(By.CSS_SELECTOR, "iframe"):
            case = frame.get_attribute("data-case")
            try:
                driver.switch_to.frame(frame)
                outcome = driver.execute_async_script("""
                    const done = arguments[arguments.length - 1];
                    const outcomes = [];
                    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ombrelith;
                    const posted = h ? h.postMessage(JSON.stringify({name: 'get_auth_session', args: {}}))
                                         .then(r => 'answered ' + r, e => 'refused ' + e)
                                     : Promise.resolve('no handler');
                    outcomes.push(typeof window.ombrelithBridgeSend === 'undefined' ? 'no send function'
                                                                                    : 'answered: a send function');
                    const sent = fetch('ombrelith://app/.bridge', {method: 'POST',
                                       body: JSON.stringify({name: 'get_auth_session', args: {}})})
                      .then(r => r.text().then(t => (r.ok ? 'answered ' : 'refused ') + r.status + ' ' + t),
                            e => 'not sent ' + e);
                    const late = new Promise(resolve => setTimeout(() => resolve('no answer'), 2000));
                    Promise.all([posted, sent].map(p => Promise.race([p, late])))
                      .then(r => done(outcomes.concat(r).join('; ')));
                """)
            except WebDriverException as e:
                outcome = f"no frame document ({e.msg})"
            finally:
                driver.switch_to.default_content()
            self.assertNotIn("answered", outcome, case)
            self.assertNotIn("access_token", outcome, case)

        time.sleep(2)
        self.assertEqual(driver.execute_script("return window.__probes"), [])
        self.assertEqual(self.opened_urls(), [])
        self.assertFalse(self.downloads().exists() and any(self.downloads().iterdir()),
                         list(self.downloads().iterdir()) if self.downloads().exists() else None)
        # The page's policy kept every address frame from loading, and no script reached the network.
        self.assertEqual(self.fixture.requests, [])
        self.assertEqual(driver.current_url, "ombrelith://app/index.html")
        self.shot("after-frames")
        # The top page itself still reaches the back end.
        self.assertEqual(self.invoke("is_logged_in"), ("ok", True))

    def test_the_data_folder_is_owner_only(self):
        data = self.home / ".local" / "share" / "Ombrelith"
        data.mkdir(parents=True, exist_ok=True)
        os.chmod(data, 0o755)  # left open by an earlier version
        os.chmod(data / "dev-agent.db", 0o600)  # the store this test's world made beforehand
        driver = self.start_agent()
        self.wait_visible("mainApp")
        driver.execute_script("localStorage.setItem('ombrelith_team_code', 'TEAM-7');")
        # The local storage file is written shortly after the page sets the value.
        wait_until(lambda: any(p.is_file() for p in (data / "webview").rglob("*")), message="local storage on disk")
        for root in (data, self.home / ".cache" / "Ombrelith"):
            paths = [root, *root.rglob("*")] if root.exists() else []
            loose = [f"{p.relative_to(self.home)} {p.stat().st_mode & 0o777:o}" for p in paths
                     if not p.is_symlink() and p.stat().st_mode & 0o077]
            self.assertEqual(loose, [])

    def test_texts_reach_the_page_whole(self):
        self.start_agent()
        self.wait_visible("mainApp")
        # An error text holding a NUL (and what follows it) arrives whole, and so does a long one,
        # sent and answered in many pieces.
        for name in ("is\u0000logged_in", "\u0000", "Zoë\u0000✓\u0000", "Zoë ✓ " * 60000):
            self.assertEqual(self.invoke(name), ("error", f"command {name} not found"))
        self.assertEqual(self.invoke("is_logged_in"), ("ok", True))

    def test_the_web_engine_processes_hold_no_client_secret(self):
        (self.work / ".env.local").write_text(
            "VITE_JIRA_CLIENT_SECRET=e2e-engine-5ecret\nVITE_LINEAR_CLIENT_SECRET=e2e-engine-5ecret\n"
            "VITE_JIRA_CLIENT_ID=e2e-engine-client\n")
        self.start_agent()
        self.wait_visible("mainApp")
        agents = self.agent_pids()
        self.assertTrue(agents)

        def engine():
            parents = {}
            for entry in Path("/proc").iterdir():
                try:
                    stat = (entry / "stat").read_text()
                    parents[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
                except (OSError, ValueError):
                    pass
            found, todo = [], list(agents)
            while todo:
                pid = todo.pop()
                for child, parent in parents.items():
                    if parent == pid:
                        todo.append(child)
                        try:
                            if Path(os.readlink(f"/proc/{child}/exe")).name.startswith("WebKit"):
                                found.append(child)
                        except OSError:
                            pass
            names = {Path(os.readlink(f"/proc/{p}/exe")).name for p in found}
            return found if {"WebKitWebProcess", "WebKitNetworkProcess"} <= names else None

        processes = wait_until(engine, message="the web engine's processes")
        for pid in processes:
            environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
            # The listing is the real one: the agent's other settings are there.
            self.assertIn(b"VITE_JIRA_CLIENT_ID=e2e-engine-client", environ)
            self.assertEqual([v for v in environ if b"5ecret" in v or b"_SECRET=" in v], [])

    def test_task_selector_uses_the_field_style(self):
        driver = self.start_agent()
        self.wait_visible("mainApp")
        style = lambda element_id: driver.execute_script("""
            const e = document.getElementById(arguments[0]), s = getComputedStyle(e), r = e.getBoundingClientRect();
            return {font: s.fontSize, border: s.borderTopWidth + ' ' + s.borderTopStyle + ' ' + s.borderTopColor,
                    appearance: s.webkitAppearance || s.appearance, right: r.right};
        """, element_id)
        task, team = style("jiraSelect"), style("teamCodeInput")
        self.assertEqual(task["appearance"], "none")
        self.assertEqual(task["font"], "12px")
        self.assertEqual(task["border"], team["border"])
        self.assertTrue(task["border"].startswith("1px solid"), task["border"])
        # It fills its row up to the refresh button, as the team field does up to its button.
        refresh = self.el("refreshJiraBtn").rect
        self.assertAlmostEqual(task["right"] + 6, refresh["x"], delta=1)
        self.shot("task-selector")


if __name__ == "__main__":
    unittest.main()
