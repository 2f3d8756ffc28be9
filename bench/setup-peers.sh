#!/usr/bin/env bash
# Installs what the benchmarks compare and count with (not needed by the build or the tests): Pillow,
# the capture pipeline's peer (bench/capture_peers.sh), and valgrind, whose callgrind counts
# instructions repeatably where wall-clock time is noisy. The start-up peer, MiniBrowser, comes with
# libwebkit2gtk-4.1-0, which the agent already needs. The project's own set-up step installs them.
set -euo pipefail
exec "$(dirname "$0")/../scripts/setup-deps.sh" --bench
