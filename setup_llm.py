#!/usr/bin/env python3
"""Prepares local_llm/ next to this script for the agent's Start button:

  local_llm/bin/llama-server                  built from llama.cpp's source at a pinned release
  local_llm/Qwen3-VL-2B-Instruct-Q3_K_M.gguf  the model
  local_llm/mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf  its vision projector

Needs git, cmake and a C/C++ compiler (scripts/setup-deps.sh installs them) and about 2 GB of disk.
A download that broke off resumes only when the server confirms it still has that very file
(If-Range with the entity tag or date of the first answer, kept in `<file>.part.json`); otherwise it
starts over. A file takes its final name only once it has the size the host announced, the SHA-256
the host announced (the model host gives large files their digest as entity tag) and a GGUF header.
A model file already in place is asked about the same way and fetched again when it differs; when
the host cannot be reached it is kept, and the run says it was not checked. Everything made here is
readable and writable by you only, and a link in place of any of these files is refused. A run
repeats only what is missing.

The sources are the settings below; each can be given another value on the command line or in the
environment (see --help), for a mirror or a local copy.
"""

import argparse
import errno
import hashlib
import http
import http.client
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

# ---- Settings --------------------------------------------------------------------------------

LLAMA_CPP_REPO = "https://github.com/ggml-org/llama.cpp.git"
LLAMA_CPP_RELEASE = "b6900"  # a release tag of llama.cpp with Qwen3-VL support
# Where the two files are fetched from: "<base>/<file name>" unless a full address is set below.
MODEL_URL = "https://huggingface.co/unsloth/Qwen3-VL-2B-Instruct-GGUF/resolve/main/Qwen3-VL-2B-Instruct-Q3_K_M.gguf"
PROJECTOR_URL = "https://huggingface.co/Qwen/Qwen3-VL-2B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf"

MODEL_FILE = "Qwen3-VL-2B-Instruct-Q3_K_M.gguf"
PROJECTOR_FILE = "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf"
SERVER_FILE = "llama-server"

GGUF_MAGIC = b"GGUF"
GGUF_VERSIONS = (1, 2, 3)
READ_CHUNK = 1 << 20
USER_AGENT = "ombrelith-setup-llm"
NETWORK_TIMEOUT = 60  # seconds without progress before a download counts as failed

# -----------------------------------------------------------------------------------------------


class SetupError(Exception):
    pass


def say(text):
    print(f"[setup_llm] {text}", flush=True)


def private_dir(path):
    """Makes `path` (and its parents) if missing and leaves it owner-only; refuses a link."""
    path.mkdir(mode=0o700, parents=True, exist_ok=True)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as err:
        raise SetupError(f"{path} is not a folder") from err
    try:
        if os.fstat(fd).st_uid != os.geteuid():
            raise SetupError(f"{path} belongs to another user")
        os.fchmod(fd, 0o700)
    finally:
        os.close(fd)


def run(args, cwd=None, quote_error=False):
    """Runs a command; with `quote_error`, the last line of its error output joins the message of
    its failure."""
    say("$ " + " ".join(str(a) for a in args))
    try:
        done = subprocess.run([str(a) for a in args], cwd=cwd, stdin=subprocess.DEVNULL,
                              stderr=subprocess.PIPE if quote_error else None, text=True)
    except FileNotFoundError as err:
        raise SetupError(f"{args[0]} was not found: install it (scripts/setup-deps.sh) and run again") from err
    if quote_error and done.stderr:
        sys.stderr.write(done.stderr)
    if done.returncode != 0:
        failure = f"{args[0]} failed with exit code {done.returncode}"
        last = (done.stderr or "").strip().rpartition("\n")[2]
        raise SetupError(f"{last} ({failure})" if last else failure)


def git_output(args, cwd):
    done = subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done.stdout.strip() if done.returncode == 0 else None


# ---- llama-server ------------------------------------------------------------------------------

