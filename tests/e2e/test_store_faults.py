"""A store that refuses, is busy or is damaged, as the user meets it in the window: a capture the
store does not take (a full disk, a read-only or busy store, a damaged one) is neither toasted nor
counted, and a lasting notice says why until a capture is stored again; a busy store at start-up
is waited for rather than read as "signed out", and a damaged store is reported and left alone.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import ctypes
import errno
import gc
import json
import os
import sqlite3
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

from harness import SESSION_ADA, AgentTest, wait_until

CLONE_NEWNS = 0x00020000


def enter_private_mounts():
    """Gives this process (and the agent it starts) a mount table of its own, so that a file system
    mounted here is gone with the test. Raises OSError where the kernel refuses."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(ctypes.c_int(CLONE_NEWNS)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True, capture_output=True)


class StoreFaultsTest(AgentTest):

    def setUp(self):
        super().setUp()
        self.small_disk = None
        if self._testMethodName == "test_a_refused_save_stays_in_view_until_a_save_succeeds":
            self.small_disk = self.mount_small_disk(self.store.path.parent)
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))

    def mount_small_disk(self, folder):
        """The store's folder on a 1 MiB file system of its own; None where none can be mounted."""
        folder.mkdir(parents=True)
        try:
            enter_private_mounts()
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=1m,mode=0700,uid={os.getuid()},gid={os.getgid()}",
                            "ombrelith-e2e", str(folder)], check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"no file system of the store's own ({e}): the full and read-only cases are skipped")
            return None
        return folder

    def remount(self, mode):
        """Makes the store's folder read-only ("ro") or writable again ("rw")."""
        # The agent keeps its instance lock open for writing in the store's folder, so the file system
        # itself cannot be remounted read-only: a read-only bind of the folder over itself is laid on
        # top instead, and taken away again. What the agent opens from then on is opened read-only.
        # The test's own store connections are closed only when collected; one still open would keep
        # the bind busy, as would a store operation under way in the agent: tried again.
        gc.collect()
        folder = str(self.small_disk)
        steps = ([["mount", "--bind", folder, folder], ["mount", "-o", "remount,bind,ro", folder]]
                 if mode == "ro" else [["umount", folder]])
        for step in steps:
            deadline = time.monotonic() + 30
            while True:
                done = subprocess.run(step, capture_output=True, text=True)
                if done.returncode == 0:
                    break
                if time.monotonic() > deadline:
                    self.fail(f"the store's folder does not become {mode}: {done.stderr.strip()}")
                time.sleep(0.2)

    def fill_disk(self):
        """Fills the store's file system; returns a function that frees the space again."""
        filler = self.small_disk / "filler"
        with open(filler, "wb", buffering=0) as f:
            with self.assertRaises(OSError) as full:
                while True:
                    f.write(b"\0" * 65536)
        self.assertEqual(full.exception.errno, errno.ENOSPC)
        return lambda: filler.unlink()

    def capture_now(self):
        """One capture through the Capture Now button, waited for to its end. No model server runs:
        the snapshot still arrives, with the analysis' failure as its description."""
        self.driver.execute_script("document.getElementById('captureBtn').scrollIntoView({block: 'center'})")
        self.click("captureBtn")
        wait_until(lambda: self.text("captureBtn") == "📸 Capture Now", timeout=60, message="the capture to end")

    def notice(self):
        """The lasting notice of captures not stored: its title, reason and detail, or None while it
        is hidden."""
        if not self.visible("captureNotice"):
            return None
        return tuple(self.text(part) for part in ("captureNoticeTitle", "captureNoticeReason", "captureNoticeDetail"))

    def synced_toasts(self):
        return [t for t in self.toasts() if "Activity synced" in t]

    def assert_refused(self, reason, sent, feed, shot):
        """Two captures the store refuses: neither is shown as synced, fed or counted, and the notice
        says why for as long as the fault lasts."""
        for attempt in (1, 2):
            self.capture_now()
            title, shown_reason, detail = wait_until(self.notice, timeout=10,
                                                     message="the notice of the capture not saved")
            self.assertEqual((title, shown_reason), ("Capture not saved", reason))
            self.assertTrue(detail.startswith("1 capture lost at " if attempt == 1 else "2 captures lost since "),
                            detail)
            self.assertEqual(self.synced_toasts(), [])
            self.assertEqual(self.text("statSent"), str(sent))
            self.assertEqual(self.text("activityList"), feed)
            if attempt == 1:
                self.shot(shot)
        # The notice is on the main screen, in the window's view next to the counter.
        self.assertTrue(self.driver.execute_script(
            "const r = document.getElementById('captureNotice').getBoundingClientRect();"
            "return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;"))

    def test_a_refused_save_stays_in_view_until_a_save_succeeds(self):
        self.start_agent()
        self.wait_visible("mainApp")

        def lock():
            release = self.hold_lock()
            # The settings are refused alike.
            self.assertEqual(self.invoke("update_config", {"config": {"devName": "Ada L."}}),
                             ("error", "database is locked"))
            self.assertIn("[Agent] Settings not saved: database is locked", self.agent_log())
            return release

        def read_only():
            self.remount("ro")
            return lambda: self.remount("rw")

        faults = [
            ("full", True, self.fill_disk, "database or disk is full"),
            ("read-only", True, read_only, "attempt to write a readonly database"),
            ("locked", False, lock, "database is locked"),
        ]
        stored = 0
        for name, needs_small_disk, make_fault, reason in faults:
            with self.subTest(fault=name):
                if needs_small_disk and self.small_disk is None:
                    self.skipTest("no file system of the store's own here")
                wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
                feed = self.text("activityList")
                remove_fault = make_fault()
                try:
                    self.assert_refused(reason, stored, feed, f"refused-{name}")
                    self.assertIn(f"[Agent] Report not saved: {reason}", self.agent_log())
                finally:
                    remove_fault()
                # The fault is gone: the next capture is stored, and the notice goes with it.
                self.capture_now()
                stored += 1
                self.wait_toast("Activity synced")
                self.assertEqual(self.text("statSent"), str(stored))
                self.assertIsNone(self.notice())
                self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#activityList .activity-item")),
                                 stored)
                self.assertEqual(len(self.store.reports()), stored)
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
        # A capture is refused alike, and the window says so, with the store's reason.
        self.capture_now()
        notice = wait_until(self.notice, timeout=10, message="the notice of the capture not saved")
        self.assertEqual(notice[:2], ("Capture not saved", error))
        self.assertEqual(self.synced_toasts(), [])
        self.assertEqual(self.text("statSent"), "0")
        self.assertEqual(self.text("activityList"), "No activity yet")
        self.shot("damaged-capture")
        # Today's history does not pass a damaged day off as empty.
        self.click("historyBtn")
        wait_until(lambda: self.text("historyBody").startswith("Failed to load history: "), timeout=30,
                   message=f"the history's failure (now {self.text('historyBody')!r})")
        self.shot("damaged-history")
        self.assertEqual(self.store.path.read_bytes(), before, "nothing was written to the damaged store")


if __name__ == "__main__":
    unittest.main()
