#!/usr/bin/env bash
# Memory of the server over what it held before a request: the peak
# resident size during the request (VmHWM after clearing it) minus the
# resident size just before, for
#   export N   GET /api/files/export_zip of a vault of N one-line notes
#   get        GET /api/files/get of a 3 GB note (sparse)
#   index      the first GET /api/files/search of a vault holding a 42 MB note
#
# Usage: bench/memory_bounds.sh [--build DIR] [export N]... [get] [index]
#   (default build-dev; with no case: export 10000, export 50000, get, index)
#
# Everything happens in a temp folder: HOME and XDG_* point into it, and the
# program runs from a copy there on a free port.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-dev
if [ "${1:-}" = --build ]; then
  build=$2
  shift 2
fi
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(export 10000 export 50000 get index)
[ -x "$build/notedesk" ] || { echo "no $build/notedesk" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/notedesk-export-memory-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share DESKTOP_NO_BROWSER=1 NOTEDESK_CREDENTIAL_STORE=file
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
mkdir -p "$HOME"

kib() { awk -v f="$2" '$1 == f":" {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

# $2 notes of one line in 37 x 11 folders under $1.
make_vault() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "area%02d" % (i % 37), "topic%d" % (i % 11))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "note%05d.md" % i), "w") as f:
        f.write("# Note %d\n" % i)
PY
}

start_server() {
  mkdir -p "$work/app/static"
  cp "$build/notedesk" "$build/notedesk-pdf" "$build"/notedesk-*.so "$work/app/"
  printf '{"current_vault_dir": "%s"}\n' "$1" > "$work/app/desktop_config.json"
  : > "$work/server.out"
  "$work/app/notedesk" > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  port=
  for _ in $(seq 200); do
    port=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" 2>/dev/null | head -1 | sed 's/.*://') || true
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}

stop_server() {
  kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# Runs request $2 (a path) against a server on vault $1; prints a row
# labelled $3.
measure() {
  local vault=$1 target=$2 label=$3
  start_server "$vault"
  # Let the start-up work settle (the sweep for leftover temp files walks
  # the vault); the request measured is the first one.
  sleep 3
  local before peak code started
  before=$(kib "$server_pid" VmRSS)
  started=$(kib "$server_pid" VmHWM)  # start-up work included
  echo 5 > "/proc/$server_pid/clear_refs"  # VmHWM restarts from now
  code=$(curl -sS -o "$work/answer" -w '%{http_code}' "http://127.0.0.1:$port$target")
  peak=$(kib "$server_pid" VmHWM)
  stop_server
  [ "$code" = 200 ] || { echo "$target failed: $code" >&2; exit 1; }
  echo "| $label | $(mib "$started") | $(mib "$before") | $(mib "$peak") | $(mib $((peak - before))) | $(stat -c %s "$work/answer") B |"
  rm -f "$work/answer"
}

echo "| request | peak of start-up | resident before | peak during | peak over before | answer |"
echo "|---|---|---|---|---|---|"
while [ ${#cases[@]} -gt 0 ]; do
  rm -rf "$work/vault"
  case "${cases[0]}" in
    export)
      n=${cases[1]}
      cases=("${cases[@]:2}")
      make_vault "$work/vault" "$n"
      measure "$work/vault" /api/files/export_zip "export, $n files"
      ;;
    get)
      cases=("${cases[@]:1}")
      mkdir -p "$work/vault"
      printf '# huge\n' > "$work/vault/huge.md"
      truncate -s 3G "$work/vault/huge.md"
      measure "$work/vault" "/api/files/get?path=huge.md" "files/get, 3 GB note"
      ;;
    index)
      cases=("${cases[@]:1}")
      make_vault "$work/vault" 10
      python3 - "$work/vault/big.md" <<'PY'
import sys
line = "word%d and some prose about [[note%d]] #tag%d\n"
with open(sys.argv[1], "w") as f:
    i, size = 0, 0
    while size < 42_000_000:
        s = line % (i, i % 100, i % 50)
        f.write(s)
        size += len(s)
        i += 1
PY
      measure "$work/vault" "/api/files/search?q=prose" "search, 42 MB note"
      ;;
    *) echo "unknown case ${cases[0]}" >&2; exit 2 ;;
  esac
done
