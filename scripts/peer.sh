# Sourced by the test scripts: starts and stops the real Subsonic test server beside the repo
# and exports HALVO_TEST_SERVER_URL, _USER and _PASSWORD for the suites.
peer_dir="${HALVO_PEER_DIR:-/tmp/halvo-peer-$$}"
peer_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared/peer"

free_port() {
  /usr/bin/python3 -c 'import socket
for _ in range(50):
    s=socket.socket(); s.bind(("127.0.0.1",0)); p=s.getsockname()[1]; s.close()
    t=socket.socket()
    try:
        t.bind(("127.0.0.1",p+1)); t.close(); print(p); break
    except OSError: t.close()'
}

peer_start() {
  local port
  port="$(free_port)"
  export HALVO_TEST_SERVER_USER=alice HALVO_TEST_SERVER_PASSWORD=wonderland
  HALVO_TEST_SERVER_URL="$(bash "$peer_scripts/start-peer.sh" --dir "$peer_dir" --port "$port" \
    --user "$HALVO_TEST_SERVER_USER" --password "$HALVO_TEST_SERVER_PASSWORD" --no-install)"
  export HALVO_TEST_SERVER_URL HALVO_PEER_DIR="$peer_dir"
  echo "Subsonic test server at $HALVO_TEST_SERVER_URL (state in $peer_dir)" >&2
}

peer_stop() {
  bash "$peer_scripts/stop-peer.sh" --dir "$peer_dir" --purge >/dev/null 2>&1 || true
}
