#!/usr/bin/env bash
# Installs what fuzzing needs (scripts/setup-deps.sh --fuzz: clang 16 and its fuzzer and sanitizer
# runtimes), builds the libFuzzer targets with clang 16 in build-fuzz and runs each, one after
# another, for the given seconds (default 180) on a copy of its seed corpus, with its token list from
# tests/fuzz/dict/ when there is one, on one worker.
#   scripts/fuzz.sh [seconds] [target...]      targets: call json env_file analysis agent_config
#                                                       request_head listener_loop
# Inputs a run adds are kept in build-fuzz/corpus/<target>/ (reused by the next run). An input that
# crashes or breaks an invariant is written to build-fuzz/findings/<target>/, the run's output to
# build-fuzz/findings/<target>.log, and the script ends with a failure after the remaining targets.
# Replay one with build-fuzz/tests/fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-180}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(call json env_file analysis agent_config request_head listener_loop)

./scripts/setup-deps.sh --fuzz

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELITH_BUILD_FUZZ=ON \
  -DOMBRELITH_BUILD_APP=OFF -DOMBRELITH_BUILD_BENCH=OFF -DOMBRELITH_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

failed=()
for target in "${targets[@]}"; do
  corpus=$root/build-fuzz/corpus/$target
  findings=$root/build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  cp -n "$root/tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1)
  dict=$root/tests/fuzz/dict/$target.dict
  [[ -f $dict ]] && options+=(-dict="$dict")
  echo "== fuzz_$target for ${seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1 "$root/build-fuzz/tests/fuzz/fuzz_$target" "$corpus" "${options[@]}" \
       >"$findings.log" 2>&1; then
    failed+=("$target")
    echo "   found something: $(ls "$findings")"
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+[[:space:]]+DONE' "$findings.log" | sed 's/^/   /' || true
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "findings in: ${failed[*]} (see build-fuzz/findings/)"
  exit 1
fi
