#!/usr/bin/env bash
# Installs every Debian package and npm module Tarnel needs to build, run and
# test. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # shell libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev libpng-dev
  nlohmann-json3-dev libsecret-1-dev libayatana-appindicator3-dev
  libkeybinder-3.0-dev libsodium-dev zlib1g-dev brotli
  # tests
  googletest libgtest-dev libgmock-dev xvfb xauth dbus dbus-x11 gnome-keyring
  webkit2gtk-driver chromium fonts-dejavu-core clang-tidy x11-apps libxtst-dev
  # page runtime
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web toolchain (Vite 8) needs Node.js 20.19 or later; Debian 12's own
# nodejs package is older, so say so plainly instead of failing later.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "install-deps: Node.js $(node --version) is too old; Tarnel's build needs Node.js 20.19 or later." >&2
  exit 1
fi

# npm ci is slow; skip it when node_modules matches the lock already.
stamp=node_modules/.tarnel-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  # Several builds in one tree (or a developer installing a package) must
  # not rewrite node_modules at the same time.
  flock /tmp/tarnel-npm.lock npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
