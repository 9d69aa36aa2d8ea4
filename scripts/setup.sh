#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Idempotent and quiet when all is present; works as root or through sudo.
# Usage: scripts/setup.sh [run|package|test]   (default: test, which is a superset)
set -euo pipefail

mode=${1:-test}

RUN_PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libpoppler-cpp-dev
  libzip-dev libexpat1-dev libsecret-1-dev libdeflate-dev zlib1g-dev libsqlite3-dev libsodium-dev libssl-dev
  libzstd-dev libyaml-cpp-dev libutf8proc-dev
  nodejs npm xdg-utils xdg-user-dirs libnotify-bin
)
# Making the Debian package (scripts/package.sh) and checking its menu entry.
PACKAGE_PKGS=(
  dpkg-dev desktop-file-utils
)
TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils zip unzip p7zip-full libarchive-tools python3 openssl curl time
  chromium libreoffice-writer-nogui libreoffice-impress-nogui
  fonts-noto-cjk debootstrap clang clang-format libclang-rt-14-dev
  nginx-light libnginx-mod-http-dav-ext rclone
  gnome-keyring dbus-daemon
)

pkgs=("${RUN_PKGS[@]}")
if [ "$mode" = package ] || [ "$mode" = test ]; then pkgs+=("${PACKAGE_PKGS[@]}"); fi
if [ "$mode" = test ]; then pkgs+=("${TEST_PKGS[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A machine may carry its own node/npm outside Debian's packages; accept those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >&2
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
