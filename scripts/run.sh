#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the agent and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
# A build folder of its own: the test build points the outside hosts at loopback fixtures.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELITH_BUILD_TESTS=OFF -DOMBRELITH_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Built. No graphical session (DISPLAY or WAYLAND_DISPLAY) to open the window on." >&2
  exit 1
fi
# The agent finds its model server (local_llm/) and .env.local from the working folder upwards.
exec build-run/src/shell/ombrelith-agent "$@"
