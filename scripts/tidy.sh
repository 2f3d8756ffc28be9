#!/usr/bin/env bash
# Runs the root .clang-tidy checks with clang-tidy 16 against the build folder's
# compile_commands.json: over src/ by default, over the files given, or with --changed over the
# C++ sources the last commit changed (against its first parent). clang 16 names C++23 "c++2b" and
# reports an older concepts feature level than libstdc++ 12's <expected> asks for, although it
# implements what it needs. Findings fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-16 || true)
if [[ -z "$tidy" ]]; then
  echo "clang-tidy-16 is needed: apt-get install clang-tidy-16" >&2
  exit 1
fi
[[ -f build/compile_commands.json ]] || cmake -S . -B build >/dev/null
files=()
if [[ "${1:-}" == "--changed" ]]; then
  if git rev-parse -q --verify HEAD^1 >/dev/null; then
    mapfile -t files < <(git diff --name-only --diff-filter=d HEAD^1 HEAD -- 'src/*.cpp' | grep -v '^src/shell/tools/' || true)
  fi
  if ((${#files[@]} == 0)); then echo "tidy: no changed C++ sources"; exit 0; fi
elif (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '^src/shell/tools/')
fi
# One clang-tidy per file, as many at once as there are processors.
printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -I{} "$tidy" -p build --quiet --warnings-as-errors='*' \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L {}
