#!/usr/bin/env bash
# Fails when a C++ file under src/, tests/ or bench/ is not in the house style (.clang-format);
# `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$fmt" ]]; then
  echo "clang-format is needed: apt-get install clang-format-14" >&2
  exit 1
fi
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
if [[ "${1:-}" == "--fix" ]]; then
  exec "$fmt" -i "${files[@]}"
fi
exec "$fmt" --dry-run --Werror "${files[@]}"
