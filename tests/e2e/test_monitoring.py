"""Monitoring with a local model server: Start through the setup overlay, one capture arriving in
the feed, Stop, and the status light going offline once the server has gone; captures at the
agent's capture interval, also when it changes; what a report counts in today's history, a runaway
model answer, and the feed's length over a long day.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import json
import time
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


    def set_capture_interval(self, ms):
        status, config = self.invoke("get_config")
        self.assertEqual(status, "ok", config)
        config["captureInterval"] = ms
        self.assertEqual(self.invoke("update_config", {"config": config}), ("ok", True))

    def sent(self):
        return int(self.text("statSent"))

    def wait_idle(self):
        wait_until(lambda: self.text("captureBtn") == "📸 Capture Now", timeout=60, message="the capture to end")

    def test_captures_follow_the_capture_interval(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.wait_text("statInterval", "60s")
        # Set before Start: read when monitoring starts.
        self.set_capture_interval(2000)
        self.click("startBtn")
        self.wait_toast("Local AI Server Ready", timeout=60)
        self.assertEqual(self.text("statInterval"), "2s")
        # The first capture at once, then one every 2 s: a pace that a minute's timer never makes.
        wait_until(lambda: self.sent() >= 4, timeout=60, message=f"four captures (now {self.sent()})")

        # Changed while capturing: the timer follows within one status poll (30 s).
        self.set_capture_interval(600000)
        self.wait_text("statInterval", "600s", timeout=45)
        self.wait_idle()
        slowed = self.sent()
        time.sleep(6)  # three periods of the old pace
        self.assertEqual(self.sent(), slowed, "no capture before the new interval is up")

        self.set_capture_interval(3000)
        self.wait_text("statInterval", "3s", timeout=45)
        wait_until(lambda: self.sent() >= slowed + 2, timeout=60,
                   message=f"captures at the new pace (now {self.sent()}, {slowed} before)")
        self.assertIn("[Agent] Capturing every 3 s", self.agent_log())

    def start_monitoring(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.click("startBtn")
        self.wait_toast("Local AI Server Ready", timeout=60)
        self.wait_toast("Activity synced", timeout=90)
        self.wait_text("statSent", "1")

    def open_history(self):
        self.driver.execute_script("document.getElementById('historyBtn').scrollIntoView({block: 'center'})")
        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.click("historyBtn")
        self.wait_visible("historyModal")
        return wait_until(lambda: "TIMELINE" in self.text("historyBody").upper() and self.text("historyBody"),
                          message="the history to load")

    def test_a_report_counts_the_capture_interval_and_the_day_adds_up(self):
        # Earlier today, 119 reports of 30 s each (stored before reports counted their interval).
        for n in range(119):
            self.store.add_report(f"earlier {n}", "Coding", None, 30, seconds_ago=200 + n)
        self.start_monitoring()
        row = self.store.report_rows()[-1]
        self.assertEqual((row["activity_type"], row["duration_seconds"]), ("Coding", 60),
                         "one capture a minute stands for 60 s")

        body = self.open_history()
        # 119 x 30 s + 60 s = 3630 s = 60.5 min: the category row and the total both read 61 minutes.
        rows = [self.inner_text(r).split("\n") for r in self.driver.find_elements(By.CSS_SELECTOR, "#historyBody .breakdown-item")]
        self.assertEqual([(r[0], r[1]) for r in rows], [("Coding", "61 min")])
        self.assertIn("1h 1m", body)
        newest = self.driver.find_elements(By.CSS_SELECTOR, "#historyBody .timeline-item")[0]
        self.assertTrue(self.inner_text(newest.find_element(By.CSS_SELECTOR, ".timeline-head")).endswith("1m"))
        self.assertIn("Editing the capture loop", self.inner_text(newest))
        self.shot("history-with-interval")

    def test_the_feed_keeps_the_newest_200_items(self):
        self.start_monitoring()
        # Captures one after another through the page's own button, until 201 have been made; in
        # rounds of 25, so that no single WebDriver call outlasts its connection on a busy machine.
        self.driver.set_script_timeout(600)
        for target in list(range(25, 201, 25)) + [201]:
            self.driver.execute_async_script("""
                const target = arguments[0];
                const done = arguments[arguments.length - 1];
                const button = document.getElementById('captureBtn');
                const sent = () => Number(document.getElementById('statSent').textContent);
                const idle = () => new Promise((resolve) => {
                  const check = () => button.textContent === '📸 Capture Now' ? resolve() : setTimeout(check, 20);
                  check();
                });
                (async () => {
                  while (sent() < target) {
                    await idle(); button.click(); await new Promise((r) => setTimeout(r, 0)); await idle();
                  }
                  done();
                })();
            """, target)
        items = self.driver.find_elements(By.CSS_SELECTOR, "#activityList .activity-item")
        self.assertEqual(len(items), 200)
        self.assertGreaterEqual(len(self.store.reports()), 201, "every capture is still stored")
        self.driver.set_script_timeout(60)

    def agent_environment(self):
        env = super().agent_environment()
        if self._testMethodName == "test_a_runaway_answer_is_cut_and_still_saved":
            env["OMBRELITH_FAKE_LLM_CONTENT_BYTES"] = str(2 * 1024 * 1024)
        return env

    def test_a_runaway_answer_is_cut_and_still_saved(self):
        # A 2 MiB answer: its description would pass the page's 1 MiB message limit.
        self.start_monitoring()
        description = self.store.reports()[-1][0]
        self.assertLessEqual(len(description.encode()), 64 * 1024)
        self.assertGreater(len(description.encode()), 64 * 1024 - 3)
        self.assertTrue(description.startswith("APP: Code Editor"), description[:80])
        self.assertIn("VISIBLE CONTENT: €€€", description[:200])
        self.assertTrue(description.endswith("€"), "cut between characters, never inside one")
        feed = self.inner_text(self.driver.find_element(By.CSS_SELECTOR, "#activityList .activity-item .activity-desc"))
        self.assertTrue(feed.endswith("€€€..."), feed[-20:])
        self.shot("runaway-answer-in-feed")


if __name__ == "__main__":
    unittest.main()