def build_server(llm, repo, release, jobs):
    """Clones llama.cpp at `release`, builds its llama-server with cmake and installs it owner-only."""
    bin_dir = llm / "bin"
    target = bin_dir / SERVER_FILE
    work = llm / "build"
    private_dir(work)
    source = work / f"llama.cpp-{release}"

    # A checkout left by an earlier run is kept only when it is that very release.
    if source.exists():
        head = git_output(["rev-parse", "HEAD"], source)
        tagged = git_output(["rev-parse", f"refs/tags/{release}^{{commit}}"], source)
        if head is None or head != tagged:
            say(f"{source} is not release {release}: cloning it again")
            shutil.rmtree(source)
    if not source.exists():
        partial = work / f"llama.cpp-{release}.part"
        if partial.exists():
            shutil.rmtree(partial)
        try:
            run(["git", "-c", "advice.detachedHead=false", "clone", "--depth", "1", "--branch", release,
                 "--", repo, partial], quote_error=True)
        except SetupError as err:
            raise SetupError(f"cannot fetch llama.cpp from {host_of(repo)}: {err}; --llama-cpp-repo "
                             "(or OMBRELITH_LLAMA_CPP_REPO) clones another copy") from err
        partial.rename(source)

    build = source / "build"
    run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=OFF",
         "-DLLAMA_CURL=OFF", "-DLLAMA_BUILD_TESTS=OFF", "-DLLAMA_BUILD_EXAMPLES=OFF"])
    run(["cmake", "--build", build, "--target", SERVER_FILE, "--parallel", str(jobs)])
    built = build / "bin" / SERVER_FILE
    if not built.is_file():
        raise SetupError(f"the build made no {built}")

    private_dir(bin_dir)
    fd, temporary = tempfile.mkstemp(prefix=".llama-server.", dir=bin_dir)
    try:
        os.fchmod(fd, 0o700)
        with os.fdopen(fd, "wb") as out, open(built, "rb") as src:
            shutil.copyfileobj(src, out)
        os.replace(temporary, target)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
    say(f"Installed {target}")


# ---- Files of our own ----------------------------------------------------------------------------

def existing(path):
    """The lstat of `path`, or None when nothing is there; a link or anything but a regular file is
    refused, so that nothing here reads, writes or changes the mode of a file elsewhere."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(info.st_mode):
        raise SetupError(f"{path} is a symbolic link; this script keeps its own files there: "
                         "remove the link (or put the file itself in its place) and run again")
    if not stat.S_ISREG(info.st_mode):
        raise SetupError(f"{path} is not a regular file; remove it and run again")
    return info


def open_own(path, flags):
    """Opens `path` without following a link (O_NOFOLLOW) and leaves it owner-only; the descriptor
    is refused unless it is a regular file."""
    try:
        fd = os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o600)
    except OSError as err:
        if err.errno == errno.ELOOP:
            existing(path)  # says what is wrong with it
        raise SetupError(f"cannot open {path}: {err.strerror}") from err
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise SetupError(f"{path} is not a regular file; remove it and run again")
    if info.st_uid == os.geteuid():
        os.fchmod(fd, 0o600)
    return fd


def remove(*paths):
    for path in paths:
        path.unlink(missing_ok=True)


def sha256_of(path):
    digest = hashlib.sha256()
    with os.fdopen(open_own(path, os.O_RDONLY), "rb") as f:
        while chunk := f.read(READ_CHUNK):
            digest.update(chunk)
    return digest.hexdigest()


def check_gguf(path):
    with os.fdopen(open_own(path, os.O_RDONLY), "rb") as f:
        head = f.read(8)
    if len(head) < 8 or head[:4] != GGUF_MAGIC:
        raise SetupError(f"{path.name} is not a GGUF file (it does not start with the GGUF header)")
    (version,) = struct.unpack("<I", head[4:8])
    if version not in GGUF_VERSIONS:
        raise SetupError(f"{path.name} has GGUF version {version}, which llama.cpp does not read")


def read_record(path):
    """The resume record beside a `.part` file, or None when there is none or it cannot be read."""
    if existing(path) is None:
        return None
    try:
        with os.fdopen(open_own(path, os.O_RDONLY), "r", encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def write_record(path, record):
    with os.fdopen(open_own(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), "w", encoding="utf-8") as f:
        json.dump(record, f)


# ---- Asking the model host ---------------------------------------------------------------------

SOURCE_HINT = "--models-url (or OMBRELITH_MODELS_URL) fetches both files from another source"


class Unreachable(SetupError):
    pass


class RecordingRedirects(urllib.request.HTTPRedirectHandler):
    """Follows redirects as urllib does, but keeps a HEAD a HEAD, and keeps the headers of each
    redirect and the address asked last: the model host announces a file's size and digest on its
    redirect to the download server."""

    def __init__(self, url):
        super().__init__()
        self.hops = []
        self.url = url

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        new = super().redirect_request(req, fp, code, msg, headers, newurl)
        if new is not None:
            new.method = req.get_method()
            self.hops.append(headers)
            self.url = newurl
        return new


def host_of(url):
    return urllib.parse.urlsplit(url).netloc or url


def ask(url, name, method="GET", headers=None):
    """Sends one request and follows its redirects. Returns the last answer (an error status is an
    answer too) and the headers of every answer on the way, the last one included."""
    redirects = RecordingRedirects(url)
    opener = urllib.request.build_opener(redirects)
    request = urllib.request.Request(url, method=method, headers={"User-Agent": USER_AGENT, **(headers or {})})
    try:
        response = opener.open(request, timeout=NETWORK_TIMEOUT)
    except urllib.error.HTTPError as err:
        response = err
    except (urllib.error.URLError, OSError, http.client.HTTPException) as err:
        reason = getattr(err, "reason", err)
        raise Unreachable(f"{name}: cannot reach {host_of(redirects.url)}: {reason!s}; {SOURCE_HINT}") from err
    return response, [*redirects.hops, response.headers], host_of(redirects.url)


def status_text(code):
    """The status with its standard phrase; the server's own reason text is not repeated."""
    try:
        return f"{code} {http.HTTPStatus(code).phrase}"
    except ValueError:
        return f"{code} <unknown status code>"


