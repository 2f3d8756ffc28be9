"""The signed-in main screen against the fixture hosts: the task selector lists the Jira and Linear
issues, a capture carries the chosen ticket into the stored report, and a Google user joins a team
with an invitation code and uploads a work session under it with Test Report.

RESOURCE_LOCK: port-12345
"""

import json
import unittest

from selenium.webdriver.support.ui import Select

from harness import wait_until
from outside_hosts import OutsideHostsTest


class TrackersAndTeamsTest(OutsideHostsTest):

    def selector_texts(self):
        return [o.text for o in Select(self.el("jiraSelect")).options]

    def wait_for_options(self, *texts):
        return wait_until(lambda: all(t in self.selector_texts() for t in texts) and self.selector_texts(),
                          timeout=30, message=f"the task selector to list {texts} (now {self.selector_texts()})")

    def capture_with_ticket(self, option_text, ticket):
        Select(self.el("jiraSelect")).select_by_visible_text(option_text)
        self.click("captureBtn")
        # Nothing serves the model here: the analysis fails and the capture is saved with its fallback
        # text, still carrying the chosen ticket.
        rows = wait_until(lambda: self.store.report_rows(), timeout=60, message="the capture to be saved")
        self.assertEqual(rows[-1]["jira_ticket_id"], ticket)

    def test_jira_issues_in_the_selector_and_a_capture_with_the_ticket(self):
        self.sign_in_with("loginJira", "Ada Jira", "ada@example.com")
        texts = self.wait_for_options("[OMB-12] Capture the second monitor", "[OMB-7] Export the week as PDF")
        self.assertLess(texts.index("[OMB-12] Capture the second monitor"), texts.index("[OMB-7] Export the week as PDF"))
        self.driver.execute_script("arguments[0].scrollIntoView()", self.el("jiraSelect"))
        self.shot("jira-tasks")
        self.capture_with_ticket("[OMB-12] Capture the second monitor", "OMB-12")
        self.shot("captured")
        self.assert_no_secret_in_logs()

    def test_linear_issues_in_the_selector(self):
        self.sign_in_with("loginLinear", "Lin Ear", "lin@example.com")
        # After a Linear sign-in the list loads when the user asks for it.
        self.click("refreshJiraBtn")
        texts = self.wait_for_options("[ENG-42] Faster first paint", "[ENG-43] Team invitations")
        self.assertLess(texts.index("[ENG-42] Faster first paint"), texts.index("[ENG-43] Team invitations"))
        self.shot("linear-tasks")
        self.capture_with_ticket("[ENG-42] Faster first paint", "ENG-42")
        self.assert_no_secret_in_logs()

    def test_join_a_team_and_upload_a_work_session(self):
        self.sign_in_with("loginGoogle", "Grace Hopper", "grace@example.com")
        self.el("teamCodeInput").send_keys("JOIN-e2e-1")
        self.click("joinTeamBtn")
        wait_until(lambda: "Active team" in self.text("teamStatus"), timeout=30, message="the active team")
        self.shot("joined")
        self.store.add_report("Reviewing the capture loop", "Code Review", "OMB-12", 30)
        self.click("testReportBtn")
        message = self.wait_message(timeout=90, shot="report-message")
        self.assertTrue(message.startswith("Report Generated:\nSync Report:"), message)
        uploads = [json.loads(r["body"]) for r in self.outside_requests()
                   if r["role"] == "backend" and r["method"] == "POST" and r["path"] == "/rest/v1/work_sessions"]
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0]["team_id"], "team-e2e-0001")
        self.assertEqual(uploads[0]["user_id"], "user-google-1")
        self.assertEqual(self.store.report_rows()[-1]["synced"], 1)
        self.shot("reported")
        self.assert_no_secret_in_logs(extra=["JOIN-e2e-1"])


if __name__ == "__main__":
    unittest.main()
