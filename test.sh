#!/usr/bin/env bash
# Runs every test on this machine, setting it up first: the build with the default server host at
# 127.0.0.1 and all its suites (C++, Node, browser, window), then the C++ tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a bounded time. Warnings are
# errors here (and so in CI); the benchmarks are built too, so they keep compiling, but not run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --tests

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DZOLK_SERVER_HOST=127.0.0.1 -DZOLK_WERROR=ON -DZOLK_BENCH=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DZOLK_SERVER_HOST=127.0.0.1 \
  -DZOLK_WERROR=ON -DZOLK_SANITIZE=ON -DZOLK_FUZZ=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -L '^(cpp|fuzz)$'
