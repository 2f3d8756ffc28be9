#!/usr/bin/env python3
"""Prepares local_llm/ next to this script for the agent's Start button:

  local_llm/bin/llama-server                  built from llama.cpp's source at a pinned release
  local_llm/Qwen3-VL-2B-Instruct-Q3_K_M.gguf  the model
  local_llm/mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf  its vision projector

Needs git, cmake and a C/C++ compiler (scripts/setup-deps.sh installs them) and about 2 GB of disk.
Downloads resume where an earlier run stopped; each file must reach the size the server announced
and start with the GGUF header before it takes its final name. Everything made here is readable
and writable by you only. A run repeats only what is missing.

The sources are the settings below; each can be given another value on the command line or in the
environment (see --help), for a mirror or a local copy.
"""

import argparse
import http
import http.client
import os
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
NETWORK_TIMEOUT = 60  # seconds without progress before a download counts as failed

# -----------------------------------------------------------------------------------------------


class SetupError(Exception):
    pass


def say(text):
    print(f"[setup_llm] {text}", flush=True)


def private_dir(path):
    """Makes `path` (and its parents) if missing and leaves it owner-only; refuses a link."""
    path.mkdir(mode=0o700, parents=True, exist_ok=True)
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        raise SetupError(f"{path} is not a folder")
    if info.st_uid != os.geteuid():
        raise SetupError(f"{path} belongs to another user")
    os.chmod(path, 0o700)


def run(args, cwd=None):
    say("$ " + " ".join(str(a) for a in args))
    try:
        subprocess.run([str(a) for a in args], cwd=cwd, check=True, stdin=subprocess.DEVNULL)
    except FileNotFoundError as err:
        raise SetupError(f"{args[0]} was not found: install it (scripts/setup-deps.sh) and run again") from err
    except subprocess.CalledProcessError as err:
        raise SetupError(f"{args[0]} failed with exit code {err.returncode}") from err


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
        run(["git", "-c", "advice.detachedHead=false", "clone", "--depth", "1", "--branch", release,
             "--", repo, partial])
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
        with os.fdopen(fd, "wb") as out, open(built, "rb") as src:
            shutil.copyfileobj(src, out)
        os.chmod(temporary, 0o700)
        os.replace(temporary, target)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
    say(f"Installed {target}")


# ---- Model files -------------------------------------------------------------------------------

def check_gguf(path):
    with open(path, "rb") as f:
        head = f.read(8)
    if len(head) < 8 or head[:4] != GGUF_MAGIC:
        raise SetupError(f"{path.name} is not a GGUF file (it does not start with the GGUF header)")
    (version,) = struct.unpack("<I", head[4:8])
    if version not in GGUF_VERSIONS:
        raise SetupError(f"{path.name} has GGUF version {version}, which llama.cpp does not read")


def status_text(code):
    """The status with its standard phrase; the server's own reason text is not repeated."""
    try:
        return f"{code} {http.HTTPStatus(code).phrase}"
    except ValueError:
        return f"{code} <unknown status code>"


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


def download(url, target):
    """Fetches `url` into `target`, resuming a `.part` file left by an earlier run."""
    scheme = urllib.parse.urlsplit(url).scheme
    if scheme not in ("http", "https"):
        raise SetupError(f"{target.name}: only http and https addresses are fetched")
    partial = target.with_name(target.name + ".part")
    offset = partial.stat().st_size if partial.exists() else 0
    request = urllib.request.Request(url, headers={"User-Agent": "ombrelith-setup-llm"})
    if offset:
        request.add_header("Range", f"bytes={offset}-")
        say(f"{target.name}: resuming at {offset / (1 << 20):.1f} MiB")
    else:
        say(f"{target.name}: downloading")
    try:
        response = urllib.request.urlopen(request, timeout=NETWORK_TIMEOUT)
    except urllib.error.HTTPError as err:
        if err.code == 416 and offset:
            # Nothing left to send: the part is whole when it has the size the server names.
            whole = err.headers.get("Content-Range", "").rpartition("/")[2]
            if whole.isdigit() and int(whole) == offset:
                return finish(partial, target, offset, offset)
            partial.unlink()
            raise SetupError(f"{target.name}: the saved part does not fit the file any more; run again") from err
        raise SetupError(f"{target.name}: the server answered {status_text(err.code)}") from err
    except (urllib.error.URLError, OSError, http.client.HTTPException) as err:
        raise SetupError(f"{target.name}: {getattr(err, 'reason', err)!s}") from err

    with response:
        if response.status == 200 and offset:
            say(f"{target.name}: the server cannot resume; starting over")
            offset = 0
        elif response.status not in (200, 206):
            raise SetupError(f"{target.name}: the server answered {status_text(response.status)}")
        total = total_size(response, offset)
        flags = os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | (os.O_APPEND if offset else os.O_TRUNC)
        fd = os.open(partial, flags, 0o600)
        os.fchmod(fd, 0o600)
        done = offset
        last = 0.0
        try:
            with os.fdopen(fd, "ab" if offset else "wb") as out:
                while True:
                    try:
                        chunk = response.read(READ_CHUNK)
                    except (OSError, http.client.HTTPException) as err:
                        raise SetupError(f"{target.name}: the download broke off ({err!r}); run again to resume") from err
                    if not chunk:
                        break
                    out.write(chunk)
                    done += len(chunk)
                    if total is not None and done > total:
                        break
                    last = show_progress(target.name, done, total, last)
        except OSError as err:
            raise SetupError(f"{target.name}: cannot write {partial}: {err.strerror}") from err
    return finish(partial, target, done, total)


def finish(partial, target, done, total):
    if total is not None and done < total:
        raise SetupError(f"{target.name}: the download broke off at {done} of {total} bytes; run again to resume")
    if total is not None and done > total:
        partial.unlink()
        raise SetupError(f"{target.name}: the server sent more than the {total} bytes it announced")
    try:
        check_gguf(partial)
    except SetupError:
        partial.unlink()
        raise
    os.chmod(partial, 0o600)
    os.replace(partial, target)
    say(f"{target.name}: done ({done} bytes)")


def fetch_model(url, target):
    if target.exists():
        try:
            check_gguf(target)
        except SetupError as err:
            raise SetupError(f"{err}; remove {target} and run again") from err
        os.chmod(target, 0o600)
        say(f"{target.name}: already there")
        return
    download(url, target)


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
    except SetupError as err:
        print(f"[setup_llm] Error: {err}", file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        print("[setup_llm] Stopped; run again to go on where it stopped.", file=sys.stderr, flush=True)
        return 130
    say(f"Ready: {llm}. Press Start in the agent.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
