"""The signed-in main screen against the fixture hosts: the task selector lists the Jira and Linear
issues, a capture carries the chosen ticket into the stored report, and a Google user links Jira and
Linear, joins a team with an invitation code and uploads a work session under it with Test Report.

RESOURCE_LOCK: port-12345
"""

import json
import subprocess
import sys
import unittest

from selenium.webdriver.support.ui import Select

from harness import FIXTURES, port_is_open, wait_until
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

    def link(self, provider, button, status):
        self.click(button)
        self.wait_text(status, "✓ Linked", timeout=90)
        self.wait_toast(f"{provider} linked successfully!")
        wait_until(lambda: not port_is_open(12345), timeout=30, message=f"the {provider} link's listener to close")

    def test_a_link_the_store_does_not_take_fails_with_its_message(self):
        self.sign_in_with("loginGoogle", "Grace Hopper", "grace@example.com")
        self.browser_out.unlink()
        release = self.hold_lock()
        self.click("linkLinearBtn")
        # The browser comes back with a code, but the store, held by another program, does not take
        # the token: the browser says so, and the window stops waiting with the store's message.
        self.wait_toast("Link failed: database is locked", timeout=90)
        self.shot("link-not-stored")
        page = wait_until(lambda: self.browser_out.exists() and self.browser_out.read_text(), timeout=40,
                          message="the browser to settle")
        self.assertIn("Error: Could not store the Linear link: database is locked", page)
        self.assertNotIn("Login Successful!", page)
        self.assertEqual(self.text("linearLinkStatus"), "Link Linear")
        self.assertTrue(self.el("linkLinearBtn").is_enabled())
        release()
        self.assertIsNone(self.store.config("linear_access_token"))
        self.assertIn("[Auth] Linear link not stored: database is locked", self.agent_log())

    def start_model(self):
        """The local model on its fixed port, answering the summary request."""
        if port_is_open(8080):
            self.fail("127.0.0.1:8080 is taken: another model server is running")
        model = subprocess.Popen([sys.executable, str(FIXTURES / "fake_llama_server.py"), "--port", "8080"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(model.kill)
        wait_until(lambda: port_is_open(8080), message="the fake model server to listen")

    def test_google_user_links_both_trackers_joins_a_team_and_syncs(self):
        self.sign_in_with("loginGoogle", "Grace Hopper", "grace@example.com")
        # Linking adds task sources; the Google session stays the user's.
        self.link("Jira", "linkJiraBtn", "jiraLinkStatus")
        self.link("Linear", "linkLinearBtn", "linearLinkStatus")
        self.wait_for_options("OMB-12: Capture the second monitor", "ENG-42: Faster first paint")
        self.assertEqual(self.text("userName"), "Grace Hopper")
        self.assertEqual(self.invoke("get_auth_session")[1]["user"]["email"], "grace@example.com")
        self.assertEqual(self.invoke("get_current_user")[1]["user_id"], "user-google-1")
        self.assertEqual(self.store.config("jira_access_token"), "jira-e2e-access")
        self.assertEqual(self.store.config("linear_access_token"), "linear-e2e-access")
        self.shot("linked")

        self.el("teamCodeInput").send_keys("JOIN-e2e-1")
        self.click("joinTeamBtn")
        wait_until(lambda: "Active team" in self.text("teamStatus"), timeout=30, message="the active team")
        self.shot("joined")

        self.start_model()
        self.store.add_report("Reviewing the capture loop", "Code Review", "OMB-12", 30)
        self.click("testReportBtn")
        message = self.wait_message(timeout=90, shot="report-message")
        self.assertTrue(message.startswith("Report Generated:\nSync Report:"), message)
        uploads = [json.loads(r["body"]) for r in self.outside_requests()
                   if r["role"] == "backend" and r["method"] == "POST" and r["path"] == "/rest/v1/work_sessions"]
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0]["team_id"], "team-e2e-0001")
        self.assertEqual(uploads[0]["user_id"], "user-google-1")
        self.assertEqual(uploads[0]["jira_breakdown"], {"OMB-12": 30})
        self.assertEqual(self.store.report_rows()[-1]["synced"], 1)

        # After a reload the card still shows the Google user.
        self.driver.refresh()
        self.wait_visible("mainApp", timeout=60)
        self.wait_text("userName", "Grace Hopper")
        self.assertEqual(self.text("userEmail"), "grace@example.com")
        self.assertEqual(self.text("loginBadge"), "Google")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.shot("card-after-sync")
        self.assert_no_secret_in_logs(extra=["JOIN-e2e-1"])


if __name__ == "__main__":
    unittest.main()
