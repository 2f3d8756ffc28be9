#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test: the normal build's whole suite
# (unit, integration, end to end under a private Xvfb display), then the unit and integration tests
# again under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

./scripts/setup-deps.sh --test

# A private X display for the capture and end-to-end tests, stopped when this script ends.
display_pid=""
cleanup() { [[ -n "$display_pid" ]] && kill "$display_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [[ -z "${OMBRELITH_TEST_DISPLAY:-}" ]]; then
  for n in $(seq 90 120); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      display_pid=$!
      export OMBRELITH_TEST_DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${OMBRELITH_TEST_DISPLAY#:} ]] && break; sleep 0.1; done
fi

build() {  # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

# The page's own logic (vitest).
(cd ui && { [[ -d node_modules ]] || npm ci --no-audit --no-fund; } && npm test)

# The test build points the outside hosts at loopback addresses, where the end-to-end tests run
# their fixtures; the agent that scripts/run.sh builds keeps the published ones.
loopback_hosts=(
  -DOMBRELITH_BACKEND_URL=http://127.0.0.1:18201 -DOMBRELITH_BACKEND_PUBLIC_KEY=e2e-publishable-key
  -DOMBRELITH_ATLASSIAN_AUTH_URL=http://127.0.0.1:18202 -DOMBRELITH_ATLASSIAN_API_URL=http://127.0.0.1:18203
  -DOMBRELITH_LINEAR_URL=http://127.0.0.1:18204 -DOMBRELITH_LINEAR_API_URL=http://127.0.0.1:18205
  -DOMBRELITH_GOOGLE_AUTH_URL=http://127.0.0.1:18206/auth -DOMBRELITH_GOOGLE_TOKEN_URL=http://127.0.0.1:18206/token
  -DOMBRELITH_GOOGLE_USERINFO_URL=http://127.0.0.1:18206/userinfo
)
# OMBRELITH_WERROR=ON (set by CI) makes the normal build's warnings errors; the sanitizer build
# keeps them warnings, since g++'s flow warnings under instrumentation are not about our code.
build build "${loopback_hosts[@]}" -DOMBRELITH_WERROR="${OMBRELITH_WERROR:-OFF}"

# The sanitizer build compiles at the lowest priority while the normal suite runs: the suite mostly
# waits (on the agent's capture cycle, on slow fixture answers), and its timing-sensitive tests keep
# the processors first.
sanitize_log=$(mktemp /tmp/ombrelith-sanitize-build-XXXXXX)
(renice -n 19 "$BASHPID" >/dev/null
 build build-sanitize "${loopback_hosts[@]}" -DOMBRELITH_SANITIZE=ON -DOMBRELITH_BUILD_APP=OFF \
   -DOMBRELITH_BUILD_BENCH=OFF) >"$sanitize_log" 2>&1 &
sanitize_pid=$!
suite=0
(cd build && ctest --output-on-failure -j"$jobs") || suite=$?
sanitize=0
wait "$sanitize_pid" || sanitize=$?
if ((sanitize != 0)); then
  cat "$sanitize_log"
  echo "the sanitizer build failed" >&2
fi
rm -f "$sanitize_log"
((suite == 0 && sanitize == 0)) || exit 1

(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" -L 'unit|integration')
