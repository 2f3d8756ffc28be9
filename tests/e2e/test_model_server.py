"""The model server when it does not simply come up: one that dies after it was started (its log's
tail in an error toast that stays until it is closed), one that never answers (the overlay's
Cancel, and a sign-out after it), and one that an earlier session left running on the port.

RESOURCE_LOCK: port-8080 (the model server's fixed port)"""

import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import FIXTURES, SESSION_ADA, AgentTest, port_is_open, wait_until


class ModelServerTest(AgentTest):

    def setUp(self):
        super().setUp()
        if port_is_open(8080):
            self.fail("127.0.0.1:8080 is taken: another model server is running")
        self.store.set_config("auth_session", json.dumps(SESSION_ADA))
        self.llm = self.work / "local_llm"
        (self.llm / "bin").mkdir(parents=True)
        (self.llm / "Qwen3-VL-2B-Instruct-Q3_K_M.gguf").write_bytes(b"")
        (self.llm / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf").write_bytes(b"")
        self.server = self.llm / "bin" / "llama-server"

    def start_main_screen(self):
        self.start_agent()
        self.wait_visible("mainApp")
        self.wait_text("ollamaStatus", "Server Offline")

    def error_toast(self, starts_with, timeout=30):
        def find():
            return next((t for t in self.toasts() if t.startswith("✕") and starts_with in t), None)
        return wait_until(find, timeout=timeout, interval=0.05, message=f"an error toast with {starts_with!r} (now {self.toasts()})")

    def close_error_toast(self, containing):
        """Closes the error toast whose text contains `containing` with its close button."""
        for toast in self.driver.find_elements(By.CSS_SELECTOR, "#toastContainer .toast.error"):
            if containing in self.inner_text(toast):
                toast.find_element(By.CSS_SELECTOR, ".toast-close").click()
                wait_until(lambda: not any(containing in t for t in self.toasts()), timeout=5,
                           message="the closed toast to go")
                return
        self.fail(f"no error toast with {containing!r} (now {self.toasts()})")

    def test_a_server_that_dies_after_its_start_ends_the_wait_with_its_log(self):
        # Survives the agent's 2 s start-up wait, then fails as a real server does on a bad model.
        self.add_program("llama-server", "#!/bin/sh\necho 'llama_model_load: error loading model: bad magic' >&2\n"
                                         "sleep 4\nexit 1\n", folder=self.server.parent)
        self.start_main_screen()
        self.click("startBtn")
        self.wait_text("setupStatus", "Verifying Server...", timeout=15)
        self.assertTrue(self.visible("setupCancelBtn"))
        self.shot("verifying-with-cancel")
        # Within seconds of the death, not after 900 checks.
        toast = self.error_toast("Error: llama-server exited (code: Some(1)).", timeout=20)
        self.assertIn("error loading model: bad magic", toast)
        self.assertFalse(self.visible("setupOverlay"))
        self.assertTrue(self.el("startBtn").is_enabled())
        self.assertEqual(self.text("statStatus"), "Off")
        self.shot("dead-server-error")
        # The error toast stays until it is closed: a success toast shown after it comes and goes.
        self.driver.execute_script("document.getElementById('stopBtn').scrollIntoView({block: 'start'})")
        self.click("stopBtn")
        self.wait_toast("Server Stopped")
        wait_until(lambda: not any("Server Stopped" in t for t in self.toasts()), timeout=15,
                   message="the success toast to fade")
        self.assertEqual(len([t for t in self.toasts() if "error loading model: bad magic" in t]), 1)
        self.shot("error-toast-stays")
        self.close_error_toast("error loading model: bad magic")
        self.assertEqual(self.toasts(), [])

        # The dead server is not "already running": a new Start starts it again, even after a reload.
        self.driver.refresh()
        self.wait_visible("mainApp")
        status, result = self.invoke("start_server")
        self.assertEqual(status, "ok", result)
        self.assertEqual(result["status"], "started")

    def test_cancel_ends_the_wait_for_a_server_that_never_answers(self):
        self.add_program("llama-server", "#!/bin/sh\nexec sleep 300\n", folder=self.server.parent)
        self.start_main_screen()
        self.click("startBtn")
        self.wait_text("setupStatus", "Verifying Server...", timeout=15)
        self.wait_visible("setupCancelBtn")
        self.click("setupCancelBtn")
        self.wait_toast("Start cancelled", timeout=5)
        self.assertFalse(self.visible("setupOverlay"))
        self.assertTrue(self.el("startBtn").is_enabled())
        self.assertEqual(self.text("statStatus"), "Off")
        # Stop is reachable again (once the toast over it is closed) and ends the server that was started.
        self.close_error_toast("Start cancelled")
        self.driver.execute_script("document.getElementById('stopBtn').scrollIntoView({block: 'center'})")
        self.click("stopBtn")
        self.wait_toast("Server Stopped")
        wait_until(lambda: not self.server_pids(), timeout=15, message="the server to end")

    def test_sign_out_after_a_cancelled_start_ends_the_server(self):
        # The e2e model server, still loading its model: its health says 503 until Cancel.
        shutil.copy(FIXTURES / "fake_llama_server.py", self.server)
        self.server.chmod(0o755)
        (self.server.parent / "loading").write_text("")
        self.start_main_screen()
        self.click("startBtn")
        self.wait_text("setupStatus", "Verifying Server...", timeout=15)
        wait_until(lambda: port_is_open(8080), timeout=15, message="the server to listen")
        self.wait_visible("setupCancelBtn")
        self.click("setupCancelBtn")
        self.wait_toast("Start cancelled", timeout=5)
        self.assertTrue(self.server_pids(), "Cancel leaves the server running")

        self.close_error_toast("Start cancelled")
        self.driver.execute_script("document.getElementById('logoutBtn').scrollIntoView({block: 'center'})")
        self.click("logoutBtn")
        self.wait_visible("loginScreen")
        wait_until(lambda: not self.server_pids(), timeout=15, message="the server to end")
        wait_until(lambda: not port_is_open(8080), timeout=15, message="the port to close")
        self.shot("signed-out")

    def server_pids(self):
        pids = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if str(self.server).encode() in (entry / "cmdline").read_bytes():
                        pids.append(int(entry.name))
                except OSError:
                    pass
        return pids

    def test_a_server_left_running_by_an_earlier_session_is_adopted_and_stopped(self):
        # This project's own server binary (a copy of the Python interpreter standing in for it),
        # left serving the model port by "the last session": started here, not by the agent.
        shutil.copy(os.path.realpath(sys.executable), self.server)
        self.server.chmod(0o700)
        left_over = subprocess.Popen([str(self.server), str(FIXTURES / "fake_llama_server.py"), "--port", "8080"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: left_over.poll() is None and left_over.kill())
        wait_until(lambda: port_is_open(8080), timeout=15, message="the left-over server to listen")

        self.start_agent()
        self.wait_visible("mainApp")
        self.click("startBtn")
        self.wait_toast("Local AI Server Ready", timeout=30)
        self.wait_text("statStatus", "On")
        self.wait_toast("Activity synced", timeout=90)
        self.assertIsNone(left_over.poll(), "the adopted server keeps running")

        wait_until(lambda: not self.toasts(), timeout=15, message="the toasts to fade")
        self.driver.execute_script("document.getElementById('stopBtn').scrollIntoView({block: 'center'})")
        self.click("stopBtn")
        self.wait_toast("Server Stopped")
        self.assertEqual(left_over.wait(15), -9, "Stop ends the adopted server")
        wait_until(lambda: not port_is_open(8080), timeout=15, message="the port to close")


if __name__ == "__main__":
    unittest.main()
