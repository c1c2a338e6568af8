#!/usr/bin/env bash
# The project's own Subsonic server for the suites that need a real one: Debian's Supysonic,
# serving a small generated library (scripts/test-server/library.py) on a Unix socket, behind a
# front on a free loopback port that checks the program's token sign-in
# (scripts/test-server/front.py).
#
#   test-server.sh start [FOLDER]   installs what is missing, makes the library and a fresh
#                                   database, starts the server and the front, and prints the
#                                   address once a token-signed ping through the front answers
#   test-server.sh env [FOLDER]     prints the export lines of HALVO_TEST_SERVER_URL, _USER,
#                                   _PASSWORD and _MUSIC (the library's folder) for the suites
#   test-server.sh stop [FOLDER]    stops the server and the front started in FOLDER
#
# FOLDER holds the state: settings, database, library, logs, process ids (default
# ${TMPDIR:-/tmp}/halvo-test-server-$UID). The user is $HALVO_TEST_SERVER_USER (default
# "halvo") and the password $HALVO_TEST_SERVER_PASSWORD (default: a new random one each start).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = start ]; then
  missing=()
  for p in supysonic python3-waitress python3-mutagen ffmpeg; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "test-server: installing ${missing[*]}" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q >&2
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
fi
# Debian's Python, where Supysonic lives: another python3 may come first on PATH.
exec /usr/bin/python3 "$here/test-server/control.py" "$@"
