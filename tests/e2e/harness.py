"""End-to-end harness: the real agent executable under the test X display, driven through
WebKitWebDriver.

Each AgentTest case gets a private world in a temporary folder:
  home/            HOME, with the XDG data, config and cache folders inside
  work/            the agent's working folder (the model-server search starts here)
  bin/             first on PATH: a recording xdg-open, plus whatever a test adds
The agent talks to nothing but 127.0.0.1. A screenshot of each screen is kept under
test-artifacts/e2e/<test>/.
"""

import atexit
import ctypes
import fcntl
import os
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
AGENT = os.environ.get("OMBRELITH_AGENT_EXE", "")
WEBDRIVER = os.environ.get("OMBRELITH_WEBDRIVER", "/usr/bin/WebKitWebDriver")
ARTIFACTS = Path(os.environ.get("OMBRELITH_ARTIFACTS_DIR", HERE.parents[1] / "test-artifacts")) / "e2e"
DISPLAY = os.environ.get("OMBRELITH_TEST_DISPLAY", "")
# The name the agent reports to WebDriver (its automation application name).
BROWSER_NAME = "ombrelith-agent"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout=30.0, interval=0.1, message="condition"):
    """Polls `condition` until it returns something truthy; fails the test after `timeout` s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except WebDriverException as e:  # an element not there yet, a page mid-update
            last_error = e
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {message}" + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def port_is_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


class WindowManager:
    """openbox on the test display, for the duration of one test module."""

    process = None

    @classmethod
    def start(cls):
        if cls.process is None and shutil.which("openbox"):
            env = dict(os.environ, DISPLAY=DISPLAY)
            cls.process = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def stop(cls):
        if cls.process is not None:
            cls.process.terminate()
            try:
                cls.process.wait(10)
            except subprocess.TimeoutExpired:
                cls.process.kill()
            cls.process = None


class Store:
    """The agent's SQLite store inside the test's HOME, with the agent's own schema."""

    SCHEMA = [
        "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, description TEXT, activity_type TEXT,"
        " synced INTEGER DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "ALTER TABLE reports ADD COLUMN jira_ticket_id TEXT",
        "ALTER TABLE reports ADD COLUMN duration_seconds INTEGER DEFAULT 30",
    ]

    def __init__(self, path):
        self.path = path

    def _connect(self):
        self.path.parent.mkdir(parents=True, exist_ok=True)
        db = sqlite3.connect(self.path)
        for statement in self.SCHEMA:
            try:
                db.execute(statement)
            except sqlite3.OperationalError:
                pass  # the column exists already
        return db

    def config(self, key):
        with self._connect() as db:
            row = db.execute("SELECT value FROM config WHERE key = ?", (key,)).fetchone()
        return row[0] if row else None

    def set_config(self, key, value):
        with self._connect() as db:
            db.execute("INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)", (key, value))

    def add_report(self, description, category, ticket, duration_seconds, seconds_ago=0):
        with self._connect() as db:
            db.execute(
                "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds, created_at)"
                " VALUES (?, ?, ?, ?, datetime('now', ?))",
                (description, category, ticket, duration_seconds, f"-{int(seconds_ago)} seconds"))

    def reports(self):
        with self._connect() as db:
            return db.execute("SELECT description, activity_type, jira_ticket_id FROM reports ORDER BY id").fetchall()

    def report_rows(self):
        """Every report as a dict of its columns, oldest first."""
        with self._connect() as db:
            db.row_factory = sqlite3.Row
            return [dict(r) for r in db.execute("SELECT * FROM reports ORDER BY id")]


# Another program holding the store in an exclusive transaction until its standard input closes.
LOCK_HOLDER = """
import signal, sqlite3, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")
"""


SESSION_ADA = {
    "user": {"id": "u1", "email": "a@b.c", "display_name": "Ada", "avatar_url": None, "provider": "google"},
    "access_token": "t",
    "refresh_token": None,
    "provider": "google",
}