def refused(name, code, host):
    return SetupError(f"{name}: the server answered {status_text(code)} ({host}); {SOURCE_HINT}")


def announced_sha256(answers):
    """The file's SHA-256 when the host announces one: the model host gives large files their
    digest as entity tag, on the redirect (X-Linked-Etag) or the answer itself (ETag)."""
    for header in ("X-Linked-Etag", "ETag"):
        for headers in answers:
            tag = (headers.get(header) or "").strip().removeprefix("W/").strip('"').lower()
            if re.fullmatch(r"[0-9a-f]{64}", tag):
                return tag
    return None


def announced_size(answers):
    """The file's size as the host's redirect announces it (X-Linked-Size), or None."""
    for headers in answers:
        size = (headers.get("X-Linked-Size") or "").strip()
        if size.isdigit():
            return int(size)
    return None


def validator(headers):
    """What a later range request can name in If-Range to get the rest of this very file: a strong
    entity tag, else the modification time, else None."""
    tag = (headers.get("ETag") or "").strip()
    if tag.startswith('"'):
        return tag
    return headers.get("Last-Modified")


def total_size(response, offset):
    """The whole file's size as the answer announces it, or None."""
    if response.status == 206:
        content_range = response.headers.get("Content-Range", "")
        if content_range.startswith("bytes ") and "/" in content_range:
            span, _, whole = content_range[6:].partition("/")
            start = span.partition("-")[0]
            if not start.isdigit() or int(start) != offset:
                raise SetupError(f"the server resumed at {content_range!r}, not at byte {offset}")
            return int(whole) if whole.isdigit() else None
        raise SetupError("the server resumed without saying where")
    length = response.headers.get("Content-Length")
    return int(length) if length and length.isdigit() else None


def file_size(response, answers, offset):
    """The whole file's size: as the host announces it beside the file, else as the answer does."""
    size = total_size(response, offset)
    announced = announced_size(answers)
    return size if announced is None else announced


def show_progress(name, done, total, last):
    now = time.monotonic()
    if now - last < 1.0 and (total is None or done < total):
        return last
    mib = done / (1 << 20)
    if total:
        say(f"{name}: {mib:.1f} of {total / (1 << 20):.1f} MiB ({100 * done // total}%)")
    else:
        say(f"{name}: {mib:.1f} MiB")
    return now


# ---- Model files -------------------------------------------------------------------------------

