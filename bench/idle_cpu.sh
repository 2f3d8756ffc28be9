#!/usr/bin/env bash
# Idle CPU of the agent's window against the bare engine's, side by side (measured, not a test).
#
#   bench/idle_cpu.sh [agent executable] [seconds] [rounds]
#
# Each round starts the agent and WebKitGTK's MiniBrowser together, alternating which goes first,
# each under the same conditions: a fresh HOME, a private Xvfb, and a network namespace of its own
# with loopback up and the same static file server answering in it (the browser's page, with the
# stand-in bridge of bench/peer_page.sh, comes from it; beside the agent it sits idle). Both settle
# on the sign-in screen with the 30 s status poll running. SETTLE seconds after the start (20 unless
# set), the CPU time (user + system) and minor page faults of each program's main, web and network
# processes are read, and again `seconds` later (300 unless given): both are measured over the same
# window. Prints one line per program and round, in ms of CPU per minute / faults per minute, then
# the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
agent=$(realpath "${1:-build/src/shell/ombrelith-agent}")
seconds=${2:-300}
rounds=${3:-1}
settle=${SETTLE:-20}
[[ -x "$agent" ]] || { echo "no agent executable at $agent (build it first)" >&2; exit 1; }
dist="$(dirname "$agent")/page/dist"
source bench/peer_page.sh
[[ -x "$minibrowser" && -f "$dist/index.html" ]] || { echo "MiniBrowser or $dist/index.html missing" >&2; exit 1; }

cleanup_pids=()
cleanup() { ((${#cleanup_pids[@]})) && kill "${cleanup_pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT

# start_xvfb: a private display, its number left in $display. Run in this shell, not in a command
# substitution, so that the server's pid reaches cleanup_pids and the server ends with the bench.
start_xvfb() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$fd_file" 2>/dev/null &
  cleanup_pids+=($!)
  for _ in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.05; done
  display=$(cat "$fd_file")
  rm -f "$fd_file"
}

# start WHO WORLD DISPLAY: the program in its own world; prints the pid of the program itself.
start() {
  local who=$1 world=$2 display=$3
  mkdir -p "$world/home" "$world/runtime" "$world/site" "$world/work"
  chmod 700 "$world/runtime"
  if [[ $who == minibrowser ]]; then
    peer_site "$dist" "$world/site"
    set -- "$minibrowser" "http://127.0.0.1:8000/index.html"
  else
    set -- "$agent"
  fi
  (cd "$world/work" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
      HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime" DISPLAY=":$display" NO_AT_BRIDGE=1 \
      WEBKIT_DISABLE_DMABUF_RENDERER=1 unshare -n sh -c '
        ip link set lo up || exit 1
        (cd "$1" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 8000 >/dev/null 2>&1) &
        for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8000/ && break; sleep 0.05; done
        shift
        exec "$@"' sh "$world/site" "$@" >"$world/log" 2>&1) &
  echo $!
}

# The program's main process and its WebKit web and network processes, in that order.
processes() { echo "$1 $(engine_processes "$1")"; }
# CPU ticks (utime + stime) and minor page faults of a process.
cpu_faults() { awk '{sub(/^.*\) /, ""); print $12 + $13, $8}' "/proc/$1/stat" 2>/dev/null || echo "0 0"; }

rows=$(mktemp /tmp/ombrelith-idle-rows-XXXXXX)
hz=$(getconf CLK_TCK)
for round in $(seq "$rounds"); do
  declare -A pid=() procs=() before=()
  worlds=()
  # Alternating order: the agent starts first in odd rounds, the bare engine in even ones (the one
  # started first often measured higher in runs of several programs side by side).
  if ((round % 2)); then order=(agent minibrowser); else order=(minibrowser agent); fi
  for who in "${order[@]}"; do
    world=$(mktemp -d /tmp/ombrelith-idle-XXXXXX)
    worlds+=("$world")
    start_xvfb
    pid[$who]=$(start "$who" "$world" "$display")
    cleanup_pids+=("${pid[$who]}")
  done
  sleep "$settle"
  for who in agent minibrowser; do
    procs[$who]=$(processes "${pid[$who]}")
    for p in ${procs[$who]}; do before[$p]=$(cpu_faults "$p"); done
  done
  sleep "$seconds"
  for who in agent minibrowser; do
    line="$who"
    for p in ${procs[$who]}; do
      line="$line $(awk -v b="${before[$p]}" -v a="$(cpu_faults "$p")" -v hz="$hz" -v s="$seconds" 'BEGIN {
        split(b, x, " "); split(a, y, " ");
        printf "%.0f %.0f", (y[1] - x[1]) * 1000 / hz * 60 / s, (y[2] - x[2]) * 60 / s }')"
    done
    echo "$line" >>"$rows"
    read -r _ m mf w wf n nf <<<"$line"
    printf "%-11s round %-2s main %4s ms / %4s faults | web %4s / %4s | network %4s / %4s | all %4s ms\n" \
      "$who" "$round" "$m" "$mf" "$w" "$wf" "$n" "$nf" "$((m + w + n))"
  done
  # The program's children (its web engine processes and the file server) first, then the program.
  for who in agent minibrowser; do
    pkill -P "${pid[$who]}" 2>/dev/null || true
    kill "${pid[$who]}" 2>/dev/null || true
  done
  sleep 1
  rm -rf "${worlds[@]}"
  unset pid procs before
done

echo "medians per minute over ${seconds} s: CPU ms / minor faults of main, web, network, and all three's CPU ms"
for who in agent minibrowser; do
  line="$who"
  for col in 2 3 4 5 6 7 8; do
    line="$line $(awk -v w="$who" -v c="$col" '$1 == w {print (c == 8 ? $2 + $4 + $6 : $c)}' "$rows" | sort -n |
        awk '{a[NR] = $1} END {print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')"
  done
  echo "$line"
done
rm -f "$rows"
