#!/usr/bin/env bash
# Installs the Debian 12 packages the agent builds, runs and tests with.
# Runs apt only when something is missing, so repeated runs are quick.
#   scripts/setup-deps.sh [--test] [--bench] [--fuzz]
#     --test   what the tests need as well (scripts/test.sh)
#     --bench  the benchmarks' peers (bench/setup-peers.sh)
#     --fuzz   clang 16 with its libFuzzer and sanitizer runtimes (scripts/fuzz.sh)
set -euo pipefail

test=0 bench=0 fuzz=0
for option in "$@"; do
  case "$option" in
    --test) test=1 ;;
    --bench) bench=1 ;;
    --fuzz) fuzz=1 ;;
    *) echo "setup-deps.sh: unknown option $option (known: --test, --bench, --fuzz)" >&2; exit 2 ;;
  esac
done

pkgs=(
  build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libx11-dev libxext-dev libxrandr-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libfmt-dev libsqlite3-dev sqlite3 libssl-dev libpng-dev libdeflate-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm fonts-inter fonts-noto-color-emoji fonts-symbola
  xdg-utils
)
# --bench: the benchmarks' peers (Pillow for the capture comparison, valgrind for instruction counts).
if ((bench)); then
  pkgs+=(python3-pil valgrind)
fi
# --fuzz: the libFuzzer targets link clang's fuzzer, address and undefined-behaviour runtimes, which
# come apart from the compiler.
if ((fuzz)); then
  pkgs+=(clang-16 libclang-rt-16-dev)
fi
if ((test)); then
  pkgs+=(xvfb xauth openbox webkit2gtk-driver python3-selenium poppler-utils x11-utils xdotool imagemagick locales
        python3-gi gir1.2-webkit2-4.1 gir1.2-gtk-3.0 curl
        clang-format-14 clang-tidy-16)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node/npm may come from outside Debian's packages; accept them when on PATH
    if [[ "$p" == nodejs ]] && command -v node >/dev/null; then continue; fi
    if [[ "$p" == npm ]] && command -v npm >/dev/null; then continue; fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The case-mapping tests run under a Turkish locale, where naive lower-casing goes wrong.
if ((test)) && ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
