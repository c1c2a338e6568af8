#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite: the unit and fake-server tests (also
# under AddressSanitizer + UBSan), the suites against a real Subsonic server, the front end's
# tests, the end-to-end tests in the real window, and one tiny run of each benchmark.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
start=$(date +%s)
step() { echo "== [$(( $(date +%s) - start ))s] $*" >&2; }

step "installing what is missing"
bash scripts/install-deps.sh

step "release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"

step "sanitizer build of the unit tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVO_SANITIZE=ON \
  -DHALVO_BUILD_HOST=OFF -DHALVO_BUILD_BENCH=OFF -DHALVO_BUILD_PEER_TESTS=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target halvo_unit_tests

if [ -f ui/package.json ]; then
  step "front-end tests"
  (cd ui && npx vitest run)
fi

# The real Subsonic server, unless one is given.
peer_started=0
if [ -z "${HALVO_TEST_SERVER_URL:-}" ] && [ -d "$root/../shared/peer" ]; then
  step "starting the Subsonic test server"
  source scripts/peer.sh
  peer_start
  peer_started=1
  trap peer_stop EXIT
fi

step "release suites"
(cd build && ctest -j "$jobs" --output-on-failure --schedule-random)

step "sanitizer suites"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -L unit -j "$jobs" --output-on-failure)

step "all suites passed"
