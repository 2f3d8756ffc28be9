"""A store that refuses, is busy or is damaged, as the user meets it in the window: a capture the
store does not take is neither toasted nor counted, a busy store at start-up is waited for rather
than read as "signed out", and a damaged store is reported and left alone.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import json
import sqlite3
import unittest

from harness import SESSION_ADA, AgentTest, port_is_open, wait_until

class StoreFaultsTest(AgentTest):

    def setUp(self):
        super().setUp()
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))

    def test_a_refused_save_is_neither_toasted_nor_counted(self):
        self.install_model_server()
        if port_is_open(8080):
            self.fail("127.0.0.1:8080 is taken: another model server is running")
        self.start_agent()
        self.wait_visible("mainApp")
        self.assertEqual(self.invoke("start_server")[0], "ok")
        wait_until(lambda: port_is_open(8080), timeout=30, message="the model server to listen")

        release = self.hold_lock()
        self.assertEqual(self.invoke("update_config", {"config": {"devName": "Ada L."}}),
                         ("error", "database is locked"))
        self.driver.execute_script("document.getElementById('captureBtn').scrollIntoView({block: 'center'})")
        self.click("captureBtn")
        wait_until(lambda: "[Agent] Report not saved: database is locked" in self.agent_log(), timeout=60,
                   message="the refused save to be logged")
        self.assertIn("[Agent] Settings not saved: database is locked", self.agent_log())
        wait_until(lambda: self.text("captureBtn") == "📸 Capture Now", message="the capture to end")
        self.assertEqual([t for t in self.toasts() if "Activity synced" in t], [])
        self.assertEqual(self.text("statSent"), "0")
        self.assertEqual(self.text("activityList"), "No activity yet")
        self.shot("refused-save")
        release()
        self.assertEqual(self.store.reports(), [])
        self.assertIsNone(self.store.config("dev_name"))

    def test_a_busy_store_at_start_is_waited_for_not_signed_out(self):
        release = self.hold_lock()
        self.start_agent()
        # The session check fails while the store is busy, and is tried again.
        wait_until(lambda: "Session check failed (attempt 1/30)" in self.agent_log(), timeout=120,
                   message="a failed session check")
        # Meanwhile the window says what it waits for, over the screens.
        self.wait_visible("setupOverlay")
        self.assertEqual(self.text("setupStatus"), "Waiting for the local store...")
        self.assertIn("database is locked - trying again", self.text("setupSubtext"))
        self.shot("waiting-for-the-store")
        release()
        self.wait_visible("mainApp", timeout=30)
        self.wait_text("userName", "Ada")
        self.assertFalse(self.visible("setupOverlay"))
        # While the store is busy again, its readers fail rather than answer "none".
        release = self.hold_lock()
        for command, message in (("get_auth_session", "database is locked"), ("is_logged_in", "database is locked"),
                                 ("get_activity_log", "database is locked"),
                                 ("force_sync_now", "Sync failed: database is locked")):
            self.assertEqual(self.invoke(command), ("error", message), command)
        release()
        self.assertEqual(self.invoke("is_logged_in"), ("ok", True))

    def test_a_damaged_store_is_reported_and_left_alone(self):
        # A day of reports, then one page in the middle of the file overwritten.
        with sqlite3.connect(self.store.path) as db:
            db.executemany("INSERT INTO reports (description, activity_type) VALUES (?, 'Coding')",
                           [(f"Report {n}: " + "editing the capture loop " * 8,) for n in range(202)])
        page_size = 4096
        size = self.store.path.stat().st_size
        pages = size // page_size
        self.assertGreater(pages, 6)
        with open(self.store.path, "r+b") as f:
            f.seek((pages // 2) * page_size)
            f.write(b"\xa5" * page_size)
        before = self.store.path.read_bytes()

        self.start_agent()
        message = self.wait_message(timeout=60, shot="damaged-store")
        self.assertIn("is damaged", message)
        self.assertIn("Nothing more is saved to it", message)
        self.wait_visible("mainApp")
        status, error = self.invoke("save_activity", {"description": "d", "activityType": "Coding"})
        self.assertEqual(status, "error")
        self.assertIn("is damaged", error)
        self.assertEqual(self.invoke("update_config", {"config": {"devName": "X"}})[0], "error")
        # Today's history does not pass a damaged day off as empty.
        self.click("historyBtn")
        wait_until(lambda: self.text("historyBody").startswith("Failed to load history: "), timeout=30,
                   message=f"the history's failure (now {self.text('historyBody')!r})")
        self.shot("damaged-history")
        self.assertEqual(self.store.path.read_bytes(), before, "nothing was written to the damaged store")


if __name__ == "__main__":
    unittest.main()
