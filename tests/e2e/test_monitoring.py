"""Monitoring with a local model server: Start through the setup overlay, one capture arriving in
the feed, Stop, and the status light going offline once the server has gone.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import json
import unittest

from selenium.webdriver.common.by import By

from harness import SESSION_ADA, AgentTest, port_is_open, wait_until


class MonitoringTest(AgentTest):

    def setUp(self):
        super().setUp()
        if port_is_open(8080):
            self.fail("127.0.0.1:8080 is taken: another model server is running")
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))
        self.install_model_server()

    def test_start_capture_stop_and_status_light(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.wait_text("ollamaStatus", "Server Offline")  # after sign-in the light is checked once
        self.assertEqual(self.el("ollamaDot").get_attribute("class"), "status-dot")

        self.click("startBtn")
        self.wait_visible("setupOverlay", timeout=10)
        self.assertIn(self.text("setupStatus"), ("Starting Qwen3-VL-1B...", "Verifying Server..."))
        self.shot("setup-overlay")

        self.wait_toast("Local AI Server Ready", timeout=60)
        self.assertFalse(self.visible("setupOverlay"))
        self.wait_text("statStatus", "On")
        self.wait_text("ollamaStatus", "Local Server Ready")
        self.assertEqual(self.el("ollamaDot").get_attribute("class"), "status-dot active")
        self.assertTrue(port_is_open(8080))

        # The first capture runs at once: the screen goes to the model, and the answer to the feed.
        self.wait_toast("Activity synced", timeout=90)
        self.wait_text("statSent", "1")
        items = self.driver.find_elements(By.CSS_SELECTOR, "#activityList .activity-item")
        self.assertEqual(len(items), 1)
        self.assertEqual(self.inner_text(items[0].find_element(By.CSS_SELECTOR, ".activity-user")), "Ada")
        self.assertEqual(self.inner_text(items[0].find_element(By.CSS_SELECTOR, ".activity-category")), "Coding")
        self.assertIn("Editing the capture loop", self.inner_text(items[0].find_element(By.CSS_SELECTOR, ".activity-desc")))
        self.assertEqual(self.store.reports()[-1][1:], ("Coding", None))
        self.driver.execute_script("document.getElementById('activityList').scrollIntoView()")
        self.shot("capture-in-feed")

        # The toasts sit over the Stop button until they fade.
        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.driver.execute_script("document.getElementById('stopBtn').scrollIntoView({block: 'center'})")
        self.click("stopBtn")
        self.wait_toast("Server Stopped")
        self.assertEqual(self.text("statStatus"), "Off")
        wait_until(lambda: not port_is_open(8080), timeout=15, message="the model server to end")
        # The status poll (every 30 s) notices that the server has gone.
        self.wait_text("ollamaStatus", "Server Offline", timeout=45)
        self.assertEqual(self.el("ollamaDot").get_attribute("class"), "status-dot")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.shot("stopped-offline")


if __name__ == "__main__":
    unittest.main()
