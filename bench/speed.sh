#!/usr/bin/env bash
# Speed and memory of the release build against plain tools on the same
# generated vault, printed as a Markdown table.
#
# Usage: bench/speed.sh [--build DIR] [--files N] [--runs N] [--big]
#   --build DIR  build folder holding the release `notedesk` (default build-dev)
#   --files N    files in the generated vault (default 10000, about 72 MiB)
#   --runs N     timed runs per row; the median is shown (default 3)
#   --big        also export a 2 GB vault (four 512 MiB files) for peak RSS
#
# Everything happens in a temp folder: HOME and XDG_* point into it, the
# credentials go to the file store, and the program runs from a copy there
# (it serves on the first free port from 8766). Rows are functions named
# row_*; add one per measured behaviour.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-dev
files=10000
runs=3
big=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --big) big=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$build/notedesk" ] || { echo "no $build/notedesk: build the release program first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/notedesk-speed-XXXXXX")
server_pid=
ai_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$ai_pid" ] && kill "$ai_pid" 2>/dev/null && wait "$ai_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share DESKTOP_NO_BROWSER=1 NOTEDESK_CREDENTIAL_STORE=file
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
mkdir -p "$HOME"

# --- helpers -----------------------------------------------------------------

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f×", a / b}'; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
now() { date +%s.%N; }
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$1/stat"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}'; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 |"); }

