#!/usr/bin/env bash
# Encrypted sync against plain sync of the same generated vault to nginx
# WebDAV on loopback, in one run: first sync and nothing-changed sync (each
# nothing-changed sync three times, the median kept), then the memory of a
# 300 MB file encrypted up and decrypted down.
# Usage: bench/sync_crypt.sh [BUILD_DIR] [FILES] [BIG_MB]   (defaults: build-dev, 10000, 300)
set -euo pipefail
build=${1:-build-dev}
files=${2:-10000}
big_mb=${3:-300}
sync_once=$(realpath "$build/bench/sync_once")
work=$(mktemp -d "${TMPDIR:-/tmp}/notedesk-cryptbench-XXXXXX")
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work"/{root/plain,root/enc,root/big,tmp,state,home,down}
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

# The vault of bench/sync_vs_rclone.sh: $files notes in 100 folders, ~7.5 KiB each.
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
export HOME=$work/home
url=http://127.0.0.1:$port

# Seconds of one sync of vault $2 to folder $1 (SYNC_CRYPT_PASSWORD as set).
t() {
  local s; s=$(date +%s.%N)
  "$sync_once" "$url/$1" bench pw "$2" "$work/state" > "$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$s" "$(date +%s.%N)"
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

plain_first=$(t plain "$work/vault"); cat "$work/out"
enc_first=$(SYNC_CRYPT_PASSWORD=bench-pass t enc "$work/vault"); cat "$work/out"
pi=(); ei=()
for i in 1 2 3; do
  pi+=("$(t plain "$work/vault")")
  ei+=("$(SYNC_CRYPT_PASSWORD=bench-pass t enc "$work/vault")")
done
plain_idle=$(median "${pi[@]}"); enc_idle=$(median "${ei[@]}")

python3 - "$plain_first" "$enc_first" "$plain_idle" "$enc_idle" <<'PY'
import sys
pf, ef, pi, ei = map(float, sys.argv[1:])
print(f"first sync:  plain {pf:7.2f} s   encrypted {ef:7.2f} s   ratio {ef / pf:.3f}  (target <= 1.5)")
print(f"no change:   plain {pi:7.2f} s   encrypted {ei:7.2f} s   ratio {ei / pi:.3f}  (target <= 1.2)")
PY

# Memory: one ${big_mb} MB file up (encrypting) and down (decrypting).
mkdir -p "$work/bigvault"
head -c "$((big_mb * 1000 * 1000))" /dev/urandom > "$work/bigvault/big.bin"
SYNC_CRYPT_PASSWORD=bench-pass "$sync_once" "$url/big" bench pw "$work/bigvault" "$work/state" | sed "s/^/up:   /"
SYNC_CRYPT_PASSWORD=bench-pass "$sync_once" "$url/big" bench pw "$work/down" "$work/state" | sed "s/^/down: /"
cmp "$work/bigvault/big.bin" "$work/down/big.bin" && echo "down: identical"
