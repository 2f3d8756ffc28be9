"""A stored session brings up the main screen; today's history dialog and its PDF export."""

import json
import os
import subprocess
import unittest
from datetime import datetime, timezone

from selenium.webdriver.common.by import By

from harness import SESSION_ADA, AgentTest, wait_until


class MainScreenTest(AgentTest):

    def setUp(self):
        super().setUp()
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))

    def test_stored_session_shows_the_main_screen_with_the_user_card(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.assertFalse(self.visible("loginScreen"))
        self.wait_text("userName", "Ada")
        self.assertEqual(self.text("userEmail"), "a@b.c")
        self.assertEqual(self.text("loginBadge"), "Google")
        self.wait_text("statInterval", "60s")
        self.assertEqual(self.text("statStatus"), "Off")
        self.assertEqual(self.text("statSent"), "0")
        self.assertEqual(self.text("activityList"), "No activity yet")
        self.shot("main-screen")

    def test_history_dialog_and_pdf_export(self):
        # Today's reports, oldest first: 30 + 20 minutes of Coding, 15 minutes of Meeting.
        self.store.add_report("Wrote the capture loop", "Coding", "PROJ-1", 1800, seconds_ago=3)
        self.store.add_report("Reviewed the store schema", "Coding", None, 1200, seconds_ago=2)
        self.store.add_report("Stand-up with the team", "Meeting", "PROJ-2", 900, seconds_ago=1)
        today = datetime.now(timezone.utc).strftime("%Y-%m-%d")  # the agent runs with TZ=UTC

        self.start_agent()
        self.wait_visible("mainApp")
        self.click("historyBtn")
        self.wait_visible("historyModal")
        # Section headings are drawn in upper case.
        body = wait_until(lambda: "TIMELINE" in self.text("historyBody").upper() and self.text("historyBody"),
                          message="the history to load")
        self.assertIn("My Day - Local History", self.text("historyModal"))
        for heading in ("Total Time Today", "Activity Breakdown", "Ticket Breakdown", "Timeline"):
            self.assertIn(heading.upper(), body.upper())
        self.assertIn("1h 5m", body)
        self.assertIn(today, body)

        rows = [self.inner_text(r).split("\n") for r in self.driver.find_elements(By.CSS_SELECTOR, "#historyBody .breakdown-item")]
        labels = [(r[0], r[1]) for r in rows]
        # Category rows, largest first, then ticket rows, largest first.
        self.assertEqual(labels, [("Coding", "50 min"), ("Meeting", "15 min"), ("PROJ-1", "30 min"), ("PROJ-2", "15 min")])
        fills = [f.get_attribute("style") for f in self.driver.find_elements(By.CSS_SELECTOR, "#historyBody .breakdown-fill")]
        self.assertIn("width: 100%", fills[0])
        self.assertIn("width: 30%", fills[1])

        timeline = [self.inner_text(t) for t in self.driver.find_elements(By.CSS_SELECTOR, "#historyBody .timeline-item")]
        self.assertEqual(len(timeline), 3)
        self.assertIn("Meeting", timeline[0])  # newest first
        self.assertIn("PROJ-2", timeline[0])
        self.assertIn("Stand-up with the team", timeline[0])
        self.assertIn("15m", timeline[0])
        self.assertNotIn("PROJ", timeline[1])
        self.shot("history-dialog")

        self.click("exportPdfBtn")
        pdf = self.downloads() / f"Ombrelith_Report_{today}.pdf"
        # Confirmed once the shell has saved the file, which the toast names.
        self.wait_toast(f"PDF Exported successfully: {pdf}")
        wait_until(lambda: pdf.exists() and pdf.stat().st_size > 0 and pdf.read_bytes().rstrip().endswith(b"%%EOF"),
                   message=f"{pdf.name} in the download folder")
        # A file made for the user keeps the user's usual mode; only the agent's own files are owner-only.
        mask = os.umask(0o022)
        os.umask(mask)
        self.assertEqual(pdf.stat().st_mode & 0o777, 0o666 & ~mask)
        text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True,
                              check=True).stdout
        lines = [" ".join(line.split()) for line in text.splitlines() if line.strip()]
        expected_in_order = [
            "Ombrelith Daily Report",
            f"Date: {today} | User: Ada",
            "Total Time: 1h 5m",
            "Category Breakdown",
            "Coding: 50 min",
            "Meeting: 15 min",
            "Ticket Breakdown",
            "PROJ-1: 30 min",
            "PROJ-2: 15 min",
            "Detailed Timeline",
        ]
        positions = [next((i for i, line in enumerate(lines) if line == want), None) for want in expected_in_order]
        self.assertNotIn(None, positions, f"missing lines in:\n{text}")
        self.assertEqual(positions, sorted(positions), text)
        timeline_rows = lines[positions[-1] + 1:]
        self.assertEqual(len(timeline_rows), 3, text)
        self.assertTrue(timeline_rows[0].endswith("(15m) [PROJ-2] Meeting - Stand-up with the team"), timeline_rows[0])
        self.assertTrue(timeline_rows[1].endswith("(20m) Coding - Reviewed the store schema"), timeline_rows[1])
        self.assertTrue(timeline_rows[2].endswith("(30m) [PROJ-1] Coding - Wrote the capture loop"), timeline_rows[2])

        self.click("closeHistoryBtn")
        wait_until(lambda: not self.visible("historyModal"), message="the dialog to close")


if __name__ == "__main__":
    unittest.main()
