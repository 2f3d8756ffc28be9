"""The sign-in screen and its pasted-token form."""

import unittest

from selenium.webdriver.common.by import By

from harness import AgentTest, wait_until


class SignInTest(AgentTest):

    def heading(self):
        return self.inner_text(self.driver.find_element(By.CSS_SELECTOR, "#loginScreen h1"))

    def paragraph(self):
        return self.inner_text(self.driver.find_element(By.CSS_SELECTOR, "#loginScreen p"))

    def test_sign_in_screen_and_pasted_token_form(self):
        self.start_agent()
        self.wait_visible("loginScreen")
        self.assertFalse(self.visible("mainApp"))
        self.assertEqual(self.heading(), "Ombrelith Agent")
        self.assertEqual(self.paragraph(), "Sign in to start tracking")
        self.assertEqual(self.text("loginGoogle"), "Continue with Google")
        self.assertEqual(self.text("loginJira"), "Continue with Jira")
        self.assertEqual(self.text("loginLinear"), "Continue with Linear")
        self.assertEqual(self.text("toggleManualLogin"), "Trouble connecting? Use Manual Code")
        self.assertIn("By signing in, you agree to Ombrelith's Terms of Service", self.text("loginScreen"))
        self.assertFalse(self.visible("manualLoginParams"))
        self.shot("sign-in")

        self.click("toggleManualLogin")
        self.wait_visible("manualLoginParams")
        self.assertEqual(self.heading(), "Manual Code Login")
        self.assertEqual(self.paragraph(), "Enter your access token directly")
        self.assertIn("Access Token (JWT)", self.text("manualLoginParams"))
        self.assertEqual(self.el("manualCodeInput").get_attribute("placeholder"), "Paste Supabase Access Token...")
        self.assertEqual(self.text("manualLoginBtn"), "Login with Code")
        self.assertEqual(self.text("cancelManualLoginBtn"), "Back")
        for hidden in ("loginGoogle", "loginJira", "loginLinear", "toggleManualLogin"):
            self.assertFalse(self.visible(hidden), hidden)

        # An empty code is refused by the page without calling the back end.
        self.click("manualLoginBtn")
        self.wait_toast("Please enter a valid code")
        self.shot("pasted-token-form")

        self.click("cancelManualLoginBtn")
        wait_until(lambda: not self.visible("manualLoginParams"), message="the form to close")
        self.assertEqual(self.heading(), "Ombrelith Agent")
        self.assertEqual(self.paragraph(), "Sign in to start tracking")
        self.assertTrue(self.visible("loginGoogle") and self.visible("toggleManualLogin"))


if __name__ == "__main__":
    unittest.main()
