"""Sign-in from the window: the Google, Jira and Linear buttons and the pasted token each reach the
main screen with the user card. The outside hosts are loopback fixtures on the addresses the test
build was configured with; the system browser is a real WebKit engine (a fake xdg-open starts it)
that follows the redirects.

RESOURCE_LOCK: port-12345
"""

import json
import unittest
from urllib.parse import parse_qs, urlsplit

from outside_hosts import SECRETS, OutsideHostsTest


class BrowserSignInTest(OutsideHostsTest):

    def test_google_through_the_hosted_backends_pkce_grant(self):
        page = self.sign_in_with("loginGoogle", "Grace Hopper", "grace@example.com")
        self.assertIn("Login Successful!", page)
        # The browser ends on the callback address with the one-time code, never with a token.
        address = page.splitlines()[0]
        self.assertTrue(address.startswith("http://localhost:12345/callback?code="), address)
        for secret in SECRETS:
            self.assertNotIn(secret, address)
        self.assert_only_start_pages_opened()
        backend = [r for r in self.outside_requests() if r["role"] == "backend"]
        authorize = urlsplit(backend[0]["path"])
        self.assertEqual(authorize.path, "/auth/v1/authorize")
        query = parse_qs(authorize.query)
        self.assertEqual(query["provider"], ["google"])
        self.assertEqual(query["redirect_to"], ["http://localhost:12345/callback"])
        self.assertEqual(query["code_challenge_method"], ["s256"])
        self.assertEqual(len(query["code_challenge"][0]), 43)
        exchange = [r for r in backend if r["method"] == "POST"]
        self.assertEqual(len(exchange), 1)
        self.assertEqual(exchange[0]["path"], "/auth/v1/token?grant_type=pkce")
        self.assertEqual(sorted(json.loads(exchange[0]["body"])), ["auth_code", "code_verifier"])
        self.assertIn("/auth/v1/user", [r["path"] for r in backend])
        self.assertEqual(self.store_session()["refresh_token"], "e2e-backend-refresh")
        self.assert_no_secret_in_logs()

    def test_jira(self):
        page = self.sign_in_with("loginJira", "Ada Jira", "ada@example.com")
        self.assertIn("Login Successful!", page)
        token = [r for r in self.outside_requests() if r["role"] == "atlassian_auth" and r["method"] == "POST"]
        self.assertEqual(len(token), 1)
        self.assertTrue(token[0]["body"].startswith("grant_type=authorization_code&code=e2e-code&"), token[0]["body"])
        self.assertEqual(self.store.config("jira_cloud_id"), "cloud-e2e")
        self.assert_only_start_pages_opened()
        self.assert_no_secret_in_logs()

    def test_linear(self):
        page = self.sign_in_with("loginLinear", "Lin Ear", "lin@example.com")
        self.assertIn("Login Successful!", page)
        graphql = [r for r in self.outside_requests() if r["role"] == "linear_api" and r["path"] == "/graphql"]
        self.assertEqual(len(graphql), 1)
        self.assert_no_secret_in_logs()

    def assert_only_start_pages_opened(self):
        # The opener's arguments, which every user of the machine can read, hold the listener's
        # one-time start page only: the challenge and the state reach the browser through its redirect.
        opened = self.opened_urls()
        self.assertEqual(len(opened), 1, opened)
        self.assertRegex(opened[0], r"^http://localhost:12345/start/[A-Za-z0-9_-]{43}$")

    def store_session(self):
        return json.loads(self.store.config("auth_session"))

    def paste_token(self, token):
        # The form stays open across sign-out.
        if not self.visible("manualLoginParams"):
            self.click("toggleManualLogin")
            self.wait_visible("manualLoginParams")
        self.el("manualCodeInput").clear()
        self.el("manualCodeInput").send_keys(token)
        self.click("manualLoginBtn")
        self.wait_visible("mainApp", timeout=30)

    def test_the_next_user_without_a_picture_does_not_show_the_last_ones(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        self.paste_token("e2e-avatar-access")
        self.wait_text("userName", "Alan Avatar")
        self.assertEqual(self.el("userAvatar").get_attribute("src"), "http://127.0.0.1:9/alan.png")
        self.click("logoutBtn")
        self.wait_visible("loginScreen")
        self.paste_token("e2e-backend-access")
        self.wait_text("userName", "Grace Hopper")
        self.assertFalse(self.el("userAvatar").get_attribute("src"))
        self.shot("next-user-without-picture")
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

    def test_pasted_token_the_store_does_not_take_stays_on_the_sign_in_screen(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        self.click("toggleManualLogin")
        self.wait_visible("manualLoginParams")
        self.el("manualCodeInput").send_keys("e2e-backend-access")
        release = self.hold_lock()
        self.click("manualLoginBtn")
        # The backend knows the token, but the store, held by another program, does not take the
        # session: the sign-in fails with the store's message.
        self.wait_toast("Login Failed: database is locked", timeout=60)
        self.shot("store-locked")
        self.assertTrue(self.visible("loginScreen"))
        self.assertFalse(self.visible("mainApp"))
        self.assertEqual(self.text("manualLoginBtn"), "Login with Code")
        release()
        self.assertIsNone(self.store.config("auth_session"))
        self.assertEqual(self.invoke("get_auth_session"), ("ok", None))
        log = self.agent_log()
        self.assertIn("[Auth] Session not saved: database is locked", log)
        self.assertNotIn("Session saved for", log)
        self.assertNotIn("Login with code successful", log)


if __name__ == "__main__":
    unittest.main()
