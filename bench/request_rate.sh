#!/bin/bash
# Requests per second of GET /api/files/list on an empty vault, one request
# per connection, with a key and a sync token stored either in the file
# credential store or in a private Secret Service (gnome-keyring-daemon on a
# session bus of its own). Everything lives in a temp folder.
# Usage: bench/request_rate.sh BUILD_DIR file|secret-service [SECONDS]
set -eu
build=$(cd "$1" && pwd)
mode=$2
seconds=${3:-10}

if [ "$mode" = secret-service ] && [ -z "${REQUEST_RATE_IN_BUS:-}" ]; then
  exec env REQUEST_RATE_IN_BUS=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "${keyring:-}" ] && kill "$keyring" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app/static" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/notedesk" "$build/notedesk-pdf" "$build"/notedesk-*.so "$work/app/"
echo '<!DOCTYPE html>' > "$work/app/static/index.html"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/runtime DESKTOP_NO_BROWSER=1

if [ "$mode" = secret-service ]; then
  eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
  keyring=${GNOME_KEYRING_PID:-}
  export NOTEDESK_CREDENTIAL_STORE=
else
  export NOTEDESK_CREDENTIAL_STORE=file
fi

"$work/app/notedesk" > "$work/out.txt" 2> "$work/err.txt" &
server=$!
port=
for _ in $(seq 50); do
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/out.txt" | head -1 | cut -d: -f2) || true
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the program did not start" >&2; cat "$work/err.txt" >&2; exit 1; }
base=http://127.0.0.1:$port
curl -sf -X POST "$base/api/ai/config" -H 'Content-Type: application/json' \
  -d '{"api_key": "sk-bench-key", "model_name": "m"}' > /dev/null
curl -sf -X POST "$base/api/sync/login" -H 'Content-Type: application/json' \
  -d '{"server_url": "http://127.0.0.1:9", "username": "u", "token": "tok-bench"}' > /dev/null
echo "store: $(cat "$work/err.txt" | head -1)"
[ -e "$work/home/.config/notedesk/credentials.json" ] && echo "credentials file present" || echo "no credentials file"
curl -sf "$base/api/ai/config"; echo
wrk -t2 -c16 -d"${seconds}s" -H 'Connection: close' "$base/api/files/list" | grep -E 'Requests/sec|errors|requests in'; echo
