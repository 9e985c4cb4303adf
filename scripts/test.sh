#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything (a normal build, and the tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer), starts the test servers on loopback and runs
# every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMRA_SANITIZE=ON -DLUMRA_BUILD_BENCH=OFF

services="$(mktemp -d /tmp/lumra-test-services.XXXXXX)"
chmod 755 "$services"
stop_services() { bash scripts/test-postgres.sh stop "$services/postgres" || true; rm -rf "$services"; }
trap stop_services EXIT

bash scripts/test-postgres.sh start "$services/postgres"
# shellcheck disable=SC1091
source "$services/postgres/env"
export LUMRA_TEST_JSON_SUITE="${LUMRA_TEST_JSON_SUITE:-$root/../shared/testdata/json-test-suite}"

jobs="$(nproc)"
ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
