#!/usr/bin/env bash
# Runs the root .clang-tidy checks over src/ (or the files given) with clang-tidy 16 against the
# build folder's compile_commands.json. clang 16 names C++23 "c++2b" and reports an older concepts
# feature level than libstdc++ 12's <expected> asks for, although it implements what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-16 || true)
if [[ -z "$tidy" ]]; then
  echo "clang-tidy-16 is needed: apt-get install clang-tidy-16" >&2
  exit 1
fi
[[ -f build/compile_commands.json ]] || cmake -S . -B build >/dev/null
files=("$@")
if ((${#files[@]} == 0)); then mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '^src/shell/tools/'); fi
exec "$tidy" -p build --quiet \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L "${files[@]}"
