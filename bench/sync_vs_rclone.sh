#!/usr/bin/env bash
# First sync and no-change sync of a generated vault to nginx WebDAV on
# loopback, against `rclone copy` of the same folder to the same server.
# Usage: bench/sync_vs_rclone.sh [BUILD_DIR] [FILES]   (defaults: build, 10000)
set -euo pipefail
build=${1:-build}
files=${2:-10000}
sync_once=$(realpath "$build/bench/sync_once")
work=$(mktemp -d "${TMPDIR:-/tmp}/notedesk-syncbench-XXXXXX")
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work"/{root/nd,root/rc,tmp,state,home}
printf 'bench:%s\n' "$(openssl passwd -apr1 pw)" > "$work/htpasswd"
cat > "$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
user $(id -un); worker_processes 2; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off; client_body_temp_path $work/tmp;
  server { listen 127.0.0.1:$port;
    location / { root $work/root; dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS; create_full_put_path on; client_max_body_size 0;
      auth_basic "bench"; auth_basic_user_file $work/htpasswd; } } }
CONF
nginx -c "$work/nginx.conf" -p "$work" -e "$work/error.log"

# A vault of $files notes in 100 folders, ~7.5 KiB on average (72 MiB for 10k).
python3 - "$work/vault" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = "alpha beta gamma delta note link tag plan idea draft review".split()
for i in range(n):
    d = os.path.join(root, f"topic{i % 100:03d}", f"sub{i % 7}")
    os.makedirs(d, exist_ok=True)
    size = rng.randint(1000, 14000)
    text = []
    while sum(len(t) for t in text) < size:
        text.append(" ".join(rng.choice(words) for _ in range(12)) + "\n")
    with open(os.path.join(d, f"note{i:05d}.md"), "w") as f:
        f.write("".join(text)[:size])
PY
echo "vault: $files files, $(du -sm "$work/vault" | cut -f1) MiB"

export RCLONE_CONFIG=$work/rclone.conf HOME=$work/home
rc_flags=(--webdav-url "http://127.0.0.1:$port" --webdav-user bench --webdav-pass "$(rclone obscure pw)")
# Seconds that "$@" takes.
t() {
  local s; s=$(date +%s.%N)
  "$@" > "$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$s" "$(date +%s.%N)"
}

nd_first=$(t "$sync_once" "http://127.0.0.1:$port/nd" bench pw "$work/vault" "$work/state"); cat "$work/out"
nd_idle=$(t "$sync_once" "http://127.0.0.1:$port/nd" bench pw "$work/vault" "$work/state"); cat "$work/out"
rc_first=$(t rclone copy "$work/vault" :webdav:rc "${rc_flags[@]}")
rc_idle=$(t rclone copy "$work/vault" :webdav:rc "${rc_flags[@]}")

python3 - "$nd_first" "$rc_first" "$nd_idle" "$rc_idle" <<'PY'
import sys
nf, rf, ni, ri = map(float, sys.argv[1:])
print(f"first sync:  notedesk {nf:7.1f} s   rclone copy {rf:7.1f} s   ratio {nf / rf:.3f}")
print(f"no change:   notedesk {ni:7.1f} s   rclone copy {ri:7.1f} s   ratio {ni / ri:.3f}")
PY
