#!/usr/bin/env bash
# Installs what the app needs, builds it (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOTEDESK_SANITIZE=OFF -DNOTEDESK_WEB=ON \
  -DNOTEDESK_TESTS=OFF -DNOTEDESK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target notedesk
exec ./build/notedesk
