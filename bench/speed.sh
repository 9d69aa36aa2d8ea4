#!/usr/bin/env bash
# Speed and memory of the release build against plain tools on the same
# generated vault, printed as a Markdown table.
#
# Usage: bench/speed.sh [--build DIR] [--files N] [--runs N] [--big] [--only listing|start]
#   --build DIR  build folder holding the release `notedesk` (default build-dev)
#   --files N    files in the generated vault (default 10000, about 72 MiB)
#   --runs N     timed runs per row; the median is shown (default 3)
#   --big        also export a 2 GB vault (four 512 MiB files) for peak RSS,
#                and preview and download one 2 GB file
#   --only WHAT  just the listing rows (10k and 50k files), or just start-up,
#                idle memory and the 2 GB preview and download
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
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --big) big=1; shift ;;
    --only) only=$2; shift 2 ;;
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
    def handle_post(self):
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
s.run()
PY
  ai_pid=$!
  for _ in $(seq 100); do [ -s "$work/ai_port" ] && break; sleep 0.05; done
}

# Starts the program from a copy in $work/app with the vault $1; sets $port.
start_server() {
  mkdir -p "$work/app"
  cp "$build/notedesk" "$build/notedesk-pdf" "$build"/notedesk-*.so "$work/app/"
  rm -rf "$work/app/static"
  if [ -d "$build/static" ]; then cp -r "$build/static" "$work/app/static"; else mkdir -p "$work/app/static"; fi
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

# A vault of $2 small files in the same folder shape, for the listing: the
# walk and the answer depend on the count, not on the contents.
make_small_vault() {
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

# `/api/files/list` against `find -printf '%s %T@ %P' | sort` on a vault of
# $1 files (warm cache, median of max(runs, 5)).
row_listing() {
  local count=$1 n ours=() theirs=() t
  n=$(( runs > 5 ? runs : 5 ))
  rm -rf "$work/list_vault"
  make_small_vault "$work/list_vault" "$count"
  start_server "$work/list_vault"
  sleep 2  # the start-up sweep for leftover temp files walks the vault once
  api /api/files/list /dev/null > /dev/null
  find "$work/list_vault" -printf '%s %T@ %P\n' | sort > /dev/null
  for _ in $(seq "$n"); do
    ours+=("$(curl -sS -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/api/files/list")")
    t=$(now)
    find "$work/list_vault" -printf '%s %T@ %P\n' | sort > /dev/null
    theirs+=("$(since "$t")")
  done
  stop_server
  local a b
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  row "\`/api/files/list\`, $count files" "$(awk -v v="$a" 'BEGIN {printf "%.1f ms", v * 1000}')" \
      "\`find -printf '%s %T@ %P' | sort\`: $(awk -v v="$b" 'BEGIN {printf "%.1f ms", v * 1000}')" \
      "$(ratio "$a" "$b") (target ≤ 1.5×)"
  rm -rf "$work/list_vault"
}

# Process start until the first GET is answered, median of max(runs, 5)
# starts on an empty vault. The clock starts just before the program is run;
# the port is read from the banner, then connections are tried in a loop.
row_start() {
  local n times=()
  n=$(( runs > 5 ? runs : 5 ))
  mkdir -p "$work/empty_vault" "$work/app"
  cp "$build/notedesk" "$build/notedesk-pdf" "$build"/notedesk-*.so "$work/app/"
  mkdir -p "$work/app/static"
  printf '{"current_vault_dir": "%s"}\n' "$work/empty_vault" > "$work/app/desktop_config.json"
  for _ in $(seq "$n"); do
    times+=("$(python3 - "$work/app/notedesk" <<'PY'
import socket, subprocess, sys, time, re
t0 = time.perf_counter()
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
port = None
while port is None:
    line = p.stdout.readline().decode()
    if not line:
        sys.exit("no banner")
    m = re.search(r"http://127\.0\.0\.1:(\d+)", line)
    if m:
        port = int(m.group(1))
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        time.sleep(0.0002)
s.sendall(b"GET /api/files/list HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
t1 = time.perf_counter()
p.terminate()
p.wait()
assert data.startswith(b"HTTP/1.0 200"), data[:40]
print("%.4f" % (t1 - t0))
PY
)")
  done
  local v
  v=$(printf '%s\n' "${times[@]}" | median)
  row "start to first answer (\`GET /api/files/list\`, empty vault)" \
      "$(awk -v v="$v" 'BEGIN {printf "%.1f ms", v * 1000}')" "target ≤ 30 ms" "$(ratio "$v" 0.030)"
}

# What the idle process maps, by file (Rss in KiB, largest first).
idle_breakdown() {
  echo "idle memory of pid $1 (smaps_rollup, then Rss by mapping):" >&2
  grep -E '^(Rss|Pss|Private_Dirty|Anonymous)' "/proc/$1/smaps_rollup" | sed 's/^/  /' >&2
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "" ? "[anon]" : $6)} /^Rss:/ {rss[name] += $2}
       END {for (n in rss) printf "%8d KiB  %s\n", rss[n], n}' "/proc/$1/smaps" | sort -rn | head -15 >&2
}

# A 4 KiB ranged preview and the download of one 2 GB file in the page cache.
row_big_file() {
  mkdir -p "$work/one_big"
  truncate -s 2G "$work/one_big/big.bin"
  start_server "$work/one_big"
  cat "$work/one_big/big.bin" > /dev/null  # into the page cache
  local pre=() n i
  n=$(( runs > 20 ? runs : 20 ))
  for i in $(seq "$n"); do
    pre+=("$(curl -sS -o /dev/null -r "$((i * 65536))-$((i * 65536 + 4095))" -w '%{time_total}' \
      "http://127.0.0.1:$port/api/files/preview?path=big.bin")")
  done
  local p
  p=$(printf '%s\n' "${pre[@]}" | median)
  row "4 KiB ranged \`/api/files/preview\` of a 2 GB file (page cache)" \
      "$(awk -v v="$p" 'BEGIN {printf "%.2f ms", v * 1000}')" "target ≤ 5 ms" "$(ratio "$p" 0.005)"
  local speeds=() rss0 rss1
  rss0=$(rss_kib "$server_pid")
  for _ in $(seq "$runs"); do
    speeds+=("$(curl -sS -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$port/api/files/download?path=big.bin")")
  done
  rss1=$(peak_kib "$server_pid")
  local s
  s=$(printf '%s\n' "${speeds[@]}" | median)
  row "\`/api/files/download\` of a 2 GB file over loopback" \
      "$(awk -v v="$s" 'BEGIN {printf "%.2f GB/s", v / 1e9}'), RSS $(mib "$rss0") before, peak $(mib "$rss1")" \
      "target ≥ 1 GB/s" "$(awk -v v="$s" 'BEGIN {printf "%.2f×", v / 1e9}')"
  stop_server
  rm -rf "$work/one_big"
}

# --- run -----------------------------------------------------------------------

print_table() {
  echo
  echo "| what | notedesk | anchor | ratio |"
  echo "|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}

if [ "$only" = listing ]; then
  for n in 10000 50000; do echo "listing $n files ..." >&2; row_listing "$n"; done
  print_table
  exit 0
fi
if [ "$only" = start ]; then
  mkdir -p "$work/empty_vault"
  start_server "$work/empty_vault"
  sleep 5
  idle=$(rss_kib "$server_pid")
  idle_breakdown "$server_pid"
  row "idle RSS (5 s after start, empty vault)" "$(mib "$idle")" "target ≤ 12 MiB" "$(ratio "$idle" 12288)"
  stop_server
  row_start
  row_big_file
  print_table
  exit 0
fi

echo "generating a vault of $files files ..." >&2
make_vault "$work/vault" "$files"
bytes=$(find "$work/vault" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
start_ai_service
start_server "$work/vault"
sleep 5
idle=$(rss_kib "$server_pid")
idle_breakdown "$server_pid"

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
  row_big_file
fi
echo "listing ..." >&2
for n in 10000 50000; do row_listing "$n"; done
echo "start-up ..." >&2
row_start

print_table
