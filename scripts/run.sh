#!/usr/bin/env bash
# Installs what the app needs, builds it (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
exec ./build/notedesk
