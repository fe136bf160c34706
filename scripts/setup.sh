#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a fresh Debian machine.
# Safe to run again: apt is only asked when a package is missing, npm ci only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format pkg-config
  libboost1.81-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev binutils-mingw-w64-x86-64
  mosquitto chromium
  xvfb x11-xserver-utils x11-utils xdotool openbox fonts-wqy-microhei
  nginx wrk
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

command -v node >/dev/null && command -v npm >/dev/null || { echo "setup: Node.js 20 with npm is required" >&2; exit 1; }
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund
fi
