#!/usr/bin/env bash
# Sets up a Debian 12 machine, checks the tree (format, layering), builds everything (a normal
# build, the tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# concurrent components' tests under ThreadSanitizer, all with warnings as errors), fuzzes the
# parsers of outside input for a bounded time, starts the test servers on loopback and runs every
# test. A test whose server or tool is missing fails here instead of skipping
# (LUMRA_TEST_REQUIRE_ALL=1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh test
bash scripts/check-format
bash scripts/check-layers

# The components whose tests also run under ThreadSanitizer: those that share state across threads
# (the TSan build folder builds everything; only these labels run there).
tsan_labels='^(client.*|sql_.*|odbc|ssh|cache|run)$'

jobs="$(nproc)"
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_WERROR=ON
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMRA_SANITIZE=ON -DLUMRA_WERROR=ON \
  -DLUMRA_BUILD_BENCH=OFF
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_TSAN=ON \
  -DLUMRA_WERROR=ON -DLUMRA_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan --parallel "$jobs"
# The fuzz targets, about a minute each, all at once (clang; a build folder of their own).
bash scripts/run-fuzz.sh 60

services="$(mktemp -d /tmp/lumra-test-services.XXXXXX)"
chmod 755 "$services"
stop_services() {
  bash scripts/test-sshd.sh stop "$services/sshd" || true
  bash scripts/test-postgres.sh stop "$services/postgres" || true
  bash scripts/test-mariadb.sh stop "$services/mariadb" || true
  bash scripts/test-odbc.sh stop "$services/odbc" || true
  rm -rf "$services"
}
trap stop_services EXIT

bash scripts/test-postgres.sh start "$services/postgres"
# shellcheck disable=SC1091
source "$services/postgres/env"
bash scripts/test-mariadb.sh start "$services/mariadb"
# shellcheck disable=SC1091
source "$services/mariadb/env"
bash scripts/test-odbc.sh start "$services/odbc"
# shellcheck disable=SC1091
source "$services/odbc/env"
bash scripts/test-sshd.sh start "$services/sshd"
# shellcheck disable=SC1091
source "$services/sshd/env"
export LUMRA_TEST_JSON_SUITE="${LUMRA_TEST_JSON_SUITE:-$root/../shared/testdata/json-test-suite}"
export LUMRA_TEST_REQUIRE_ALL=1

ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "$tsan_labels"
