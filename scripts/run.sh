#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the agent and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELITH_BUILD_TESTS=OFF -DOMBRELITH_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [[ -x build/src/shell/ombrelith-agent ]]; then
  exec build/src/shell/ombrelith-agent "$@"
fi
echo "Built. The agent's window is not there yet: nothing to start."