class Download:
    """One model file on its way: `<name>.part` holds the bytes so far and `<name>.part.json` the
    address and the validator of the answer they came from, so that a later run asks for the rest
    only on the condition that the server still has that very file (If-Range)."""

    def __init__(self, url, target):
        self.url = url
        self.target = target
        self.name = target.name
        self.partial = target.with_name(target.name + ".part")
        self.record = target.with_name(target.name + ".part.json")

    def run(self):
        if urllib.parse.urlsplit(self.url).scheme not in ("http", "https"):
            raise SetupError(f"{self.name}: only http and https addresses are fetched")
        part = existing(self.partial)
        offset = part.st_size if part else 0
        saved = read_record(self.record) if offset else None
        headers = {}
        if offset and saved and saved.get("url") == self.url and saved.get("validator"):
            headers = {"Range": f"bytes={offset}-", "If-Range": saved["validator"]}
            say(f"{self.name}: resuming at {offset / (1 << 20):.1f} MiB")
        else:
            if offset:
                say(f"{self.name}: nothing tells whether the saved part is of the same file; starting over")
                offset = 0
                saved = None
            say(f"{self.name}: downloading")
        response, answers, host = ask(self.url, self.name, headers=headers)
        with response:
            digest = announced_sha256(answers) or (saved.get("sha256") if offset else None)
            if response.status == 416 and offset:
                # Nothing left to send: the part is whole when it has the size the server names.
                whole = response.headers.get("Content-Range", "").rpartition("/")[2]
                if whole.isdigit() and int(whole) == offset:
                    return self.finish(offset, offset, digest)
                remove(self.partial, self.record)
                raise SetupError(f"{self.name}: the saved part does not fit the file any more; run again")
            if response.status not in (200, 206):
                raise refused(self.name, response.status, host)
            if response.status == 200 and offset:
                say(f"{self.name}: the file changed on the server, or it cannot resume; starting over")
                offset = 0
                digest = announced_sha256(answers)
            total = file_size(response, answers, offset)
            if not offset:
                self.start_record(validator(response.headers), digest)
            done = self.receive(response, offset, total)
        return self.finish(done, total, digest)

    def start_record(self, tag, digest):
        if tag:
            write_record(self.record, {"url": self.url, "validator": tag, "sha256": digest})
        else:
            remove(self.record)

    def resumable(self):
        return existing(self.record) is not None

    def broke_off(self, what):
        """A download that ended early: the part stays only when a later run can have the server
        confirm that the rest belongs to it."""
        if self.resumable():
            return SetupError(f"{self.name}: {what}; run again to resume")
        remove(self.partial)
        return SetupError(f"{self.name}: {what}; the server names no version of the file to resume "
                          "against, so the part was removed: run again to start over")

    def receive(self, response, offset, total):
        fd = open_own(self.partial, os.O_WRONLY | os.O_CREAT | (os.O_APPEND if offset else os.O_TRUNC))
        done = offset
        last = 0.0
        try:
            with os.fdopen(fd, "ab" if offset else "wb") as out:
                while True:
                    try:
                        chunk = response.read(READ_CHUNK)
                    except (OSError, http.client.HTTPException) as err:
                        raise self.broke_off(f"the download broke off ({err!r})") from err
                    if not chunk:
                        break
                    out.write(chunk)
                    done += len(chunk)
                    if total is not None and done > total:
                        break
                    last = show_progress(self.name, done, total, last)
                out.flush()
                os.fsync(out.fileno())
        except OSError as err:
            raise SetupError(f"{self.name}: cannot write {self.partial}: {err.strerror}") from err
        return done

    def finish(self, done, total, digest):
        """Checks the whole part and gives it its final name; what fails a check is removed."""
        if total is not None and done < total:
            raise self.broke_off(f"the download broke off at {done} of {total} bytes")
        if total is not None and done > total:
            remove(self.partial, self.record)
            raise SetupError(f"{self.name}: the server sent more than the {total} bytes it announced")
        if digest:
            say(f"{self.name}: checking its SHA-256")
            got = sha256_of(self.partial)
            if got != digest:
                remove(self.partial, self.record)
                raise SetupError(f"{self.name}: the download's SHA-256 is {got}, but the host announced "
                                 f"{digest}; it was removed: run again to fetch it anew")
        try:
            check_gguf(self.partial)
        except SetupError:
            remove(self.partial, self.record)
            raise
        os.replace(self.partial, self.target)
        remove(self.record)
        say(f"{self.name}: done ({done} bytes{', SHA-256 checked' if digest else ''})")


