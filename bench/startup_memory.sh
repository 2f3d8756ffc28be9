#!/usr/bin/env bash
# Start-up time and memory of the agent's window, measured (not a test).
#
#   bench/startup_memory.sh [agent executable] [runs]
#
# Start-up: the time from just before exec to the page's first painted frame. The agent, started
# with OMBRELITH_STARTUP_TRACE=1, prints wall-clock marks; the last, "page-first-frame", is taken by
# a probe in the page on the second animation frame after the load event (the first frame has been
# produced by then), on the page's own clock (performance.timeOrigin + now()).
# Memory: /proc/PID/smaps_rollup of the agent and of its WebKit web and network processes, 3 s after
# the first frame with the page idle (signed out, nothing running): Rss, and private memory as
# Private_Clean + Private_Dirty.
#
# Each run starts with a fresh HOME (no stored page data), on the display in $DISPLAY, else
# $OMBRELITH_TEST_DISPLAY, else a private Xvfb that this script starts.
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/src/shell/ombrelith-agent}
runs=${2:-5}
[[ -x "$agent" ]] || { echo "no agent executable at $agent (build it first)" >&2; exit 1; }
agent=$(realpath "$agent")

xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
display=${DISPLAY:-${OMBRELITH_TEST_DISPLAY:-}}
if [[ -z "$display" ]]; then
  for n in $(seq 140 170); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      display=":$n"
      break
    fi
  done
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
fi

mem() {  # mem PID -> "rss_kib private_kib"
  awk '/^Rss:/ {r=$2} /^Private_Clean:/ {p+=$2} /^Private_Dirty:/ {p+=$2} END {print r+0, p+0}' "/proc/$1/smaps_rollup"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

printf "%-4s %10s | %-22s | %-22s | %-22s\n" run "paint (ms)" "agent rss/private MiB" "web rss/private MiB" "network rss/private MiB"
for run in $(seq "$runs"); do
  world=$(mktemp -d /tmp/ombrelith-bench-XXXXXX)
  mkdir -p "$world/home" "$world/work" "$world/runtime"
  chmod 700 "$world/runtime"
  log="$world/agent.log"
  start_ns=$(date +%s%N)
  (cd "$world/work" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
      HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime" DISPLAY="$display" NO_AT_BRIDGE=1 \
      OMBRELITH_STARTUP_TRACE=1 "$agent" >"$log" 2>&1) &
  pid=$!
  for _ in $(seq 300); do grep -q "startup page-first-frame" "$log" 2>/dev/null && break; sleep 0.05; done
  paint_ms=$(awk -v s="$start_ns" '/startup page-first-frame/ {printf "%.0f", $4 - s / 1e6}' "$log")
  sleep 3  # let the page settle: the first commands have answered, the page is idle
  web="" net=""
  for child in $(pgrep -P "$pid" || true); do
    case "$(basename "$(readlink "/proc/$child/exe")")" in
      WebKitWebProcess) web=$child ;;
      WebKitNetworkProcess) net=$child ;;
    esac
  done
  read -r a_rss a_priv < <(mem "$pid")
  read -r w_rss w_priv < <([[ -n "$web" ]] && mem "$web" || echo "0 0")
  read -r n_rss n_priv < <([[ -n "$net" ]] && mem "$net" || echo "0 0")
  printf "%-4s %10s | %9s / %-10s | %9s / %-10s | %9s / %-10s\n" "$run" "${paint_ms:-none}" \
    "$(mib "$a_rss")" "$(mib "$a_priv")" "$(mib "$w_rss")" "$(mib "$w_priv")" "$(mib "$n_rss")" "$(mib "$n_priv")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in $web $net; do kill "$p" 2>/dev/null || true; done
  rm -rf "$world"
done
