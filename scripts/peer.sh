# Sourced by hand: `peer_start` starts the project's test server (scripts/test-server.sh) and
# exports HALVO_TEST_SERVER_URL, _USER, _PASSWORD and _MUSIC for the suites; `peer_stop` stops it.
peer_dir="${HALVO_PEER_DIR:-${TMPDIR:-/tmp}/halvo-peer-$$}"
peer_script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test-server.sh"

peer_start() {
  "$peer_script" start "$peer_dir" >/dev/null && eval "$("$peer_script" env "$peer_dir")" &&
    echo "Subsonic test server at $HALVO_TEST_SERVER_URL (state in $peer_dir)" >&2
}

peer_stop() {
  "$peer_script" stop "$peer_dir"
  rm -rf "$peer_dir"
}
