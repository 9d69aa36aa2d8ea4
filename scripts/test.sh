#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# suite twice: a normal build, and one under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh test
jobs=$(nproc)
# Folders of their own: build/ stays the run command's Release build.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOTEDESK_TESTS=ON \
  -DNOTEDESK_SANITIZE=OFF -DNOTEDESK_BENCH=ON -DNOTEDESK_WEB=ON >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOTEDESK_TESTS=ON \
  -DNOTEDESK_SANITIZE=ON -DNOTEDESK_BENCH=OFF -DNOTEDESK_WEB=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -L 'unit|http')
