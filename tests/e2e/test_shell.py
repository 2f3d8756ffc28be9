"""The window itself: the bridge, the navigation policy, downloads, local storage that survives a
restart, and one agent per store."""

import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

from harness import AGENT, DISPLAY, AgentTest, wait_until


def x11(*command):
    return subprocess.run(command, env={"DISPLAY": DISPLAY}, capture_output=True, text=True).stdout


def main_window_of(pid):
    """The agent's main window (the one with the application's title) owned by `pid`, or None."""
    found = x11("xdotool", "search", "--all", "--pid", str(pid), "--name", "^Ombrelith AI - Developer Productivity Agent$")
    return int(found.split()[0]) if found.split() else None


def active_window():
    value = x11("xprop", "-root", "_NET_ACTIVE_WINDOW").rsplit("#", 1)[-1].strip()
    return int(value, 16) if value.startswith("0x") else None


def is_iconic(window):
    return "Iconic" in x11("xprop", "-id", str(window), "WM_STATE")


class ShellTest(AgentTest):

    def test_window_and_bridge(self):
        self.store.set_config("dev_name", "Zoë ✓")
        driver = self.start_agent()
        self.assertEqual(driver.title, "Ombrelith DEV Agent")
        self.assertTrue(driver.current_url.startswith("ombrelith://app/"))
        size = driver.get_window_size()
        self.assertEqual((size["width"], size["height"]), (370, 700))
        self.shot("first-screen")
        # The window's own title comes from the application, not from the page.
        windows = subprocess.run(["xdotool", "search", "--name", "^Ombrelith AI - Developer Productivity Agent$"],
                                 env={"DISPLAY": DISPLAY}, capture_output=True, text=True).stdout.split()
        owners = {subprocess.run(["xdotool", "getwindowpid", w], env={"DISPLAY": DISPLAY}, capture_output=True,
                                 text=True).stdout.strip() for w in windows}
        self.assertIn(str(self.agent_pids()[0]), owners)
        # Resizable, but never below 340 by 400.
        size_now = lambda: tuple(driver.execute_script("return [innerWidth, innerHeight]"))
        driver.set_window_size(200, 200)
        wait_until(lambda: size_now() == (340, 400), message="the minimum size")
        driver.set_window_size(500, 800)
        wait_until(lambda: size_now() == (500, 800), message="a larger size")

        # A command answers with its decoded JSON result; an unknown name or a different letter case
        # is refused with the shell's own message, and nothing runs.
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))
        self.assertEqual(self.invoke("Is_logged_in"), ("error", "command Is_logged_in not found"))
        self.assertEqual(self.invoke("is_logged_in "), ("error", "command is_logged_in  not found"))
        self.assertEqual(self.invoke("Bücher"), ("error", "command Bücher not found"))
        # An argument that cannot be decoded fails the call before its body runs.
        status, message = self.invoke("save_activity", {"activityType": "Coding"})
        self.assertEqual(status, "error")
        self.assertIn("description", message)
        self.assertEqual(self.store.reports(), [])
        # Results keep their text unchanged, non-ASCII included.
        status, config = self.invoke("get_config")
        self.assertEqual((status, config["devName"]), ("ok", "Zoë ✓"))
        # Commands reach the shell only through the function that the bridge's own script world
        # holds: the page's scripts find neither it nor a script message handler to post to, and no
        # address of the page answers a command.
        self.assertEqual(driver.execute_script(
            "return [typeof window.ombrelithBridgeSend, typeof globalThis.ombrelithBridgeSend,"
            " window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ombrelith || null]"),
            ["undefined", "undefined", None])
        for address in ("/.bridge", "/"):
            outcome = driver.execute_async_script("""
                const [address, done] = arguments;
                fetch(address, {method: 'POST', body: JSON.stringify({name: 'is_logged_in', args: {}})})
                  .then(r => r.text().then(t => done(r.status + ' ' + t.slice(0, 200))), e => done('failed ' + e));
            """, address)
            self.assertNotIn('"ok"', outcome, address)

    def test_slow_command_keeps_the_window_responsive_and_order(self):
        # A model server that exits at once keeps start_server busy for its 2-second start-up wait.
        llm = self.work / "local_llm"
        self.add_program("llama-server", "#!/bin/sh\nexit 3\n", folder=llm / "bin")
        (llm / "Qwen3-VL-2B-Instruct-Q3_K_M.gguf").write_bytes(b"")
        (llm / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf").write_bytes(b"")
        driver = self.start_agent()
        driver.execute_script(
            "window.__order = [];"
            "window.ombrelith.invoke('start_server').then(r => __order.push('start:ok'), e => __order.push('start:' + e));"
            "window.ombrelith.invoke('is_logged_in').then(r => __order.push('second'));")
        # While the slow command runs, the window still answers, and the later call waits its turn.
        self.assertEqual(driver.execute_script("return window.__order.length"), 0)
        self.click("toggleManualLogin")
        self.assertTrue(self.visible("manualLoginParams"))
        order = wait_until(lambda: len(driver.execute_script("return window.__order")) == 2 and
                           driver.execute_script("return window.__order"), message="both replies")
        self.assertTrue(order[0].startswith("start:llama-server exited during startup (code: Some(3))"), order)
        self.assertEqual(order[1], "second")

    def test_a_missing_or_untrusted_bridge_module_is_reported(self):
        # The agent's executable without the web-process module that the build puts beside it, with
        # it in a folder that others may write to, and with it beside a module that someone left
        # there (the engine loads every module in the folder): the page still opens, and each call
        # fails with a message that says why instead of waiting. The stray module, loaded, would
        # leave its trace from its constructor.
        module = Path(AGENT).parent / "web-extensions" / "libombrelith-bridge.so"
        trace = self.work / "stray-module-ran"
        stray = self.work / "libstray.so"
        subprocess.run([os.environ.get("OMBRELITH_E2E_CC") or "cc", "-shared", "-fPIC", "-x", "c", "-", "-o", stray],
                       input=f"""#include <stdio.h>
                       __attribute__((constructor)) static void ran(void) {{
                         FILE* f = fopen("{trace}", "w");
                         if (f) fclose(f);
                       }}""", text=True, check=True)
        notes = self.work / "notes.txt"
        notes.write_text("not a module, and still no business there")
        cases = (
            ("alone", None, (), "The page bridge module {folder}/libombrelith-bridge.so is missing"),
            ("shared", 0o777, (), "The page bridge module is not loaded: {folder} is writable by group or others"),
            ("crowded", 0o700, (stray, notes),
             "The page bridge module is not loaded: {folder} holds more than the module: libstray.so, notes.txt"),
        )
        for name, mode, beside, logged in cases:
            executable = self.work / name / Path(AGENT).name
            executable.parent.mkdir()
            shutil.copy2(AGENT, executable)
            folder = executable.parent / "web-extensions"
            if mode is not None:
                folder.mkdir()
                for path in (module, *beside):
                    shutil.copy2(path, folder)
                os.chmod(folder, mode)
            self.start_agent(executable)
            self.assertEqual(self.invoke("is_logged_in"),
                             ("error", "the agent's page bridge did not load: commands cannot reach the agent"), name)
            self.assertIn(logged.format(folder=folder), self.agent_log(), name)
            self.assertFalse(trace.exists(), name)
            self.stop_agent()

    def test_other_addresses_open_in_the_system_browser(self):
        driver = self.start_agent()
        driver.execute_script("""
            const add = (id, make) => { const e = make(); e.id = id; e.textContent = id; document.body.prepend(e); };
            add('same-window', () => Object.assign(document.createElement('a'), {href: 'https://127.0.0.1:8443/docs?x=1'}));
            add('new-window', () => Object.assign(document.createElement('a'), {href: 'http://127.0.0.1:8443/new', target: '_blank'}));
            add('scripted', () => Object.assign(document.createElement('button'), {onclick: () => window.open('mailto:someone@127.0.0.1')}));
            add('local-file', () => Object.assign(document.createElement('a'), {href: 'file:///etc/passwd'}));
        """)
        for element_id in ("same-window", "new-window", "scripted", "local-file"):
            self.click(element_id)
        wait_until(lambda: len(self.opened_urls()) >= 3, message="the opener to be called three times")
        self.assertCountEqual(self.opened_urls(), [
            "https://127.0.0.1:8443/docs?x=1", "http://127.0.0.1:8443/new", "mailto:someone@127.0.0.1"])
        # The view never left the page, and it still reaches the back end.
        self.assertEqual(driver.current_url, "ombrelith://app/index.html")
        self.assertEqual(driver.window_handles, [driver.current_window_handle])
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))

    def test_page_download_lands_in_the_download_folder(self):
        driver = self.start_agent()
        target = self.downloads() / "notes.txt"
        target.parent.mkdir(parents=True)
        target.write_text("old")  # never replaced: later downloads get a number
        driver.execute_script("""
            const b = document.createElement('button');
            b.id = 'save'; b.textContent = 'save';
            b.onclick = () => {
              const a = document.createElement('a');
              a.href = URL.createObjectURL(new Blob(['hello from the page'], {type: 'text/plain'}));
              a.download = '../notes.txt';
              a.click();
            };
            document.body.prepend(b);
        """)
        expected = ["notes (1).txt", "notes (2).txt", "notes.txt"]
        for _ in range(2):
            count = len(list(self.downloads().iterdir()))
            self.click("save")
            wait_until(lambda: len(list(self.downloads().iterdir())) == count + 1, message="the download to start")
        wait_until(lambda: sorted(p.name for p in self.downloads().iterdir()) == expected and
                   all((self.downloads() / n).read_text() == "hello from the page" for n in expected[:2]),
                   message="the downloads to be saved beside the old file")
        self.assertEqual(target.read_text(), "old")
        self.assertEqual(driver.current_url, "ombrelith://app/index.html")

    def test_local_storage_survives_a_restart(self):
        driver = self.start_agent()
        driver.execute_script("localStorage.setItem('ombrelith_team_code', 'TEAM-42');")
        self.stop_agent()
        wait_until(lambda: not self.agent_pids(), message="the first agent to end")
        driver = self.start_agent()
        self.assertEqual(driver.execute_script("return localStorage.getItem('ombrelith_team_code')"), "TEAM-42")
        # The page restores what it keeps there.
        self.assertEqual(self.el("teamCodeInput").get_attribute("value"), "TEAM-42")

    # --- one agent per store ------------------------------------------------------------------

    def start_directly(self, env=None):
        """Starts the executable as a user does (no WebDriver), with standard output kept."""
        process = subprocess.Popen([AGENT], cwd=self.work, env=env or self.agent_environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        self.addCleanup(end)
        return process

    def second_start_hands_over(self):
        """Starts the agent again on this test's store: it must end with code 0, without a window of
        its own, saying that it handed over. Returns what it wrote."""
        second = self.start_directly()
        wait_until(lambda: second.poll() is not None or main_window_of(second.pid), timeout=60,
                   message="the second start to end")
        self.assertIsNone(main_window_of(second.pid), "the second start opened a window of its own")
        self.assertEqual(second.wait(), 0)
        output = second.stdout.read()
        self.assertIn(f"An agent already runs on the store {self.store.path} (pid ", output)
        self.assertIn("its window is brought to the front, and this start ends", output)
        return output

    def test_a_second_start_brings_the_running_window_to_the_front(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        first = self.agent_pids()
        self.assertEqual(len(first), 1)
        window = wait_until(lambda: main_window_of(first[0]), message="the agent's window")
        # The user has put the window away.
        x11("xdotool", "windowminimize", str(window))
        wait_until(lambda: is_iconic(window) and active_window() != window, message="the window to be minimized")

        output = self.second_start_hands_over()
        self.assertIn(f"(pid {first[0]})", output)
        # The first window is shown again and has the focus; the first agent runs on, alone.
        wait_until(lambda: not is_iconic(window) and active_window() == window, message="the window to come back")
        self.assertIn("Another start asked for the window: it is brought to the front", self.agent_log())
        self.assertEqual(self.agent_pids(), first)
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))
        self.shot("presented")
        # Beside the store: the lock, naming its holder, and the socket, both the user's alone.
        folder = self.store.path.parent
        lock = folder / "dev-agent.db.instance.lock"
        self.assertEqual(lock.read_text(), f"{first[0]}\n")
        for path in (lock, folder / "dev-agent.db.instance.sock", folder):
            self.assertEqual(path.stat().st_mode & 0o077, 0, path)

    def test_a_killed_agent_does_not_block_the_next_start(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        [first] = self.agent_pids()
        os.kill(first, signal.SIGKILL)
        self.stop_agent()
        # The next agent starts (its lock and socket replace the dead one's), and a start after it
        # reaches it.
        self.start_agent()
        self.wait_visible("loginScreen")
        [second] = self.agent_pids()
        self.assertNotEqual(second, first)
        self.assertIn(f"(pid {second})", self.second_start_hands_over())
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))

    def test_agents_on_different_stores_run_side_by_side(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        other_home = self.root / "other-home"
        env = self.agent_environment()
        env.update(HOME=str(other_home), XDG_DATA_HOME=str(other_home / ".local" / "share"),
                   XDG_CONFIG_HOME=str(other_home / ".config"), XDG_CACHE_HOME=str(other_home / ".cache"))
        other = self.start_directly(env)
        wait_until(lambda: other.poll() is not None or main_window_of(other.pid), timeout=60,
                   message="the other agent's window")
        self.assertIsNone(other.poll(), "the agent on the other store ended")
        self.assertTrue((other_home / ".local" / "share" / "Ombrelith" / "dev-agent.db.instance.lock").exists())
        # Both run: the first still answers, and its window is its own.
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))
        self.assertEqual(len([p for p in self.agent_pids() if p != other.pid]), 1)


if __name__ == "__main__":
    unittest.main()
