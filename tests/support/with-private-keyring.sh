#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked throwaway gnome-keyring, so
# that credential-store tests never touch the developer's own keyring.
#   with-private-keyring.sh CMD ARGS...
set -euo pipefail
if [ -z "${HALVO_PRIVATE_BUS:-}" ]; then
  for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  HALVO_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
home="$(mktemp -d -t halvo-keyring-XXXXXX)"
keyring_pid=""
cleanup() { [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
while IFS='=' read -r key value; do
  [ -n "$key" ] && export "$key=$value"
  [ "$key" = GNOME_KEYRING_PID ] && keyring_pid="$value"
done < <(echo -n test | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets)
# --daemonize returns before the daemon owns its bus name; a call in that gap would start a
# second, locked daemon through D-Bus activation.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
    | grep -q 'boolean true' && break
  sleep 0.05
done
HALVO_TEST_PRIVATE_KEYRING=1 "$@"