class AgentTest(unittest.TestCase):
    """Base class: a private world per test, the agent started on demand with start_agent()."""

    @classmethod
    def setUpClass(cls):
        if not DISPLAY:
            raise unittest.SkipTest("OMBRELITH_TEST_DISPLAY is not set")
        if not AGENT or not Path(AGENT).is_file():
            raise RuntimeError("OMBRELITH_AGENT_EXE does not name the built agent")
        WindowManager.start()

    @classmethod
    def tearDownClass(cls):
        WindowManager.stop()

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="ombrelith-e2e-"))
        self.home = self.root / "home"
        self.work = self.root / "work"
        self.bin = self.root / "bin"
        for folder in (self.home, self.work, self.bin, self.home / ".runtime"):
            folder.mkdir(parents=True)
        os.chmod(self.home / ".runtime", 0o700)
        self.opened_log = self.root / "opened-urls.txt"
        self.add_program("xdg-open", f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        self.store = Store(self.home / ".local" / "share" / "Ombrelith" / "dev-agent.db")
        self.artifacts = ARTIFACTS / self.id().split(".", 1)[-1].replace(".", "-")
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.shots = 0
        self.driver = None
        self.webdriver_process = None
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        self.stop_agent()
        self._kill_leftovers()
        shutil.rmtree(self.root, ignore_errors=True)

    def _kill_leftovers(self):
        """Ends processes started from this test's world (a model-server fixture left running)."""
        mine = str(self.root).encode()
        killed = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if mine in (entry / "cmdline").read_bytes():
                    os.kill(int(entry.name), signal.SIGKILL)
                    killed.append(entry)
            except OSError:
                pass
        # A kill is delivered later: wait until each has ended (gone, or a zombie, which holds no
        # socket), so that the next test finds the model port free.
        def ended(entry):
            try:
                return (entry / "stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
            except (OSError, IndexError):
                return True
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not all(ended(e) for e in killed):
            time.sleep(0.05)

    # --- the world -------------------------------------------------------------------------

    def add_program(self, name, text, folder=None):
        path = (folder or self.bin) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(0o755)
        return path

    def agent_environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WEBKIT_", "OMBRELITH_", "VITE_", "DBUS_"))}
        env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.home / ".runtime"),
            "DISPLAY": DISPLAY,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "TZ": "UTC",
            "LANG": "C.UTF-8",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "PATH": f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        })
        return env

    def install_model_server(self):
        """The model server the agent finds from its working folder: local_llm/bin/llama-server (the
        fixture) and the two model files (empty: the fixture never reads them). Returns the program."""
        llm = self.work / "local_llm"
        (llm / "bin").mkdir(parents=True)
        program = llm / "bin" / "llama-server"
        shutil.copy(FIXTURES / "fake_llama_server.py", program)
        program.chmod(0o755)
        (llm / "Qwen3-VL-2B-Instruct-Q3_K_M.gguf").write_bytes(b"")
        (llm / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf").write_bytes(b"")
        return program

    def hold_lock(self):
        """Starts a process that holds the store exclusively; returns a function that releases it."""
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, str(self.store.path)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "locked")
        # The lock is really held: a reader with no patience is refused.
        with self.assertRaises(sqlite3.OperationalError):
            probe = sqlite3.connect(self.store.path, timeout=0)
            try:
                probe.execute("SELECT count(*) FROM config").fetchone()
            finally:
                probe.close()

        def release():
            if holder.poll() is None:
                holder.stdin.close()
                holder.wait(10)
        self.addCleanup(release)
        return release

    def agent_log(self):
        """What the agent (and, under WebDriver, the page's console) has written so far."""
        path = self.artifacts / "agent.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def opened_urls(self):
        return self.opened_log.read_text().splitlines() if self.opened_log.exists() else []

    def downloads(self):
        return self.home / "Downloads"

    # --- the agent -------------------------------------------------------------------------

    def start_agent(self, executable=None):
        port = free_port()
        log = open(self.artifacts / "agent.log", "ab")
        self.webdriver_process = subprocess.Popen(
            [WEBDRIVER, f"--port={port}"], cwd=self.work, env=self.agent_environment(),
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        wait_until(lambda: port_is_open(port), timeout=15, message="WebKitWebDriver to listen")
        options = Options()
        options.binary_location = str(executable or AGENT)
        options.add_argument("--automation")
        options.set_capability("browserName", BROWSER_NAME)
        # A WebDriver call that hangs fails the test instead of the whole run.
        RemoteConnection.set_timeout(90)
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(60)
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete",
                   message="the page to load")
        return self.driver

    def stop_agent(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.webdriver_process is not None:
            # The agent runs in WebKitWebDriver's session: end the whole group, and wait for the agent
            # too, so that the next start finds the store free (one agent per store).
            session = self.webdriver_process.pid
            agents = [pid for pid in self.agent_pids() if self._session_of(pid) == session]
            try:
                os.killpg(session, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.webdriver_process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(session, signal.SIGKILL)
            self.webdriver_process = None
            try:
                wait_until(lambda: not set(agents) & set(self.agent_pids()), timeout=10, message="the agent to end")
            except AssertionError:
                for pid in set(agents) & set(self.agent_pids()):
                    os.kill(pid, signal.SIGKILL)

    @staticmethod
    def _session_of(pid):
        try:
            return os.getsid(pid)
        except OSError:
            return None

    def agent_pids(self):
        """Processes of this test's agent (their working folder is the test's work folder)."""
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if os.readlink(entry / "cwd") == str(self.work) and \
                        Path(os.readlink(entry / "exe")).name == Path(AGENT).name:
                    pids.append(int(entry.name))
            except OSError:
                pass
        return pids

    # --- the page --------------------------------------------------------------------------

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        """The element's rendered text, as the user reads it ("" while hidden). WebDriver's own
        element text misses text in boxes that clip their overflow, such as the user card."""
        return self.inner_text(self.el(element_id))

    def inner_text(self, element):
        return self.driver.execute_script("return arguments[0].innerText", element).strip()

    def visible(self, element_id):
        return self.el(element_id).is_displayed()

    def click(self, element_id):
        self.el(element_id).click()

    def wait_text(self, element_id, expected, timeout=30):
        return wait_until(lambda: self.text(element_id) == expected, timeout=timeout,
                          message=f"#{element_id} to read {expected!r} (now {self._safe_text(element_id)!r})")

    def wait_visible(self, element_id, timeout=30):
        return wait_until(lambda: self.visible(element_id), timeout=timeout, message=f"#{element_id} to show")

    def _safe_text(self, element_id):
        try:
            return self.text(element_id)
        except WebDriverException:
            return None

    def toasts(self):
        # Read in one script: a toast that leaves between a lookup and a read goes stale.
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#toastContainer .toast'), t => t.innerText.trim())")

    def wait_toast(self, expected, timeout=30, prefix=False):
        """Waits for a toast whose text (after its icon) is `expected` (or, with `prefix`, starts
        with it), and for it to finish sliding in."""
        def matches(text):
            body = text.lstrip("✓✕").strip()
            return body.startswith(expected) if prefix else body == expected

        def find():
            for toast in self.driver.find_elements(By.CSS_SELECTOR, "#toastContainer .toast"):
                if matches(self.inner_text(toast)):
                    return toast
            return None
        toast = wait_until(find, timeout=timeout, interval=0.05,
                           message=f"toast {expected!r} (now {self.toasts()})")
        wait_until(lambda: self.driver.execute_script(
            "return !arguments[0].isConnected || arguments[0].getAnimations().every(a => a.playState !== 'running')",
            toast), timeout=5, interval=0.05, message="the toast to settle")
        return toast

    def message_text(self):
        """The text of the page's open message dialog, or None while none is open."""
        return self.driver.execute_script(
            "const d = document.getElementById('messageDialog');"
            "return d && d.open ? document.getElementById('messageText').textContent : null;")

    def wait_message(self, timeout=30, shot=None):
        """Waits for the page's message dialog, keeps a screenshot of it when `shot` names one,
        presses its OK button and returns its text."""
        text = wait_until(self.message_text, timeout=timeout, message="the page's message dialog")
        if shot:
            self.shot(shot)
        self.click("messageOkBtn")
        wait_until(lambda: self.message_text() is None, timeout=5, message="the message dialog to close")
        return text

    def invoke(self, name, args=None):
        """Calls a command through the page's bridge: ("ok", result) or ("error", message)."""
        return tuple(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.ombrelith.invoke(arguments[0], arguments[1])"
            "  .then(r => done(['ok', r]), e => done(['error', e]));", name, args or {}))

    def shot(self, label):
        """Keeps a screenshot of the current screen as a test artifact."""
        self.shots += 1
        # A screenshot waits for the next repaint, which an idle page never makes: a one-pixel,
        # nearly transparent corner flickers until the shot is taken (a minute at most, since a
        # loaded machine can take seconds to paint).
        self.driver.execute_script("""
            let dot = document.getElementById('__e2e_repaint');
            if (!dot) {
              dot = document.createElement('div');
              dot.id = '__e2e_repaint';
              dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
              document.documentElement.appendChild(dot);
            }
            let n = 0;
            clearInterval(window.__e2eRepaint);
            window.__e2eRepaint = setInterval(() => {
              dot.style.background = (n++ % 2) ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
              if (n > 3000) clearInterval(window.__e2eRepaint);
            }, 20);
        """)
        path = self.artifacts / f"{self.shots:02d}-{label}.png"
        self.driver.save_screenshot(str(path))
        self.driver.execute_script("clearInterval(window.__e2eRepaint);"
                                   "document.getElementById('__e2e_repaint')?.remove();")
        return path


# --- a private world per run ------------------------------------------------------------------
#
# With OMBRELITH_E2E_PRIVATE_WORLD=1 (set by the build where the kernel allows it) every run gets a
# network namespace and an X display of its own: the product's fixed ports (the model server's
# 8080, the sign-in callback's 12345, the outside hosts' fixtures) and the screen belong to that run
# alone, so runs go side by side. Elsewhere the runs take turns through CTest's resource locks.

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000


def _unshare(flags):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(ctypes.c_int(flags)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def enter_private_network():
    """Moves this process (and everything it starts from now on) into a network namespace of its
    own with the loopback interface up. As root that is a network namespace alone; otherwise a user
    namespace that maps this user to itself comes with it. Raises OSError where the kernel refuses."""
    if os.geteuid() == 0:
        _unshare(CLONE_NEWNET)
    else:
        uid, gid = os.getuid(), os.getgid()
        _unshare(CLONE_NEWUSER | CLONE_NEWNET)
        Path("/proc/self/setgroups").write_text("deny")
        Path("/proc/self/uid_map").write_text(f"{uid} {uid} 1")
        Path("/proc/self/gid_map").write_text(f"{gid} {gid} 1")
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    layout = "16sH22x"  # struct ifreq: the name, then the flags of its union
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack(layout, fcntl.ioctl(s, siocgifflags, struct.pack(layout, b"lo", 0)))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack(layout, b"lo", flags | iff_up))


def start_private_display(attempts=5):
    """A private Xvfb on the first free display number; returns ":N". Ends when this process does.
    Servers started side by side can race for one number, and the loser exits: it is started again."""
    errors = b""
    for attempt in range(attempts):
        read_end, write_end = os.pipe()
        with tempfile.TemporaryFile() as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
            os.close(write_end)
            with os.fdopen(read_end) as reader:
                number = reader.readline().strip()
            if number.isdigit():
                def stop():
                    xvfb.terminate()
                    try:
                        xvfb.wait(10)
                    except subprocess.TimeoutExpired:
                        xvfb.kill()
                atexit.register(stop)
                return f":{number}"
            xvfb.kill()
            xvfb.wait()
            log.seek(0)
            errors = log.read()[-2000:]
        time.sleep(0.2 * (attempt + 1))
    raise RuntimeError(f"Xvfb did not start in {attempts} attempts: {errors.decode(errors='replace').strip()}")


def can_enter_private_world():
    """Whether a child process may enter a network namespace of its own (the build asks once)."""
    pid = os.fork()
    if pid == 0:
        try:
            enter_private_network()
            os._exit(0)
        except BaseException:
            os._exit(1)
    return os.waitpid(pid, 0)[1] == 0


def main():
    """harness.py MODULE [TEST_METHOD]: runs one test module, or the methods of that name in it.
    Exit code 77 (skipped) without a test display; `harness.py --can-enter-private-world` answers
    through its exit code."""
    if sys.argv[1:] == ["--can-enter-private-world"]:
        sys.exit(0 if can_enter_private_world() else 1)
    if not DISPLAY:
        print("OMBRELITH_TEST_DISPLAY is not set: skipping the end-to-end tests")
        sys.exit(77)
    if os.environ.get("OMBRELITH_E2E_PRIVATE_WORLD") == "1":
        enter_private_network()
        # Read by the harness module the tests import (this file runs as __main__).
        os.environ["OMBRELITH_TEST_DISPLAY"] = start_private_display()
    sys.path.insert(0, str(HERE))
    module, *methods = sys.argv[1:]
    loader = unittest.TestLoader()
    if methods:
        loader.testNamePatterns = [f"*.{method}" for method in methods]
    suite = loader.loadTestsFromName(module)
    if suite.countTestCases() == 0:
        print(f"no test named {methods} in {module}")
        sys.exit(1)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
