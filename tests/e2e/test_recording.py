"""Recording a day through the window: slow model answers in a row, messages that leave the capture
running, sign-out while monitoring, no screenshot left behind by an agent that ends during a capture,
a long day's PDF export (and one the shell cannot save), and a web process that dies while monitoring.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import json
import os
import shutil
import signal
import sqlite3
import subprocess
import time
import unittest
from datetime import datetime, timezone
from pathlib import Path

from harness import DISPLAY, SESSION_ADA, AgentTest, port_is_open, wait_until

# How long the slow model holds each answer: past the moment the web engine lets go of a message's
# own script context (about a second), and past the 10 s after which the crash was seen.
SLOW_ANSWER_SECONDS = 12


class RecordingTest(AgentTest):

    def setUp(self):
        super().setUp()
        if port_is_open(8080):
            self.fail("127.0.0.1:8080 is taken: another model server is running")
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))
        self.llama = self.install_model_server()

    def hold_answers(self, seconds):
        (self.llama.parent / "hold-seconds").write_text(str(seconds))

    def start_monitoring(self):
        self.driver.execute_script("document.getElementById('startBtn').scrollIntoView({block: 'center'})")
        self.click("startBtn")
        self.wait_toast("Local AI Server Ready", timeout=60)
        self.wait_text("statStatus", "On")

    def web_processes(self):
        """The agent's web content processes (any descendant of the agent named WebKitWebProcess)."""
        agents = set(self.agent_pids())
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if Path(os.readlink(entry / "exe")).name != "WebKitWebProcess":
                    continue
                pid = int(entry.name)
                parent = pid
                while parent > 1:
                    stat = (Path("/proc") / str(parent) / "stat").read_text()
                    parent = int(stat.rsplit(")", 1)[1].split()[1])
                    if parent in agents:
                        found.append(pid)
                        break
            except (OSError, ValueError):
                pass
        return found

    def test_slow_answers_in_a_row(self):
        self.hold_answers(SLOW_ANSWER_SECONDS)
        self.start_agent()
        self.wait_visible("mainApp")
        self.assertEqual(self.invoke("start_server")[0], "ok")
        wait_until(lambda: port_is_open(8080), timeout=30, message="the model server to listen")
        agent = self.agent_pids()
        self.assertEqual(len(agent), 1)

        # Slow answers through the bridge, one after the other: each arrives, and the agent lives on.
        for n in range(3):
            started = time.monotonic()
            status, snapshot = self.invoke("capture_context_snapshot", {"userTask": f"slow {n}"})
            self.assertEqual(status, "ok", snapshot)
            self.assertGreaterEqual(time.monotonic() - started, SLOW_ANSWER_SECONDS)
            self.assertEqual(snapshot["category"], "Coding")
            self.assertEqual(self.agent_pids(), agent)

        # The Test Report button, whose summary the same slow model writes, several times in a row.
        self.store.add_report("Editing the capture loop", "Coding", None, 60)
        for n in range(3):
            self.driver.execute_script("document.getElementById('testReportBtn').scrollIntoView({block: 'center'})")
            self.click("testReportBtn")
            message = self.wait_message(timeout=90, shot="slow-report" if n == 0 else None)
            # Nothing serves the backend here: each run summarises and then fails to upload.
            self.assertTrue(message.startswith(("Report Generated:", "Report Failed:")), message)
            self.assertEqual(self.agent_pids(), agent)
        summaries = self.agent_log().count("[CloudSync] Summarizing")
        self.assertEqual(summaries, 3, self.agent_log())
        self.assertNotIn("SIGSEGV", self.agent_log())

    def test_an_open_message_leaves_the_capture_running(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.start_monitoring()
        self.wait_text("statSent", "1", timeout=90)

        # A message the user leaves open: the capture cycle goes on behind it.
        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.driver.execute_script("document.getElementById('testReportBtn').scrollIntoView({block: 'center'})")
        self.click("testReportBtn")
        wait_until(self.message_text, timeout=60, message="the Test Report message")
        text = self.message_text()
        self.assertTrue(text.startswith(("Report Generated:", "Report Failed:")), text)
        self.shot("report-message")
        # The page's own dialog, in the page's style: long text scrolls inside it.
        style = self.driver.execute_script(
            "const t = getComputedStyle(document.getElementById('messageText'));"
            "const d = document.getElementById('messageDialog').getBoundingClientRect();"
            "const e = document.getElementById('messageText');"
            "return [t.overflowY, t.whiteSpace, d.height <= innerHeight * 0.7 + 1,"
            "        e.clientHeight > 0 && e.scrollHeight <= e.clientHeight, d.top > 0 && d.bottom < innerHeight]")
        # Long text scrolls inside the dialog; this short one shows whole, in the middle of the window.
        self.assertEqual(style, ["auto", "pre-wrap", True, True, True])
        self.assertEqual(self.inner_text(self.el("messageOkBtn")), "OK")
        self.wait_text("statSent", "2", timeout=90)
        self.assertEqual(len(self.store.reports()), 2)
        self.assertEqual(self.message_text(), text, "the message stays until the user closes it")
        self.click("messageOkBtn")
        wait_until(lambda: self.message_text() is None, timeout=5, message="the message to close")

    def test_sign_out_stops_monitoring(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.start_monitoring()
        self.wait_text("statSent", "1", timeout=90)
        # The next capture is in flight when the user signs out.
        self.hold_answers(8)
        self.driver.execute_script("document.getElementById('captureBtn').scrollIntoView({block: 'center'})")
        self.click("captureBtn")
        wait_until(lambda: "Taking Context Snapshot" in self.agent_log().split("[Agent] Snapshot ready")[-1],
                   timeout=15, message="the second capture to begin")
        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.driver.execute_script("document.getElementById('logoutBtn').scrollIntoView({block: 'center'})")
        self.click("logoutBtn")
        self.wait_visible("loginScreen")
        self.assertEqual(self.text("statStatus"), "Off")
        wait_until(lambda: not port_is_open(8080), timeout=15, message="the model server to stop")
        self.shot("signed-out")
        # Past the held answer: the capture in flight stores nothing, and no toast says it did.
        toasts = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            toasts += [t for t in self.toasts() if "Activity synced" in t]
            time.sleep(0.2)
        self.assertEqual(toasts, [])
        self.assertEqual(len(self.store.reports()), 1)
        self.assertEqual(self.invoke("is_logged_in"), ("ok", False))

    def agent_environment(self):
        env = super().agent_environment()
        env["OMBRELITH_FAKE_LLM_LOG"] = str(self.root / "model-requests.jsonl")
        return env

    def model_requests(self):
        path = self.root / "model-requests.jsonl"
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []

    def test_no_screenshot_outlives_the_agent(self):
        scratch = self.home / "Desktop" / "ombrelith_screenshots_tmp"
        scratch.mkdir(parents=True)
        # What an earlier run left (it ended during its captures), and what is not the agent's own.
        for name in ("capture_093000.png", "capture_235959.png", "capture_notes.png", "capture_0930.png"):
            (scratch / name).write_bytes(b"png")
        (self.root / "mine.png").write_bytes(b"the user's own")
        (scratch / "capture_101010.png").symlink_to(self.root / "mine.png")
        self.start_agent()
        self.wait_visible("mainApp")
        self.assertEqual(sorted(p.name for p in scratch.iterdir()),
                         ["capture_0930.png", "capture_101010.png", "capture_notes.png"])
        self.assertEqual((self.root / "mine.png").read_bytes(), b"the user's own")

        # The agent ends (killed) while the model still works on a capture: its screenshot is gone already.
        self.hold_answers(300)
        self.assertEqual(self.invoke("start_server")[0], "ok")
        wait_until(lambda: port_is_open(8080), timeout=30, message="the model server to listen")
        self.driver.execute_script("window.ombrelith.invoke('capture_context_snapshot', {userTask: 'x'})")
        wait_until(lambda: any(r["path"] == "/v1/chat/completions" for r in self.model_requests()),
                   timeout=60, message="the analysis request to reach the model")
        agent = self.agent_pids()
        self.assertEqual(len(agent), 1)
        os.kill(agent[0], signal.SIGKILL)
        wait_until(lambda: not self.agent_pids(), timeout=15, message="the agent to end")
        self.assertEqual(sorted(p.name for p in scratch.iterdir()),
                         ["capture_0930.png", "capture_101010.png", "capture_notes.png"])

    def add_day(self, count):
        """`count` reports, one a minute, all of them today (the agent runs in UTC)."""
        now = datetime.now(timezone.utc)
        span = max(1, min(count, now.hour * 60 + now.minute - 1))  # minutes back, inside today
        with sqlite3.connect(self.store.path) as db:
            db.executemany(
                "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds, created_at)"
                " VALUES (?, 'Coding', ?, 60, datetime('now', ?))",
                [(f"Report {n}: editing the capture loop and its tests", f"PROJ-{n % 7}",
                  f"-{(n * span) // count * 60} seconds") for n in range(count)])

    def test_pdf_export_is_confirmed_by_the_saved_file(self):
        self.store.reports()  # the schema
        self.add_day(480)
        today = datetime.now(timezone.utc).strftime("%Y-%m-%d")
        self.start_agent()
        self.wait_visible("mainApp")

        # Addresses the page may announce: only its own blob: objects.
        for url in ("blob:http://127.0.0.1:8000/x", "data:text/plain,hi", "ombrelith://app/index.html"):
            status, _ = self.invoke("expect_download", {"url": url})
            self.assertEqual(status, "error", url)
        # A download the page starts by itself, without a click or an announcement, is still refused.
        self.driver.execute_script(
            "const a = document.createElement('a');"
            "a.href = URL.createObjectURL(new Blob(['x'])); a.download = 'unasked.txt'; a.click();")

        self.click("historyBtn")
        self.wait_visible("historyModal")
        wait_until(lambda: "TIMELINE" in self.text("historyBody").upper(), timeout=60, message="the history")
        pdf = self.downloads() / f"Ombrelith_Report_{today}.pdf"
        self.click("exportPdfBtn")
        toast = self.wait_toast(f"PDF Exported successfully: {pdf}", timeout=60)
        self.assertTrue(pdf.read_bytes().rstrip().endswith(b"%%EOF"))
        # The toast shows over the history dialog.
        self.assertTrue(self.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return arguments[0].contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))",
            toast))
        self.shot("exported")
        self.assertFalse((self.downloads() / "unasked.txt").exists())

        # A download folder that cannot be written: the failure, not a success.
        shutil.rmtree(self.downloads())
        self.downloads().write_text("a file where the folder should be")
        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.click("exportPdfBtn")
        self.wait_toast("PDF export failed: ", timeout=60, prefix=True)
        self.shot("export-failed")
        self.assertNotIn("successfully", " ".join(self.toasts()))

    def window_shot(self, label):
        """A screenshot of the agent's window taken from the X server (for when WebDriver cannot)."""
        self.shots += 1
        path = self.artifacts / f"{self.shots:02d}-{label}.png"
        env = dict(os.environ, DISPLAY=DISPLAY)
        window = subprocess.run(["xdotool", "search", "--name", "^Ombrelith AI - Developer Productivity Agent$"],
                                env=env, capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["import", "-window", window[0], str(path)], env=env, capture_output=True)
        return path

    def test_page_reloads_when_its_web_process_dies(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.start_monitoring()
        self.wait_text("statSent", "1", timeout=90)
        loads = lambda: self.agent_log().count("[Ombrelith] Script starting...")
        restarted = "The agent's page crashed and was reloaded. Monitoring has stopped: press Start to resume."
        self.assertEqual(loads(), 1)

        # WebDriver ends its session when the page's process dies: from here on the agent's own output
        # and the X server tell what the window does.
        os.kill(self.web_processes()[0], signal.SIGKILL)
        wait_until(lambda: loads() == 2 and restarted in self.agent_log(), timeout=60,
                   message="the page to be reloaded and to say that monitoring stopped")
        self.assertIn("[Shell] The page's web process ended (crashed)", self.agent_log())
        wait_until(lambda: self.web_processes(), timeout=30, message="a new web process")
        time.sleep(2)  # let the dialog paint before the window is photographed
        self.window_shot("restarted")

        # A page whose process keeps dying is reloaded at most three times a minute.
        for expected_loads in (3, 4):
            os.kill(wait_until(self.web_processes, timeout=30, message="a web process")[0], signal.SIGKILL)
            wait_until(lambda: loads() == expected_loads, timeout=60, message=f"load {expected_loads}")
        os.kill(wait_until(self.web_processes, timeout=30, message="a web process")[0], signal.SIGKILL)
        wait_until(lambda: "ended too often: not reloading it" in self.agent_log(), timeout=30,
                   message="the fourth restart in a minute to be refused")
        self.assertEqual(loads(), 4)
        self.assertEqual(len(self.agent_pids()), 1, "the agent itself lives on")

if __name__ == "__main__":
    unittest.main()
