#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and runs every test
# suite twice: a normal build, and one under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh test
# The C++ sources keep the repository's format (the front end's is a test).
./scripts/check_format.sh
jobs=$(nproc)
# Folders of their own: build/ stays the run command's Release build.
# The presets name the settings: test (build-test) and asan (build-asan).
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
ctest --preset test -j"$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"
