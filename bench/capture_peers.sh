#!/usr/bin/env bash
# The capture pipeline against Pillow, on the same frames, in the same run (a benchmark, not a test).
#
#   bench/capture_peers.sh [build folder] [Pillow runs]
#
# Installs the peers first (bench/setup-peers.sh), starts a private 1920x1080 Xvfb, and for each of
# capture_bench's frames (busy, desktop): shows it full-screen, times Pillow's grab, Lanczos resize,
# PNG and base64 on it (bench/pillow_capture.py), then capture_bench's capture and whole-pipeline
# stages on the same shown frame. Both run pinned to one core (taskset -c 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
runs=${2:-30}
bench="$build/bench/capture_bench"
[[ -x "$bench" ]] || { echo "no $bench (build it first)" >&2; exit 1; }
bench/setup-peers.sh

xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 140 170); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    display=":$n"
    break
  fi
done
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done

for frame in busy desktop; do
  echo "== frame: $frame"
  coproc SHOW { DISPLAY="$display" exec "$bench" --show-frame="$frame"; }
  read -r _ <&"${SHOW[0]}"  # "shown busy"
  taskset -c 1 /usr/bin/python3 bench/pillow_capture.py "$display" "$runs"
  fd=${SHOW[1]}
  exec {fd}>&-  # standard input closes: the frame goes away
  wait "$SHOW_PID" || true
  DISPLAY="$display" OMBRELITH_BENCH_FRAME="$frame" taskset -c 1 "$bench" \
    --benchmark_filter="^(capture_first_monitor|whole_capture_screen|png_encode_960x540/$frame/capture_settings|whole_without_capture/$frame)" 2>/dev/null |
    grep -E "median|^Run|png_bytes" | grep -v -E "_mean|_stddev|_cv" || true
done
