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
# $OMBRELITH_TEST_DISPLAY, else a private Xvfb that this script starts. Both programs start under the
# same conditions (run_one): a network namespace of their own with loopback up and the same static
# file server already answering in it, the clock read inside the namespace just before exec.
#
# The peer, in the same runs: WebKitGTK's MiniBrowser (shipped with libwebkit2gtk-4.1-0) opening the
# agent's own built page (the build folder's page/dist) from that server, with the same probe in the
# page reporting its first frame by a request the server logs, and a stand-in for the bridge
# (bench/peer_page.sh).
# Agent and browser alternate which goes first from run to run; the medians close the table.
#
# IDLE_SECONDS=N (0 unless set): after each memory reading, also the CPU time and minor page faults
# of the three processes over N idle seconds, per minute.
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/src/shell/ombrelith-agent}
runs=${2:-5}
[[ -x "$agent" ]] || { echo "no agent executable at $agent (build it first)" >&2; exit 1; }
agent=$(realpath "$agent")
dist="$(dirname "$agent")/page/dist"
source bench/peer_page.sh
[[ -x "$minibrowser" && -f "$dist/index.html" ]] || minibrowser=""
[[ -n "$minibrowser" ]] || echo "MiniBrowser or $dist/index.html missing: the agent alone" >&2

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

# The probe the agent's start-up trace injects, here reporting by a request to the serving folder.
probe='<script>addEventListener("load",()=>{requestAnimationFrame(()=>requestAnimationFrame(()=>{fetch("/__first_frame?t="+(performance.timeOrigin+performance.now()))}))},{once:true});</script>'

dirty() { awk '/^Private_Dirty:/ {d=$2} END {print d+0}' "/proc/$1/smaps_rollup"; }
record_dirty() {  # record_dirty WHO MAIN_PID WEB_PID NET_PID: private dirty memory alone, for the medians
  local a w n
  a=$(dirty "$2")
  w=$([[ -n "$3" ]] && dirty "$3" || echo 0)
  n=$([[ -n "$4" ]] && dirty "$4" || echo 0)
  echo "$1-dirty 0 $a $w $n $((a + w + n))" >>"$rows"
}

children_mem() {  # children_mem PID -> "web_rss web_priv net_rss net_priv web_pid net_pid"
  local web net
  read -r web net < <(engine_processes "$1")
  [[ $web == 0 ]] && web=""
  [[ $net == 0 ]] && net=""
  echo "$([[ -n "$web" ]] && mem "$web" || echo "0 0") $([[ -n "$net" ]] && mem "$net" || echo "0 0") $web $net"
}

rows=$(mktemp /tmp/ombrelith-bench-rows-XXXXXX)
row() {  # row WHO RUN PAINT A_RSS A_PRIV W_RSS W_PRIV N_RSS N_PRIV
  printf "%-11s %-3s %10s | %9s / %-10s | %9s / %-10s | %9s / %-10s | %8s\n" "$1" "$2" "${3:-none}" \
    "$(mib "$4")" "$(mib "$5")" "$(mib "$6")" "$(mib "$7")" "$(mib "$8")" "$(mib "$9")" "$(mib $(($5 + $7 + $9)))"
  echo "$1 ${3:-0} $5 $7 $9 $(($5 + $7 + $9))" >>"$rows"
}

printf "%-11s %-3s %10s | %-22s | %-22s | %-22s | %s\n" who run "paint (ms)" "main rss/private MiB" \
  "web rss/private MiB" "network rss/private MiB" "private sum"
