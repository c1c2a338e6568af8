#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libsdl2-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev libglib2.0-bin
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libsodium-dev libssl-dev libspdlog-dev libfmt-dev libbrotli-dev brotli
  libcpp-httplib-dev zlib1g-dev
  xvfb xauth webkit2gtk-driver imagemagick x11-utils
  # The test server (scripts/test-server.sh): Supysonic and what its library is made with.
  supysonic python3-waitress python3-mutagen
)
root="$(cd "$(dirname "$0")/.." && pwd)"

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The machine image may bring its own Node.js build (with npm inside it); Debian's
# npm package conflicts with that, so it is only asked for when npm is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "[install] apt packages missing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q >&2
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# Front-end packages: installed from the lock file, again only when it changed.
if [ -f "$root/ui/package-lock.json" ]; then
  stamp="$root/ui/node_modules/.halvo-lock-stamp"
  want="$(sha256sum "$root/ui/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "[install] npm ci in ui/" >&2
    (cd "$root/ui" && npm ci --no-audit --no-fund >&2)
    echo "$want" > "$stamp"
  fi
fi
