#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite: the unit and fake-server tests (again
# under AddressSanitizer + UBSan, all in one process in a shuffled order), the suites against a
# real Subsonic server, the front end's tests, the end-to-end tests in the real window, and one
# tiny run of each benchmark.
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

# The real Subsonic server: the one HALVO_TEST_SERVER_URL names, or else the project's own,
# started here and stopped on the way out whatever the suites did. Here the suites that need it
# fail without it; run alone, they skip.
export HALVO_TEST_SERVER_REQUIRED=1
if [ -z "${HALVO_TEST_SERVER_URL:-}" ]; then
  step "starting the Subsonic test server"
  server_dir="$(mktemp -d "${TMPDIR:-/tmp}/halvo-test-server.XXXXXX")"
  trap 'scripts/test-server.sh stop "$server_dir"; rm -rf "$server_dir"' EXIT
  if scripts/test-server.sh start "$server_dir" >/dev/null; then
    eval "$(scripts/test-server.sh env "$server_dir")"
  else
    echo "== the test server did not start: every suite that needs it fails" >&2
  fi
fi

# The front end's tests and the sanitizer suites spend most of their time waiting (on timers,
# fake servers, the suites' own pauses), and so do the suites in the window: they run side by
# side, the first ones with their output kept until the release suites end.
seed="${HALVO_TEST_SEED:-20261216}"
side_log="build-asan/side-suites.log"
step "front-end and sanitizer suites, beside the release suites (output: $side_log)"
(
  set -e
  side_step() { echo "== [$(( $(date +%s) - start ))s] $*"; }
  if [ -f ui/package.json ]; then
    side_step "front-end tests"
    (cd ui && npx vitest run)
  fi
  # The unit binary as one process: every suite after every other in a shuffled order, so that
  # a test that leaves something behind (a thread, a global, an environment variable) fails
  # here even where ctest's one process per test hides it. HALVO_TEST_SEED picks another order.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  side_step "sanitizer suites: the unit binary as one process, shuffled with seed $seed"
  build-asan/halvo_unit_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
  # The unit tests that need a wrapper of their own (a private session bus or keyring) or run
  # as a program of their own.
  side_step "sanitizer suites: the wrapped unit tests"
  (cd build-asan && ctest -L unit -R '^(secrets|mpris|fuzz)\.' -j "$jobs" --output-on-failure)
) > "$side_log" 2>&1 &
side=$!

step "release suites"
release=0
(cd build && ctest -j "$jobs" --output-on-failure --schedule-random) || release=$?
step "release suites done; waiting for the front-end and sanitizer suites"
side_status=0
wait "$side" || side_status=$?
cat "$side_log" >&2

if ((release || side_status)); then
  step "FAILED:$( ((release)) && echo " release suites")$( ((side_status)) && echo " front-end or sanitizer suites")"
  exit 1
fi
step "all suites passed"