def download(url, target):
    Download(url, target).run()


def check_in_place(target):
    try:
        check_gguf(target)
    except SetupError as err:
        raise SetupError(f"{err}; remove {target} and run again") from err


def fetch_model(url, target):
    """Fetches the file unless a file of the size and the digest the host announces is in place.
    One that the host cannot vouch for (unreachable, or announcing neither) is kept, and said so."""
    here = existing(target)
    if here is None:
        return download(url, target)
    try:
        response, answers, host = ask(url, target.name, method="HEAD")
    except Unreachable as err:
        unchecked = str(err).removeprefix(f"{target.name}: ")
    else:
        with response:
            answered = response.status == 200
            # The model host announces size and digest on its redirect already: a download server
            # behind it that answers no HEAD leaves those.
            if not answered:
                answers.pop()
            size = file_size(response, answers, 0) if answered else announced_size(answers)
            digest = announced_sha256(answers)
        if size is not None and here.st_size != size:
            say(f"{target.name}: {here.st_size} bytes here, but the host's file has {size}; fetching it again")
            return download(url, target)
        if digest:
            say(f"{target.name}: checking its SHA-256")
            if sha256_of(target) != digest:
                say(f"{target.name}: its SHA-256 is not the one the host announces; fetching it again")
                return download(url, target)
        if size is not None or digest:
            check_in_place(target)
            say(f"{target.name}: already there (checked against {host_of(url)})")
            return
        unchecked = (f"{host} answered {status_text(response.status)}" if not answered
                     else f"{host} announces neither its size nor its digest")
    check_in_place(target)
    say(f"{target.name}: already there, but not checked against the host ({unchecked})")


# ---- Command line ------------------------------------------------------------------------------

def file_url(base, name, default):
    return f"{base.rstrip('/')}/{urllib.parse.quote(name)}" if base else default


def main(argv=None):
    parser = argparse.ArgumentParser(description="Prepares local_llm/ for the Ombrelith agent.")
    parser.add_argument("--dest", type=Path, default=Path(__file__).resolve().parent / "local_llm",
                        help="the model folder (default: local_llm next to this script)")
    parser.add_argument("--llama-cpp-repo", default=os.environ.get("OMBRELITH_LLAMA_CPP_REPO", LLAMA_CPP_REPO),
                        help="llama.cpp's git repository (env OMBRELITH_LLAMA_CPP_REPO)")
    parser.add_argument("--models-url", default=os.environ.get("OMBRELITH_MODELS_URL", ""),
                        help="one address that serves both model files by name (env OMBRELITH_MODELS_URL)")
    parser.add_argument("--skip-build", action="store_true", help="only fetch the model files")
    parser.add_argument("--rebuild", action="store_true", help="build llama-server even when it is there")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel build jobs")
    args = parser.parse_args(argv)

    os.umask(0o077)
    llm = args.dest.resolve() if args.dest.exists() else args.dest.absolute()
    try:
        private_dir(llm)
        server = llm / "bin" / SERVER_FILE
        if args.skip_build:
            say("Skipping the llama-server build")
        elif server.exists() and not args.rebuild:
            say(f"{server} is already there (--rebuild builds it again)")
        else:
            build_server(llm, args.llama_cpp_repo, LLAMA_CPP_RELEASE, max(1, args.jobs))
        fetch_model(file_url(args.models_url, MODEL_FILE, MODEL_URL), llm / MODEL_FILE)
        fetch_model(file_url(args.models_url, PROJECTOR_FILE, PROJECTOR_URL), llm / PROJECTOR_FILE)
    except (SetupError, OSError) as err:
        print(f"[setup_llm] Error: {err}", file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        print("[setup_llm] Stopped; run again to go on where it stopped.", file=sys.stderr, flush=True)
        return 130
    say(f"Ready: {llm}. Press Start in the agent.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
