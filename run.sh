#!/usr/bin/env bash
# Sets up this machine for building and running (no test tools), builds the program and starts the
# desktop shell.
# The default server host comes from ZOLK_SERVER_HOST (else the build's placeholder).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLK_TESTS=OFF ${ZOLK_SERVER_HOST:+-DZOLK_SERVER_HOST="$ZOLK_SERVER_HOST"}
cmake --build build/release -j "$(nproc)"
exec build/release/shell/zolk
