#!/usr/bin/env bash
# The capture pipeline against Pillow, on the same frames, interleaved (a benchmark, not a test).
#
#   bench/capture_peers.sh [build folder] [samples per frame] [gap ms]
#
# Installs the peers first (bench/setup-peers.sh), starts a private 1920x1080 Xvfb, and for each of
# capture_bench's frames (busy, desktop) shows it full-screen and takes the samples: each one a
# fresh process of each program (capture_bench --sample, bench/pillow_capture.py), alternating
# which runs first (ABBA). Each process does one untimed round, as the application's earlier
# captures would, waits the gap, then times one round: grab, Lanczos-3 to 960x540, RGBA PNG, the
# scratch file, base64. Both run on the same cores (taskset -c $CPU, core 1 unless set). Prints per
# stage the median and the spread (quartiles, min..max) in milliseconds, the PNG bytes and the
# timed round's page faults, and Pillow's median over the agent's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
samples=${2:-15}
gap=${3:-1000}
cpu=${CPU:-1}
bench="$build/bench/capture_bench"
[[ -x "$bench" ]] || { echo "no $bench (build it first)" >&2; exit 1; }
bench/setup-peers.sh

xvfb_pid=""
results=$(mktemp)
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$results"
}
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

agent() { DISPLAY="$display" taskset -c "$cpu" "$bench" --sample="$gap"; }
pillow() { taskset -c "$cpu" /usr/bin/python3 bench/pillow_capture.py "$display" "$gap"; }

for frame in busy desktop; do
  coproc SHOW { DISPLAY="$display" exec "$bench" --show-frame="$frame"; }
  read -r _ <&"${SHOW[0]}"  # "shown busy"
  for i in $(seq "$samples"); do
    if ((i % 2)); then agent; pillow; else pillow; agent; fi | sed "s/^/$frame /" >>"$results"
  done
  fd=${SHOW[1]}
  exec {fd}>&-  # standard input closes: the frame goes away
  wait "$SHOW_PID" || true
done

python3 - "$results" "$samples" "$gap" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"{sys.argv[2]} samples per frame and program, interleaved, a fresh process each, {sys.argv[3]} ms gap")
print("median [q1-q3] (min-max); milliseconds, except png_bytes and page_faults (of the timed round)")
print(f"{'frame':<8}{'stage':<12}{'agent':>38}{'pillow':>38}{'pillow/agent':>14}")
def summary(v):
    q = statistics.quantiles(v, n=4) if len(v) > 1 else [v[0]] * 3
    f = (lambda x: f"{x:.0f}") if max(v) >= 1000 or all(x == int(x) for x in v) else (lambda x: f"{x:.2f}")
    return f"{f(statistics.median(v))} [{f(q[0])}-{f(q[2])}] ({f(min(v))}-{f(max(v))})"
for frame in ("busy", "desktop"):
    values = {}
    for r in rows:
        if r[0] != frame: continue
        for k, v in zip(r[2::2], map(float, r[3::2])): values.setdefault((r[1], k), []).append(v)
    for stage in ("whole", "grab", "scale", "png", "base64", "png_bytes", "page_faults"):
        a, p = values[("agent", stage)], values[("pillow", stage)]
        ratio = f"{statistics.median(p) / statistics.median(a):.2f}x" if statistics.median(a) > 0 else "-"
        print(f"{frame:<8}{stage:<12}{summary(a):>38}{summary(p):>38}{ratio:>14}")
PY
