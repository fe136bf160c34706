#!/usr/bin/env bash
# Installs what this machine needs on a fresh Debian system.
#   scripts/setup.sh          building and running the program (./run.sh)
#   scripts/setup.sh --tests  that, and the test and benchmark tools as well (./test.sh)
# Safe to run again: apt is only asked when a package is missing, npm ci only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler and build tools, the libraries the server and the shell link, and the pages' fonts: the
# face of the Chinese texts, and Noto Sans Mono, which fontconfig gives for monospace, the last of the
# terminal's font names and the only one that finds a face on Debian. Without it the terminal draws in
# DejaVu Sans Mono, whose underscore and bar reach a pixel below its line box at 14 px, past the bottom
# of the terminal's rows, which clip them (Liberation Mono, which the terminal's "courier" finds where
# it is installed, loses the top of É the same way).
packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-wqy-microhei fonts-noto-mono
)
case "${1:-}" in
  --tests)
    packages+=(
      # C++ unit tests, the sanitizer and fuzz build, and the formatter
      libgtest-dev clang libclang-rt-14-dev clang-format
      # the broker and the browser of the page suites
      mosquitto chromium
      # the window suites: a private X server, its DPI setting, key presses, and the X client the
      # tests drive the window with; a window manager that frames it, and a compositing one under which
      # GTK draws the decorations itself (with the session bus and settings daemon it needs)
      xvfb x11-xserver-utils x11-utils xdotool libx11-dev openbox xfwm4 xfconf dbus-daemon
      # the Windows resource test
      binutils-mingw-w64-x86-64
      # the server benchmark's reference server and load generator
      nginx wrk
    )
    ;;
  "") ;;
  *)
    echo "usage: scripts/setup.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pages' libraries are npm dependencies, staged into the served tree; the test tools are npm
# development dependencies (playwright-core drives Debian's Chromium and downloads no browser of its own).
command -v node >/dev/null && command -v npm >/dev/null || { echo "setup: Node.js 20 with npm is required" >&2; exit 1; }
npm_args=(--no-audit --no-fund)
[[ ${1:-} == --tests ]] || npm_args+=(--omit=dev)
stamp=node_modules/.package-lock.json
dev_missing() {
  node -e 'const {devDependencies} = require("./package.json");
    process.exit(Object.keys(devDependencies).some((n) => !require("fs").existsSync(`node_modules/${n}/package.json`)) ? 0 : 1)'
}
if [[ ! -f $stamp || package-lock.json -nt $stamp ]] || { [[ ${1:-} == --tests ]] && dev_missing; }; then
  npm ci "${npm_args[@]}"
fi
