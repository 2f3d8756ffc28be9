#!/usr/bin/env bash
# Installs what the benchmarks compare and count with (not needed by the build or the tests): Pillow,
# the capture pipeline's peer (bench/capture_peers.sh), and valgrind, whose callgrind counts
# instructions repeatably where wall-clock time is noisy. The start-up peer, MiniBrowser, comes with
# libwebkit2gtk-4.1-0, which the agent already needs. Runs apt only when something is missing.
set -euo pipefail

pkgs=(python3-pil valgrind)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
