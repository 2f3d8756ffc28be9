"""Sign-in from the window: the Google, Jira and Linear buttons and the pasted token each reach the
main screen with the user card. The outside hosts are loopback fixtures on the addresses the test
build was configured with; the system browser is a real WebKit engine (a fake xdg-open starts it)
that follows the redirects and runs the token-capture page's script.

RESOURCE_LOCK: port-12345
"""

import unittest

from outside_hosts import OutsideHostsTest


class BrowserSignInTest(OutsideHostsTest):

    def test_google_through_the_hosted_backend(self):
        page = self.sign_in_with("loginGoogle", "Grace Hopper", "grace@example.com")
        self.assertIn("Login Successful!", page)
        paths = [r["path"] for r in self.outside_requests() if r["role"] == "backend"]
        self.assertTrue(paths[0].startswith("/auth/v1/authorize?provider=google&redirect_to="), paths)
        self.assertIn("/auth/v1/user", paths)
        self.assert_no_secret_in_logs()

    def test_jira(self):
        page = self.sign_in_with("loginJira", "Ada Jira", "ada@example.com")
        self.assertIn("Login Successful!", page)
        token = [r for r in self.outside_requests() if r["role"] == "atlassian_auth" and r["method"] == "POST"]
        self.assertEqual(len(token), 1)
        self.assertTrue(token[0]["body"].startswith("grant_type=authorization_code&code=e2e-code&"), token[0]["body"])
        self.assertEqual(self.store.config("jira_cloud_id"), "cloud-e2e")
        self.assert_no_secret_in_logs()

    def test_linear(self):
        page = self.sign_in_with("loginLinear", "Lin Ear", "lin@example.com")
        self.assertIn("Login Successful!", page)
        graphql = [r for r in self.outside_requests() if r["role"] == "linear_api" and r["path"] == "/graphql"]
        self.assertEqual(len(graphql), 1)
        self.assert_no_secret_in_logs()

    def test_pasted_token(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        self.click("toggleManualLogin")
        self.wait_visible("manualLoginParams")
        self.el("manualCodeInput").send_keys(
            "http://localhost:12345/callback#access_token=e2e-backend-access&refresh_token=e2e-backend-refresh")
        self.shot("pasted")
        self.click("manualLoginBtn")
        self.wait_visible("mainApp", timeout=30)
        self.wait_text("userName", "Grace Hopper")
        self.shot("signed-in")
        self.assertEqual(self.opened_urls(), [])
        self.assert_no_secret_in_logs()


if __name__ == "__main__":
    unittest.main()
