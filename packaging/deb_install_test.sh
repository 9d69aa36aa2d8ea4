#!/usr/bin/env bash
# Builds the .deb from a build folder, installs it into a fresh Debian 12 root
# (dpkg -i, then apt-get -f install for its Depends) and checks that the
# installed program starts there and answers.
# Usage: deb_install_test.sh BUILD_DIR. Exit 77: skipped.
set -euo pipefail
build=$(readlink -f "$1")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "${NOTEDESK_DEB_TEST:-}" = 1 ] || skip "set NOTEDESK_DEB_TEST=1 to run (takes minutes)"
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || skip "debootstrap is missing"
mirror=${NOTEDESK_DEB_MIRROR:-http://deb.debian.org/debian}
curl -sfI --max-time 20 "$mirror/dists/bookworm/Release" >/dev/null || skip "no package mirror at $mirror"

work=$(mktemp -d "${TMPDIR:-/tmp}/deb_install_test.XXXXXX")
root=$work/root
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  mountpoint -q "$root/proc" && umount -l "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libcurl4 libpoppler-cpp0v5 libzip4 libsecret-1-0; do
  case "$depends" in *"$lib"*) ;; *) echo "Depends lacks $lib"; exit 1 ;; esac
done

debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/notedesk.deb"
chroot "$root" dpkg -i /tmp/notedesk.deb >"$work/dpkg.log" 2>&1 || true  # Depends not there yet
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq --no-install-recommends \
  >"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log"; exit 1; }
chroot "$root" dpkg -s notedesk | grep -q '^Status: install ok installed'

mount -t proc proc "$root/proc"
chroot "$root" env -i HOME=/root PATH=/usr/bin:/bin DESKTOP_NO_BROWSER=1 NOTEDESK_CREDENTIAL_STORE=file \
  notedesk >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/out")" -ge 5 ] && break
  sleep 0.1
done
cat "$work/out"
grep -qx ' 当前工作区: /root/Documents/MyNotes' "$work/out"
grep -qx '配置文件: /root/.config/notedesk/desktop_config.json' "$work/err"
address=$(sed -n 's/^ 访问地址:   //p' "$work/out")
curl -sf --max-time 10 "$address/api/auth/me" | grep -q '"success": true'
curl -sf --max-time 10 "$address/" >/dev/null
[ -d "$root/root/Documents/MyNotes" ]
kill -TERM "$pid"
wait "$pid"
pid=
grep -q '桌面端服务已停止。' "$work/out"
echo "OK: installed in a fresh Debian 12 root, started and answered at $address"
