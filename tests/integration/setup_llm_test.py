"""setup_llm.py against stand-ins on this machine only: a local git repository in place of
llama.cpp's (its release tag builds a small llama-server with cmake) and a loopback file server in
place of the model host, which records what it is asked and can break off, ignore ranges, change a
file, lie about lengths and digests, or serve something that is not a model."""

import email.utils
import hashlib
import os
import random
import shutil
import socket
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
MIB = 1024 * 1024


def gguf(size, seed):
    rng = random.Random(seed)
    return b"GGUF" + (3).to_bytes(4, "little") + rng.randbytes(size - 8)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class FileHost:
    """Serves `files` the way the model host does: /models/NAME answers with a redirect to /cdn/NAME
    that announces the file's size and SHA-256 (X-Linked-Size, X-Linked-Etag), and /cdn/ serves it
    with byte ranges, a validator, and If-Range. Records (method, path, Range, If-Range) per request.

    Knobs, by file name: `announce` replaces the redirect's announcement (a dict of headers; {} for
    none), `direct` serves /models/NAME itself (a plain mirror) with `answer_headers` added,
    `validator` is "etag" (the default), "last-modified" or None, `ignore_if_range` applies a range
    whatever the validator, `ignore_range` always sends the whole file, `break_after` drops the
    connection after that many body bytes and `content_length` announces that length and sends at
    most that many bytes (each of these two once). With `refuse_head`, /cdn/ answers a HEAD with 403,
    as a download address signed for GET only does."""

    def __init__(self):
        self.files = {}
        self.requests = []
        self.announce = {}
        self.direct = set()
        self.answer_headers = {}
        self.validator = {}
        self.ignore_if_range = set()
        self.ignore_range = set()
        self.break_after = {}
        self.content_length = {}
        self.refuse_head = False
        host = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.answer(body=False)

            def do_GET(self):
                self.answer(body=True)

            def answer(self, body):
                host.requests.append((self.command, self.path, self.headers.get("Range"), self.headers.get("If-Range")))
                folder, _, name = self.path.lstrip("/").partition("/")
                data = host.files.get(name)
                if data is None or folder not in ("models", "cdn"):
                    self.send_error(404)
                    return
                if folder == "models" and name not in host.direct:
                    self.send_response(302)
                    self.send_header("Location", f"/cdn/{name}")
                    announce = host.announce.get(name, {"X-Linked-Etag": f'"{sha256(data)}"',
                                                        "X-Linked-Size": str(len(data))})
                    for key, value in announce.items():
                        self.send_header(key, value)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if not body and host.refuse_head:
                    self.send_error(403)
                    return
                self.serve(name, data, body)

            def serve(self, name, data, body):
                tags = {}
                kind = host.validator.get(name, "etag")
                if kind == "etag":
                    tags["ETag"] = f'"{sha256(data)[:16]}"'
                elif kind == "last-modified":
                    stamp = 1_600_000_000 + int(sha256(data)[:6], 16)
                    tags["Last-Modified"] = email.utils.formatdate(stamp, usegmt=True)
                start = 0
                wanted = self.headers.get("Range")
                condition = self.headers.get("If-Range")
                same = condition is None or name in host.ignore_if_range or condition in tags.values()
                if wanted and same and name not in host.ignore_range:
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
                for key, value in {**tags, **host.answer_headers.get(name, {})}.items():
                    self.send_header(key, value)
                rest = data[start:]
                cut = None
                if body:
                    cut = host.break_after.pop(name, None)
                    length = host.content_length.pop(name, None)
                    if length is not None:
                        rest = rest[:length]
                        cut = len(rest)
                    self.send_header("Content-Length", str(len(rest) if length is None else length))
                else:
                    self.send_header("Content-Length", str(len(rest)))
                self.end_headers()
                if not body:
                    return
                if cut is not None:
                    self.wfile.write(rest[:cut])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(rest)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/models"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def gets(self, name):
        return [r for r in self.requests if r[0] == "GET" and r[1].endswith(name)]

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
        self.host.files = {MODEL: gguf(3 * MIB + 17, 1), PROJECTOR: gguf(MIB, 2)}
        self.dest = Path(tempfile.mkdtemp(prefix="dest-", dir=self.root)) / "local_llm"

    def setup(self, *extra, models_url=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("OMBRELITH_")}
        return subprocess.run(
            [sys.executable, str(SCRIPT), "--dest", str(self.dest), "--llama-cpp-repo", f"file://{self.repo}",
             "--models-url", models_url or self.host.url, "--jobs", "2", *extra],
            capture_output=True, text=True, env=env, timeout=300)

    def assertFails(self, done, message):
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(message, done.stderr)
        self.assertNotIn("Traceback", done.stderr)

    def assertInstalled(self, done, name=MODEL):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual((self.dest / name).read_bytes(), self.host.files[name], name)
        self.assertFalse((self.dest / (name + ".part")).exists(), name)
        self.assertFalse((self.dest / (name + ".part.json")).exists(), name)

    def mode(self, path):
        return stat.S_IMODE(os.lstat(path).st_mode)

    def closed_port(self):
        """A loopback port that refuses connections: bound for the test's length, never listening."""
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        self.addCleanup(sock.close)
        return sock.getsockname()[1]

    def test_a_fresh_setup_builds_the_release_and_fetches_both_files_owner_only(self):
        done = self.setup()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        server = self.dest / "bin" / "llama-server"
        self.assertEqual(subprocess.run([str(server)], capture_output=True, text=True).stdout, "release b6900\n")
        for name in (MODEL, PROJECTOR):
            self.assertInstalled(done, name)
            self.assertEqual(self.mode(self.dest / name), 0o600, name)
        self.assertEqual(self.mode(self.dest), 0o700)
        self.assertEqual(self.mode(self.dest / "bin"), 0o700)
        self.assertEqual(self.mode(server), 0o700)
        self.assertIn(f"{MODEL}: 3.0 of 3.0 MiB (100%)", done.stdout)
        self.assertIn(f"{MODEL}: done (3145745 bytes, SHA-256 checked)", done.stdout)
        self.assertEqual([r[:3] for r in self.host.requests],
                         [("GET", f"/models/{MODEL}", None), ("GET", f"/cdn/{MODEL}", None),
                          ("GET", f"/models/{PROJECTOR}", None), ("GET", f"/cdn/{PROJECTOR}", None)])

        # A second run builds nothing and downloads nothing: it only asks the host about both files.
        self.host.requests.clear()
        again = self.setup()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn(f"{MODEL}: already there (checked against", again.stdout)
        self.assertNotIn("$ cmake", again.stdout)
        self.assertEqual({r[0] for r in self.host.requests}, {"HEAD"})

    def test_a_broken_off_download_resumes_only_against_the_same_file(self):
        self.host.break_after[MODEL] = MIB
        first = self.setup("--skip-build")
        self.assertFails(first, "broke off at 1048576 of 3145745 bytes; run again to resume")
        part = self.dest / (MODEL + ".part")
        self.assertEqual(part.stat().st_size, MIB)
        self.assertEqual(self.mode(part), 0o600)
        self.assertEqual(self.mode(self.dest / (MODEL + ".part.json")), 0o600)
        self.assertFalse((self.dest / MODEL).exists())

        second = self.setup("--skip-build")
        self.assertInstalled(second)
        tag = f'"{sha256(self.host.files[MODEL])[:16]}"'
        self.assertEqual(self.host.gets(MODEL)[-1], ("GET", f"/cdn/{MODEL}", "bytes=1048576-", tag))

    def test_a_file_that_changed_since_the_broken_off_run_is_fetched_anew_or_refused(self):
        # (validator kind, host applies a range whatever If-Range says, what the resume must end in)
        cases = [
            ("etag", False, None),
            ("last-modified", False, None),
            (None, False, None),
            ("etag", True, "SHA-256"),
        ]
        for kind, ignores_if_range, error in cases:
            with self.subTest(validator=kind, ignores_if_range=ignores_if_range):
                shutil.rmtree(self.dest, ignore_errors=True)
                self.host.files[MODEL] = gguf(3 * MIB + 17, 1)
                self.host.validator[MODEL] = kind
                self.host.break_after[MODEL] = MIB
                self.host.ignore_if_range = {MODEL} if ignores_if_range else set()
                self.assertFails(self.setup("--skip-build"), "broke off")
                part = self.dest / (MODEL + ".part")
                if not part.exists():  # no validator: as an interrupted run would leave it
                    part.write_bytes(self.host.files[MODEL][:MIB])

                self.host.files[MODEL] = gguf(3 * MIB + 17, 7)
                second = self.setup("--skip-build")
                if error is None:
                    self.assertInstalled(second)
                    if kind is None:
                        self.assertIsNone(self.host.gets(MODEL)[-1][2], "a range asked with nothing to confirm it")
                else:
                    self.assertFails(second, error)
                    self.assertFalse((self.dest / MODEL).exists())
                    self.assertFalse((self.dest / (MODEL + ".part")).exists())
                    self.assertInstalled(self.setup("--skip-build"))

    def test_a_host_that_cannot_resume_starts_the_file_over(self):
        self.host.break_after[MODEL] = MIB
        self.assertFails(self.setup("--skip-build"), "run again to resume")
        self.host.ignore_range.add(MODEL)
        done = self.setup("--skip-build")
        self.assertIn("cannot resume; starting over", done.stdout)
        self.assertInstalled(done)

    def test_a_download_whose_sha256_differs_from_the_announced_one_is_refused(self):
        wrong = sha256(b"another file")
        # (headers on the redirect, headers on a direct answer): how hosts spell an entity tag
        cases = [
            ({"X-Linked-Etag": f'"{wrong}"', "X-Linked-Size": "3145745"}, None),
            ({"X-Linked-Etag": f'W/"{wrong.upper()}"'}, None),
            (None, {"ETag": f'"{wrong}"'}),
        ]
        for announce, answer in cases:
            with self.subTest(announce=announce, answer=answer):
                shutil.rmtree(self.dest, ignore_errors=True)
                if announce is None:
                    self.host.direct = {MODEL}
                    self.host.answer_headers[MODEL] = answer
                else:
                    self.host.announce[MODEL] = announce
                done = self.setup("--skip-build")
                self.assertFails(done, f"but the host announced {wrong}; it was removed")
                self.assertFalse((self.dest / MODEL).exists())
                self.assertFalse((self.dest / (MODEL + ".part")).exists())

    def test_a_short_body_is_never_installed(self):
        # (knobs, message, whether the part is kept for a resume)
        cases = [
            # The whole length announced, a third of it sent; the server names no version.
            ({"validator": {MODEL: None}, "break_after": {MODEL: MIB}},
             "broke off at 1048576 of 3145745 bytes; the server names no version", False),
            # A third of the file behind a Content-Length that says so; the host announced the size.
            ({"content_length": {MODEL: MIB}}, "broke off at 1048576 of 3145745 bytes; run again to resume", True),
            # The same from a host that announces only the digest.
            ({"content_length": {MODEL: MIB}, "announce": {MODEL: {"X-Linked-Etag": sha256(self.host.files[MODEL])}}},
             "the download's SHA-256 is", False),
        ]
        for knobs, message, kept in cases:
            with self.subTest(message):
                shutil.rmtree(self.dest, ignore_errors=True)
                for knob, value in knobs.items():
                    setattr(self.host, knob, dict(value))
                done = self.setup("--skip-build")
                self.assertFails(done, message)
                self.assertFalse((self.dest / MODEL).exists())
                self.assertEqual((self.dest / (MODEL + ".part")).exists(), kept)
                self.assertInstalled(self.setup("--skip-build"))
                self.host.validator, self.host.announce = {}, {}

    def test_a_model_file_in_place_counts_only_when_the_host_confirms_it(self):
        model = self.host.files[MODEL]
        # (the file in place, the host's announcement on its redirect, whether the download address
        # answers a HEAD, what the run says)
        cases = [
            (gguf(4096, 1), None, True, "4096 bytes here, but the host's file has 3145745; fetching it again"),
            (model[:-1] + b"\0", None, True, "its SHA-256 is not the one the host announces; fetching it again"),
            (model[:-1] + b"\0", None, False, "its SHA-256 is not the one the host announces; fetching it again"),
            (model[:-1] + b"\0", {"X-Linked-Size": str(len(model))}, True, "already there (checked against"),
        ]
        for here, announce, head, message in cases:
            with self.subTest(message, head=head):
                shutil.rmtree(self.dest, ignore_errors=True)
                self.dest.mkdir(parents=True)
                (self.dest / MODEL).write_bytes(here)
                if announce is not None:
                    self.host.announce[MODEL] = announce
                self.host.refuse_head = not head
                self.host.requests.clear()
                done = self.setup("--skip-build")
                self.assertIn(message, done.stdout)
                self.assertEqual(self.host.requests[0][:2], ("HEAD", f"/models/{MODEL}"))
                if announce is None:
                    self.assertInstalled(done)
                else:  # neither the size nor a digest tells the files apart: it stays
                    self.assertEqual((self.dest / MODEL).read_bytes(), here)

    def test_a_model_file_in_place_is_kept_but_called_unchecked_when_the_host_is_unreachable(self):
        self.dest.mkdir(parents=True)
        here = gguf(4096, 1)
        for name in (MODEL, PROJECTOR):
            (self.dest / name).write_bytes(here)
        port = self.closed_port()
        done = self.setup("--skip-build", models_url=f"http://127.0.0.1:{port}/models")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"{MODEL}: already there, but not checked against the host (cannot reach 127.0.0.1:{port}",
                      done.stdout)
        self.assertEqual((self.dest / MODEL).read_bytes(), here)

    def test_an_unreachable_source_is_named_with_the_option_that_replaces_it(self):
        port = self.closed_port()
        cases = [
            (("--skip-build",), {"models_url": f"http://127.0.0.1:{port}/models"},
             [f"{MODEL}: cannot reach 127.0.0.1:{port}: [Errno 111] Connection refused", "--models-url",
              "OMBRELITH_MODELS_URL"]),
            (("--llama-cpp-repo", f"http://127.0.0.1:{port}/llama.cpp.git"), {},
             [f"cannot fetch llama.cpp from 127.0.0.1:{port}: fatal: unable to access", "--llama-cpp-repo",
              "OMBRELITH_LLAMA_CPP_REPO"]),
        ]
        for extra, kwargs, messages in cases:
            with self.subTest(extra):
                done = self.setup(*extra, **kwargs)
                for message in messages:
                    self.assertFails(done, message)

    def test_a_link_in_place_of_a_file_of_the_script_is_refused_and_its_target_untouched(self):
        for name in (MODEL + ".part", MODEL, MODEL + ".part.json"):
            with self.subTest(name):
                shutil.rmtree(self.dest, ignore_errors=True)
                self.dest.mkdir(parents=True)
                elsewhere = self.dest.parent / "elsewhere.gguf"
                elsewhere.write_bytes(gguf(4096, 5))
                os.chmod(elsewhere, 0o644)
                if name.endswith(".json"):
                    (self.dest / (MODEL + ".part")).write_bytes(b"GGUF")
                (self.dest / name).symlink_to(elsewhere)
                done = self.setup("--skip-build")
                self.assertFails(done, f"{self.dest / name} is a symbolic link")
                self.assertTrue((self.dest / name).is_symlink())
                if name != MODEL:
                    self.assertFalse((self.dest / MODEL).exists())
                self.assertEqual(elsewhere.read_bytes(), gguf(4096, 5))
                self.assertEqual(self.mode(elsewhere), 0o644)

    def test_what_is_not_a_model_is_refused_and_not_kept(self):
        cases = [
            (b"<html>Sign in to continue</html>", "is not a GGUF file"),
            (b"GGUF" + (99).to_bytes(4, "little") + b"x" * 64, "GGUF version 99"),
        ]
        for body, message in cases:
            with self.subTest(message):
                self.host.files[MODEL] = body
                done = self.setup("--skip-build")
                self.assertFails(done, message)
                self.assertFalse((self.dest / MODEL).exists())
                self.assertFalse((self.dest / (MODEL + ".part")).exists())
        del self.host.files[PROJECTOR]
        self.host.files[MODEL] = gguf(4096, 3)
        missing = self.setup("--skip-build")
        self.assertFails(missing, f"{PROJECTOR}: the server answered 404 Not Found")


if __name__ == "__main__":
    unittest.main()