# One run of one program, both under the same conditions: a fresh HOME, a private network namespace
# with loopback up and a static file server on 127.0.0.1:8000 started and answering before the clock
# starts (the browser's page comes from it; beside the agent it sits idle), the clock read inside
# the namespace just before exec, memory read 3 s after the first frame.
run_one() {  # run_one agent|minibrowser RUN
  local who=$1 run=$2 world log start_ns paint_ms pid web net server
  world=$(mktemp -d /tmp/ombrelith-bench-XXXXXX)
  mkdir -p "$world/home" "$world/work" "$world/runtime" "$world/site"
  chmod 700 "$world/runtime"
  if [[ $who == minibrowser ]]; then
    peer_site "$dist" "$world/site" "$probe"
    set -- "$minibrowser" "http://127.0.0.1:8000/index.html"
    log="$world/server.log"
  else
    set -- "$agent"
    log="$world/agent.log"
  fi
  (cd "$world/work" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
      HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime" DISPLAY="$display" NO_AT_BRIDGE=1 \
      WEBKIT_DISABLE_DMABUF_RENDERER=1 OMBRELITH_STARTUP_TRACE=1 unshare -n sh -c '
        ip link set lo up || exit 1
        (cd "$1" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 8000 >"$2" 2>&1) &
        for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8000/ && break; sleep 0.05; done
        date +%s%N >"$3"
        shift 3
        exec "$@"' sh "$world/site" "$world/server.log" "$world/start_ns" "$@" >"$world/agent.log" 2>&1) &
  pid=$!
  for _ in $(seq 400); do
    if [[ $who == minibrowser ]]; then grep -q "__first_frame" "$log" 2>/dev/null && break
    else grep -q "startup page-first-frame" "$log" 2>/dev/null && break; fi
    sleep 0.05
  done
  start_ns=$(cat "$world/start_ns" 2>/dev/null || echo 0)
  if [[ $who == minibrowser ]]; then
    paint_ms=$(sed -n 's/.*__first_frame?t=\([0-9.]*\).*/\1/p' "$log" | head -1 | awk -v s="$start_ns" '{printf "%.0f", $1 - s / 1e6}')
  else
    paint_ms=$(awk -v s="$start_ns" '/startup page-first-frame/ {printf "%.0f", $4 - s / 1e6}' "$log")
  fi
  sleep 3  # let the page settle: the first commands have answered, the page is idle
  read -r a_rss a_priv < <(mem "$pid")
  read -r w_rss w_priv n_rss n_priv web net < <(children_mem "$pid")
  row "$who" "$run" "$paint_ms" "$a_rss" "$a_priv" "$w_rss" "$w_priv" "$n_rss" "$n_priv"
  record_dirty "$who" "$pid" "${web:-}" "${net:-}"
  if ((idle_seconds > 0)); then record_idle "$who" "$pid" "${web:-}" "${net:-}"; fi
  server=$(pgrep -P "$pid" -f http.server || true)
  kill "$pid" ${server:-} 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in ${web:-} ${net:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$world"
}

# CPU time (utime + stime) and minor page faults of a process, from /proc/PID/stat.
cpu_faults() { awk '{sub(/^.*\) /, ""); print $12 + $13, $8}' "/proc/$1/stat" 2>/dev/null || echo "0 0"; }
record_idle() {  # record_idle WHO MAIN_PID WEB_PID NET_PID: CPU ms and page faults per minute, idle
  local who=$1 pids=("$2" "${3:-}" "${4:-}") before=() after=() i hz
  hz=$(getconf CLK_TCK)
  for i in 0 1 2; do before[i]=$([[ -n "${pids[i]}" ]] && cpu_faults "${pids[i]}" || echo "0 0"); done
  sleep "$idle_seconds"
  for i in 0 1 2; do after[i]=$([[ -n "${pids[i]}" ]] && cpu_faults "${pids[i]}" || echo "0 0"); done
  local line="$who-idle"
  for i in 0 1 2; do
    line="$line $(awk -v b="${before[i]}" -v a="${after[i]}" -v hz="$hz" -v s="$idle_seconds" 'BEGIN {
      split(b, x, " "); split(a, y, " ");
      printf "%.0f/%.0f", (y[1] - x[1]) * 1000 / hz * 60 / s, (y[2] - x[2]) * 60 / s }')"
  done
  echo "$line" >>"$idle_rows"
}

idle_seconds=${IDLE_SECONDS:-0}
idle_rows=$(mktemp /tmp/ombrelith-bench-idle-XXXXXX)
for run in $(seq "$runs"); do
  # Alternating order: the agent first in odd runs, the bare engine first in even ones.
  if ((run % 2)) || [[ -z "$minibrowser" ]]; then order=(agent minibrowser); else order=(minibrowser agent); fi
  for who in "${order[@]}"; do
    [[ $who == minibrowser && -z "$minibrowser" ]] && continue
    run_one "$who" "$run"
  done
done

if ((idle_seconds > 0)); then
  echo "idle, per minute over ${idle_seconds} s after the memory reading: CPU ms / minor page faults of main, web, network"
  sort "$idle_rows"
fi
rm -f "$idle_rows"
echo "medians: paint (ms), private MiB of main / web / network / all three (the -dirty rows: Private_Dirty alone)"
for who in agent agent-dirty minibrowser minibrowser-dirty; do
  grep -q "^$who " "$rows" || continue
  line="$who"
  for col in 2 3 4 5 6; do
    v=$(awk -v w="$who" -v c="$col" '$1 == w {print $c}' "$rows" | sort -n |
        awk '{a[NR] = $1} END {m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print m}')
    if [[ $col == 2 ]]; then line="$line $v"; else line="$line $(mib "$v")"; fi
  done
  echo "$line"
done
rm -f "$rows"
