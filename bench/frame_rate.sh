#!/bin/bash
# Rate and p99 latency of a small JSON answer (GET /api/ai/config), one
# request per connection, against nginx serving a file of the same size with
# the connection closed after each answer. Both run on loopback from a temp
# folder; the program uses the file credential store with a key stored, so
# every request reads the configuration and the store as it normally does.
# Each side runs RUNS times, taking turns, and the table gives the medians:
# on a shared machine a run's p99 can jump tenfold for either server when the
# host takes the CPUs away for a moment (steal time), so one run decides
# little. Every run's figures are listed below the table.
# Prints a Markdown table, then the CPU time each server spent per request
# (user + system, all threads and worker processes): on a busy machine the
# rates move with the load, this figure much less.
# Then the time to serve a normal client while many slow ones hold
# connections open: SLOW connections each send a request head one byte per
# second while 20 normal requests (GET /api/ai/config, one per connection)
# are timed.
# Usage: bench/frame_rate.sh BUILD_DIR [SECONDS] [SLOW] [RUNS]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
slow=${3:-1000}
runs=${4:-5}
connections=16
for tool in wrk nginx curl; do
  command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] || { echo "needs $tool" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/notedesk-frame-XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app/static" "$work/home" "$work/nginx/html" "$work/nginx/logs"
# nginx started by root serves as an unprivileged user, which must reach the file.
chmod 711 "$work"
chmod -R a+rX "$work/nginx"
cp "$build/notedesk" "$build/notedesk-pdf" "$build"/notedesk-*.so "$work/app/"
echo '<!DOCTYPE html>' > "$work/app/static/index.html"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache DESKTOP_NO_BROWSER=1 NOTEDESK_CREDENTIAL_STORE=file
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$work/app/notedesk" > "$work/out.txt" 2> "$work/err.txt" &
server=$!
port=
for _ in $(seq 100); do
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/out.txt" | head -1 | cut -d: -f2) || true
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the program did not start" >&2; cat "$work/err.txt" >&2; exit 1; }
base=http://127.0.0.1:$port
curl -sf -X POST "$base/api/ai/config" -H 'Content-Type: application/json' \
  -d '{"api_key": "sk-bench-key", "model_name": "m"}' > /dev/null
curl -sf "$base/api/ai/config" > "$work/nginx/html/config.json"
chmod a+r "$work/nginx/html/config.json"

nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/config.json" > /dev/null && break; sleep 0.05; done

# CPU ticks (user + system) used so far by the processes $@, threads included.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# "Requests/sec", the 99% latency (in ms) and the CPU microseconds per
# request of processes $2... of one wrk run against URL $1.
measure() {
  local out rate p99 url=$1 before after requests
  shift
  before=$(cpu_ticks "$@")
  out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H 'Connection: close' "$url")
  after=$(cpu_ticks "$@")
  requests=$(awk '/requests in/ {print $1}' <<< "$out")
  rate=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub("us","",v); v/=1000} else if (v ~ /ms$/) {sub("ms","",v)} else if (v ~ /s$/) {sub("s","",v); v*=1000}; print v}' <<< "$out")
  if grep -q 'Non-2xx\|Socket errors' <<< "$out"; then grep 'Non-2xx\|Socket errors' <<< "$out" >&2; fi
  echo "$rate $p99 $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" 'BEGIN {printf "%.1f", t / hz * 1e6 / n}')"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
nd_runs=() ng_runs=()
for _ in $(seq "$runs"); do
  nd_runs+=("$(measure "$base/api/ai/config" "$server")")
  ng_runs+=("$(measure "http://127.0.0.1:$nginx_port/config.json" $(pgrep -P "$(cat "$work/nginx/nginx.pid")"))")
done
column_median() { printf '%s\n' "${@:2}" | awk -v c="$1" '{print $c}' | median; }
nd_rate=$(column_median 1 "${nd_runs[@]}") nd_p99=$(column_median 2 "${nd_runs[@]}") nd_cpu=$(column_median 3 "${nd_runs[@]}")
ng_rate=$(column_median 1 "${ng_runs[@]}") ng_p99=$(column_median 2 "${ng_runs[@]}") ng_cpu=$(column_median 3 "${ng_runs[@]}")
size=$(stat -c %s "$work/nginx/html/config.json")
echo "| what | notedesk | nginx | rate ratio | p99 ratio |"
echo "|---|---|---|---|---|"
awk -v nr="$nd_rate" -v np="$nd_p99" -v gr="$ng_rate" -v gp="$ng_p99" -v s="$size" -v c="$connections" -v n="$runs" 'BEGIN {
  printf "| GET /api/ai/config (%d B), conn. close, wrk -t2 -c%d, median of %d runs | %.0f req/s, p99 %.2f ms | %.0f req/s, p99 %.2f ms | %.2f | %.2f |\n",
    s, c, n, nr, np, gr, gp, nr / gr, np / gp }'
echo
for i in "${!nd_runs[@]}"; do
  read -r a b _ <<< "${nd_runs[$i]}"
  read -r c d _ <<< "${ng_runs[$i]}"
  awk -v i=$((i + 1)) -v a="$a" -v b="$b" -v c="$c" -v d="$d" \
    'BEGIN {printf "run %d: notedesk %.0f req/s, p99 %.2f ms; nginx %.0f req/s, p99 %.2f ms; ratios %.2f, %.2f\n", i, a, b, c, d, a / c, b / d}'
done
echo
echo "CPU per request: notedesk $nd_cpu µs, nginx $ng_cpu µs"
echo
python3 - "$port" "$slow" <<'PY'
import resource, socket, statistics, sys, time

port, slow = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
head = b"GET /api/ai/config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: %s\r\n" % (port, b"a" * 200)

def normal_request():
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/ai/config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return (time.perf_counter() - start) * 1000, data.split(b" ", 2)[1].decode() if data else "none"

baseline = [normal_request()[0] for _ in range(5)]
conns = []
for _ in range(slow):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    conns.append(s)
sent = 0
times, statuses = [], []
started = time.monotonic()
while len(times) < 20:
    for s in conns:  # one more byte of each slow head
        try:
            s.send(head[sent:sent + 1])
        except OSError:
            pass
    sent += 1
    for _ in range(2):
        t, status = normal_request()
        times.append(t)
        statuses.append(status)
    time.sleep(max(0.0, started + sent - time.monotonic()))
alive = 0
for s in conns:
    try:
        s.send(b"a")
        alive += 1
    except OSError:
        pass
    s.close()
print(f"slow connections: {slow} (still open at the end: {alive}), {time.monotonic() - started:.1f} s")
print(f"normal request alone: median {statistics.median(baseline):.2f} ms")
print(f"20 normal requests during the slow ones: median {statistics.median(times):.2f} ms, "
      f"max {max(times):.2f} ms, within 100 ms: {sum(t <= 100 for t in times)}/20, "
      f"statuses: {','.join(sorted(set(statuses)))}")
PY
