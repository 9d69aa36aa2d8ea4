#!/usr/bin/env bash
# Checks that the C++ sources under src/, bench/ and fuzz/ are formatted as
# .clang-format says. Prints each deviation and exits non-zero if there is
# one; changes nothing. Fix with: clang-format -i FILE...
# Usage: scripts/check_format.sh   (CLANG_FORMAT names another binary)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check_format: $tool not found (scripts/setup.sh test installs it)" >&2
  exit 2
fi
# Without the style file clang-format would quietly judge by its own default.
[ -f .clang-format ] || { echo "check_format: .clang-format missing" >&2; exit 2; }

mapfile -d '' files < <(find src bench fuzz -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) \
  -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "check_format: no C++ files found" >&2; exit 2; }

if ! "$tool" --dry-run --Werror --style=file "${files[@]}"; then
  echo "check_format: the files above differ from .clang-format" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
