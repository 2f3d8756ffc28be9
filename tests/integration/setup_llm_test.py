"""setup_llm.py against stand-ins on this machine only: a local git repository in place of
llama.cpp's (its release tag builds a small llama-server with cmake) and a loopback file server in
place of the model host, which records what it is asked and can break off, ignore ranges or serve
something that is not a model."""

import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "setup_llm.py"
MODEL = "Qwen3-VL-2B-Instruct-Q3_K_M.gguf"
PROJECTOR = "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf"
RELEASE = "b6900"


def gguf(size, seed):
    rng = random.Random(seed)
    return b"GGUF" + (3).to_bytes(4, "little") + rng.randbytes(size - 8)


class FileHost:
    """Serves `files` under /models/ with byte ranges; records (path, Range header) per request."""

    def __init__(self):
        self.files = {}
        self.requests = []
        self.break_after = {}  # name -> bytes sent before the connection is dropped (once)
        self.ignore_range = set()
        host = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                host.requests.append((self.path, self.headers.get("Range")))
                name = self.path.removeprefix("/models/")
                data = host.files.get(name)
                if data is None:
                    self.send_error(404)
                    return
                start = 0
                wanted = self.headers.get("Range")
                if wanted and name not in host.ignore_range:
                    start = int(wanted.removeprefix("bytes=").rstrip("-"))
                    if start >= len(data):
                        self.send_response(416)
                        self.send_header("Content-Range", f"bytes */{len(data)}")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                else:
                    self.send_response(200)
                body = data[start:]
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                cut = host.break_after.pop(name, None)
                if cut is not None:
                    self.wfile.write(body[:cut])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/models"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_llama_repo(folder):
    """A git repository whose tag RELEASE builds a llama-server that prints the release, and whose
    newer commit builds one that does not: the script must take the tag."""
    git = ["git", "-C", str(folder), "-c", "user.name=t", "-c", "user.email=t@t"]
    folder.mkdir()
    subprocess.run(["git", "init", "-q", "-b", "master", str(folder)], check=True)
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(fake_llama C)\n"
        "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\n"
        "add_executable(llama-server server.c)\nadd_executable(llama-cli server.c)\n")
    (folder / "server.c").write_text('#include <stdio.h>\nint main(void) { puts("release b6900"); return 0; }\n')
    subprocess.run([*git, "add", "."], check=True)
    subprocess.run([*git, "commit", "-qm", "release"], check=True)
    subprocess.run([*git, "tag", RELEASE], check=True)
    (folder / "server.c").write_text('#include <stdio.h>\nint main(void) { puts("unreleased"); return 0; }\n')
    subprocess.run([*git, "commit", "-qam", "later work"], check=True)


class SetupLlmTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="setup-llm-"))
        cls.repo = cls.root / "llama.cpp"
        make_llama_repo(cls.repo)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.host = FileHost()
        self.addCleanup(self.host.close)
        self.host.files = {MODEL: gguf(3 * 1024 * 1024 + 17, 1), PROJECTOR: gguf(1024 * 1024, 2)}
        self.dest = Path(tempfile.mkdtemp(prefix="dest-", dir=self.root)) / "local_llm"

    def setup(self, *extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("OMBRELITH_")}
        return subprocess.run(
            [sys.executable, str(SCRIPT), "--dest", str(self.dest), "--llama-cpp-repo", f"file://{self.repo}",
             "--models-url", self.host.url, "--jobs", "2", *extra],
            capture_output=True, text=True, env=env, timeout=300)

    def mode(self, path):
        return stat.S_IMODE(os.lstat(path).st_mode)

    def test_a_fresh_setup_builds_the_release_and_fetches_both_files_owner_only(self):
        done = self.setup()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        server = self.dest / "bin" / "llama-server"
        self.assertEqual(subprocess.run([str(server)], capture_output=True, text=True).stdout, "release b6900\n")
        for name in (MODEL, PROJECTOR):
            self.assertEqual((self.dest / name).read_bytes(), self.host.files[name], name)
            self.assertEqual(self.mode(self.dest / name), 0o600, name)
            self.assertFalse((self.dest / (name + ".part")).exists())
        self.assertEqual(self.mode(self.dest), 0o700)
        self.assertEqual(self.mode(self.dest / "bin"), 0o700)
        self.assertEqual(self.mode(server), 0o700)
        self.assertIn(f"{MODEL}: 3.0 of 3.0 MiB (100%)", done.stdout)
        self.assertEqual(self.host.requests, [(f"/models/{MODEL}", None), (f"/models/{PROJECTOR}", None)])

        # A second run has nothing left to do: no build, no request.
        again = self.setup()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("already there", again.stdout)
        self.assertNotIn("$ cmake", again.stdout)
        self.assertEqual(len(self.host.requests), 2)

    def test_a_broken_off_download_resumes_where_it_stopped(self):
        self.host.break_after[MODEL] = 1024 * 1024
        first = self.setup("--skip-build")
        self.assertEqual(first.returncode, 1)
        self.assertIn("broke off at 1048576 of 3145745 bytes; run again to resume", first.stderr)
        part = self.dest / (MODEL + ".part")
        self.assertEqual(part.stat().st_size, 1024 * 1024)
        self.assertEqual(self.mode(part), 0o600)
        self.assertFalse((self.dest / MODEL).exists())

        second = self.setup("--skip-build")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn((f"/models/{MODEL}", "bytes=1048576-"), self.host.requests)
        self.assertEqual((self.dest / MODEL).read_bytes(), self.host.files[MODEL])

    def test_a_host_that_cannot_resume_starts_the_file_over(self):
        self.dest.mkdir(parents=True)
        (self.dest / (MODEL + ".part")).write_bytes(b"stale bytes from another file")
        self.host.ignore_range.add(MODEL)
        done = self.setup("--skip-build")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("cannot resume; starting over", done.stdout)
        self.assertEqual((self.dest / MODEL).read_bytes(), self.host.files[MODEL])

    def test_what_is_not_a_model_is_refused_and_not_kept(self):
        cases = [
            (b"<html>Sign in to continue</html>", "is not a GGUF file"),
            (b"GGUF" + (99).to_bytes(4, "little") + b"x" * 64, "GGUF version 99"),
        ]
        for body, message in cases:
            with self.subTest(message):
                self.host.files[MODEL] = body
                done = self.setup("--skip-build")
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse((self.dest / MODEL).exists())
                self.assertFalse((self.dest / (MODEL + ".part")).exists())
        del self.host.files[PROJECTOR]
        self.host.files[MODEL] = gguf(4096, 3)
        missing = self.setup("--skip-build")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(f"{PROJECTOR}: the server answered 404 Not Found", missing.stderr)


if __name__ == "__main__":
    unittest.main()