# Writes a vault of $2 files (about 7.4 KiB each on average: mostly notes,
# every 33rd a binary file, half of those noise) to $1.
make_vault() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(15)
words = "note graph link vault sync plan tag idea draft 笔记 知识 项目 链接".split()
for i in range(count):
    folder = os.path.join(root, "area%02d" % (i % 37), "topic%d" % (i % 11))
    os.makedirs(folder, exist_ok=True)
    if i % 33 == 0:
        size = rng.randint(20_000, 200_000)
        if i % 66 == 0:
            data = rng.randbytes(size)
        else:  # image-like: runs and small noise
            data = bytes((j // 7 + rng.randrange(4)) & 0xFF for j in range(size))
        open(os.path.join(folder, "blob%05d.bin" % i), "wb").write(data)
        continue
    parts = ["# Note %d\n\n" % i]
    length = 0
    target = rng.randint(800, 5_500)
    while length < target:
        w = rng.choice(words)
        if rng.random() < 0.03:
            w = "[[note%05d]]" % rng.randrange(count)
        elif rng.random() < 0.02:
            w = "#" + w
        parts.append(w + ("\n" if rng.random() < 0.08 else " "))
        length += len(w) + 1
    open(os.path.join(folder, "note%05d.md" % i), "w").write("".join(parts))
PY
}

# A chat-completions service that answers every request with one short reply.
start_ai_service() {
  python3 - "$work/ai_port" <<'PY' &
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = json.dumps({"choices": [{"message": {"content": "Noted."}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
  ai_pid=$!
  for _ in $(seq 100); do [ -s "$work/ai_port" ] && break; sleep 0.05; done
}

# Starts the program from a copy in $work/app with the vault $1; sets $port.
start_server() {
  mkdir -p "$work/app"
  cp "$build/notedesk" "$work/app/notedesk"
  rm -rf "$work/app/static" && cp -r "$build/static" "$work/app/static"
  printf '{"current_vault_dir": "%s"}\n' "$1" > "$work/app/desktop_config.json"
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

api() { curl -sS -o "$2" -w '%{http_code}' "http://127.0.0.1:$port$1" "${@:3}"; }

# --- rows ----------------------------------------------------------------------

# Export time and peak RSS against `zip -r -6 -q` on vault $1 (label $2).
row_export() {
  local vault=$1 label=$2 times=() zip_times=() zip_cpu=() zip_peak=0 t cpu0 cpu1
  cpu0=$(cpu_s "$server_pid")
  for _ in $(seq "$runs"); do
    t=$(now)
    [ "$(api /api/files/export_zip "$work/export.zip")" = 200 ] || { echo "export failed" >&2; exit 1; }
    times+=("$(since "$t")")
  done
  local peak size
  cpu1=$(cpu_s "$server_pid")
  peak=$(peak_kib "$server_pid")
  size=$(stat -c %s "$work/export.zip")
  for _ in $(seq "$runs"); do
    rm -f "$work/tool.zip"
    (cd "$vault" && /usr/bin/time -f '%e %M %U %S' -o "$work/time.out" zip -r -6 -q "$work/tool.zip" .)
    zip_times+=("$(cut -d' ' -f1 "$work/time.out")")
    zip_peak=$(cut -d' ' -f2 "$work/time.out")
    zip_cpu+=("$(awk '{print $3 + $4}' "$work/time.out")")
  done
  local ours theirs zip_size
  ours=$(printf '%s\n' "${times[@]}" | median)
  theirs=$(printf '%s\n' "${zip_times[@]}" | median)
  zip_size=$(stat -c %s "$work/tool.zip")
  row "\`/api/files/export_zip\`, $label" \
      "${ours} s (CPU $(awk -v a="$cpu0" -v b="$cpu1" -v n="$runs" 'BEGIN {printf "%.2f", (b - a) / n}') s), peak RSS $(mib "$peak"), $(mib $((size / 1024)))" \
      "\`zip -r -6 -q\`: ${theirs} s (CPU $(printf '%s\n' "${zip_cpu[@]}" | median) s), $(mib "$zip_peak"), $(mib $((zip_size / 1024)))" \
      "$(ratio "$theirs" "$ours") faster, size $(awk -v a="$size" -v b="$zip_size" 'BEGIN {printf "%+.2f%%", (a / b - 1) * 100}')"
  rm -f "$work/export.zip" "$work/tool.zip"
}

# RSS 5 s after the request $2 ($1 describes it), against idle.
row_rss_after() {
  local what=$1
  shift
  "$@"
  sleep 5
  local after
  after=$(rss_kib "$server_pid")
  row "RSS 5 s after $what" "$(mib "$after")" "idle: $(mib "$idle")" "$(ratio "$after" "$idle")"
}

graph_request() { api /api/graph/data /dev/null > /dev/null; }
chat_requests() {
  api /api/ai/config /dev/null -H 'Content-Type: application/json' \
    -d "{\"api_key\": \"sk-bench\", \"base_url\": \"http://127.0.0.1:$(cat "$work/ai_port")/v1\"}" > /dev/null
  for q in "what links to note 42" "summarise the plans" "which ideas are drafts"; do
    api /api/ai/chat_rag /dev/null -H 'Content-Type: application/json' -d "{\"query\": \"$q\"}" > /dev/null
  done
}
export_request() { api /api/files/export_zip /dev/null > /dev/null; }

# --- run -----------------------------------------------------------------------

echo "generating a vault of $files files ..." >&2
make_vault "$work/vault" "$files"
bytes=$(find "$work/vault" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
start_ai_service
start_server "$work/vault"
sleep 5
idle=$(rss_kib "$server_pid")

row "idle RSS (5 s after start)" "$(mib "$idle")" "target ≤ 12 MiB" "$(ratio "$idle" 12288)"
echo "export ..." >&2
row_export "$work/vault" "$files files, $(mib $((bytes / 1024)))"
echo "memory after requests ..." >&2
row_rss_after "the export" export_request
row_rss_after "the graph" graph_request
row_rss_after "three questions (chat with retrieval)" chat_requests
stop_server

if [ "$big" = 1 ]; then
  echo "generating a 2 GB vault ..." >&2
  mkdir -p "$work/big"
  for i in 1 2 3 4; do
    # Half noise, half compressible text, so both compressor paths run.
    python3 - "$work/big/part$i.bin" "$i" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as f:
    f.write(os.urandom(256 << 20))
    line = b"line %s of a long log file with a few words\n" % sys.argv[2].encode()
    f.write((line * ((256 << 20) // len(line) + 1))[: 256 << 20])
PY
  done
  start_server "$work/big"
  sleep 1
  row_export "$work/big" "2 GB vault"
  stop_server
fi

echo
echo "| what | notedesk | anchor | ratio |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
