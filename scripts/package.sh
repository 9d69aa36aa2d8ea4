#!/usr/bin/env bash
# Builds the Debian package of notedesk (Release, with the web front end) and
# prints its path. Usage: scripts/package.sh [build-folder]   (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
./scripts/setup.sh package
cmake --preset package -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target notedesk static_files
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >&2)
ls "$build"/packages/*.deb
