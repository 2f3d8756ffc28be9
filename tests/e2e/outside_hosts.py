"""Shared by the end-to-end tests that reach the outside hosts: the loopback fixture hosts that the
test build points at, and a real WebKit engine as the user's browser (a fake xdg-open starts it)."""

import json
import os
import subprocess
import sys
from urllib.parse import urlsplit

from harness import FIXTURES, HERE, AgentTest, port_is_open, wait_until

HOSTS = {
    "backend": os.environ.get("OMBRELITH_E2E_BACKEND_URL", ""),
    "atlassian_auth": os.environ.get("OMBRELITH_E2E_ATLASSIAN_AUTH_URL", ""),
    "atlassian_api": os.environ.get("OMBRELITH_E2E_ATLASSIAN_API_URL", ""),
    "linear": os.environ.get("OMBRELITH_E2E_LINEAR_URL", ""),
    "linear_api": os.environ.get("OMBRELITH_E2E_LINEAR_API_URL", ""),
}
WEBKIT_BROWSER = HERE.parent / "support" / "webkit_browser.py"
SECRETS = ["e2e-backend-access", "e2e-avatar-access", "e2e-backend-refresh", "jira-e2e-access", "jira-e2e-refresh",
           "linear-e2e-access", "linear-e2e-refresh", "e2e-code", "e2e-client-secret"]


class OutsideHostsTest(AgentTest):
    """A signed-out agent with the fixture hosts running and a real engine as the browser."""

    def setUp(self):
        if not all(urlsplit(url).hostname == "127.0.0.1" for url in HOSTS.values()):
            self.skipTest("the build's outside hosts are not loopback fixtures")
        super().setUp()
        self.requests_log = self.root / "outside-requests.jsonl"
        self.requests_log.touch()
        self.hosts = subprocess.Popen(
            [sys.executable, str(FIXTURES / "fake_outside_hosts.py"), "--log", str(self.requests_log)]
            + [f"{role}={url}" for role, url in HOSTS.items()],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.hosts.kill)
        self.assertEqual(self.hosts.stdout.readline().strip(), "ready")
        # The user's browser: a real engine that follows redirects and runs page scripts.
        self.browser_out = self.root / "browser-page.txt"
        self.add_program("xdg-open", f"""#!/bin/sh
printf '%s\\n' "$1" >> "{self.opened_log}"
( /usr/bin/python3 "{WEBKIT_BROWSER}" "$1" "{self.browser_out}" >> "{self.root / 'browser.log'}" 2>&1 & )
""")
        (self.work / ".env.local").write_text(
            "VITE_JIRA_CLIENT_ID=e2e-jira-client\nVITE_JIRA_CLIENT_SECRET=e2e-client-secret\n"
            "VITE_LINEAR_CLIENT_ID=e2e-linear-client\n")

    def outside_requests(self):
        return [json.loads(line) for line in self.requests_log.read_text().splitlines()]

    def sign_in_with(self, button, name, email):
        self.start_agent()
        self.wait_visible("loginScreen")
        self.shot("sign-in")
        self.click(button)
        self.wait_visible("mainApp", timeout=60)
        self.wait_text("userName", name)
        self.assertEqual(self.text("userEmail"), email)
        self.shot("signed-in")
        wait_until(lambda: not port_is_open(12345), message="the callback listener to close")
        page = wait_until(lambda: self.browser_out.exists() and self.browser_out.read_text(), timeout=40,
                          message="the browser to settle")
        return page

    def assert_no_secret_in_logs(self, extra=()):
        self.stop_agent()
        agent_log = (self.artifacts / "agent.log").read_text(errors="replace")
        for secret in SECRETS + list(extra):
            self.assertNotIn(secret, agent_log)

