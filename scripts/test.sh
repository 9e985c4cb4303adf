#!/usr/bin/env bash
# Sets up a Debian 12 machine, checks the tree (format, layering), builds everything (a normal
# build with its tests and benchmarks, the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrent components' tests under ThreadSanitizer, all with
# warnings as errors), fuzzes the parsers of outside input for a bounded time, starts the test
# servers on loopback and runs every test. A test whose server or tool is missing fails here
# instead of skipping (LUMRA_TEST_REQUIRE_ALL=1). --help says what it needs and costs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/jobs.sh
source scripts/jobs.sh
# shellcheck source=scripts/as-root.sh
source scripts/as-root.sh

# The public JSON test suite is data from outside this tree: CI puts it beside the clone, and
# without it the one test that reads it is left out by name, the rest runs as ever.
json_suite_beside="$(realpath -m "$root/../shared/testdata/json-test-suite")"
json_suite_test=JsonParseTest.ConformsToJsonTestSuite

usage() {
  cat <<EOF
usage: bash scripts/test.sh   (as root; no arguments)

Installs the test packages (about 1.2 GB beyond run.sh's), checks the format and the layering,
makes three builds (normal, AddressSanitizer and UndefinedBehaviorSanitizer, ThreadSanitizer) and
a fuzz build (about 12 GB of build folders under build/), fuzzes for a minute, starts PostgreSQL,
MariaDB and an SSH server on loopback and runs every test: some 20 minutes on 15 cores from a
fresh clone, more on fewer. Before each long step it says what comes and for how long.

Needs root: for the packages, and for the SSH test server, which adds a system user of its own for
the run (useradd, /etc/pam.d, /run/sshd). As another user it stops at once and says how to run it.
LUMRA_JOBS=N caps the compile jobs, fuzzers and tests at once (default: every processor).
LUMRA_TEST_JSON_SUITE names the JSON conformance suite's folder (default: $json_suite_beside);
without the suite, the test $json_suite_test is skipped.
EOF
}
if [ $# -gt 0 ]; then
  case "$1" in
    --help | -h) usage; exit 0 ;;
    *) echo "test.sh: takes no arguments (got $1)" >&2; usage >&2; exit 2 ;;
  esac
fi
jobs="$(build_jobs)"

# Checked before anything is installed or built: the SSH test server, which comes last, cannot
# start as another user. The variables test.sh reads go along, as sudo and su drop them.
if [ "$(id -u)" -ne 0 ]; then
  command_line="bash $(printf '%q' "$(realpath "$0")")"
  for variable in LUMRA_JOBS LUMRA_TEST_JSON_SUITE; do
    if [ -n "${!variable:-}" ]; then
      command_line="$variable=$(printf '%q' "${!variable}") $command_line"
    fi
  done
  {
    echo "test.sh: needs root, so it stops before any install or build: it installs the test"
    echo "packages, and its SSH test server adds a system user of its own for the run (useradd,"
    echo "/etc/pam.d, /run/sshd)."
    if command -v sudo >/dev/null 2>&1; then
      echo "Run it through sudo (the build folders are handed back to you at the end):"
      echo "  sudo $command_line"
    else
      echo "sudo is not installed; run it as root:"
      as_root_hint "$command_line"
    fi
  } >&2
  exit 1
fi

skip_tests=()
if [ -n "${LUMRA_TEST_JSON_SUITE:-}" ]; then
  export LUMRA_TEST_JSON_SUITE
elif [ -d "$json_suite_beside/test_parsing" ]; then
  export LUMRA_TEST_JSON_SUITE="$json_suite_beside"
else
  echo "test.sh: the JSON conformance suite was not found (no folder $json_suite_beside;" \
    "LUMRA_TEST_JSON_SUITE names one), so the test $json_suite_test is skipped"
  skip_tests=(-E "^${json_suite_test//./\\.}\$")
fi

# Run through sudo, the build folders are made by root: hand them back to the user who asked, so
# that their own run.sh can build there afterwards.
give_back_builds() {
  if [ -n "${SUDO_UID:-}" ] && [ -n "${SUDO_GID:-}" ] && [ -d build ]; then
    chown -R "$SUDO_UID:$SUDO_GID" build || true
  fi
}
trap give_back_builds EXIT

# One line before each step that runs long, saying what it does and for how long, so that a quiet
# stretch does not pass for a hang.
step() { echo "test.sh: $*"; }

step "installing the test packages that are missing (on a fresh machine some minutes)"
bash scripts/setup.sh test
step "checking the format of every C++ file with clang-format (under a minute; it names only" \
  "files that are off)"
bash scripts/check-format
bash scripts/check-layers

# The components whose tests also run under ThreadSanitizer: those that share state across threads
# (the TSan build folder builds everything; only these labels run there).
tsan_labels='^(client.*|sql_.*|odbc|ssh|cache|run)$'

# Every option a build relies on is given, so a folder that another script configured otherwise
# (run.sh leaves tests and benchmarks out of build/release) is set back.
export LUMRA_JOBS="$jobs"
step "building build/release with its tests and benchmarks; then build/asan and build/tsan" \
  "(ninja counts the steps of each; the three builds are most of the run)"
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_WERROR=ON \
  -DLUMRA_BUILD_TESTS=ON -DLUMRA_BUILD_BENCH=ON -DLUMRA_SANITIZE=OFF -DLUMRA_TSAN=OFF \
  -DLUMRA_FUZZ=OFF
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMRA_WERROR=ON \
  -DLUMRA_BUILD_TESTS=ON -DLUMRA_BUILD_BENCH=OFF -DLUMRA_SANITIZE=ON -DLUMRA_TSAN=OFF \
  -DLUMRA_FUZZ=OFF
bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_WERROR=ON \
  -DLUMRA_BUILD_TESTS=ON -DLUMRA_BUILD_BENCH=OFF -DLUMRA_SANITIZE=OFF -DLUMRA_TSAN=ON \
  -DLUMRA_FUZZ=OFF
# The fuzz targets, about a minute each (clang; a build folder of their own).
step "fuzzing the parsers of outside input: a build with clang, then each target for a minute"
bash scripts/run-fuzz.sh 60

services="$(mktemp -d /tmp/lumra-test-services.XXXXXX)"
chmod 755 "$services"
stop_services() {
  bash scripts/test-sshd.sh stop "$services/sshd" || true
  bash scripts/test-postgres.sh stop "$services/postgres" || true
  bash scripts/test-mariadb.sh stop "$services/mariadb" || true
  bash scripts/test-odbc.sh stop "$services/odbc" || true
  rm -rf "$services"
  give_back_builds
}
trap stop_services EXIT

step "starting PostgreSQL, MariaDB and an SSH server on loopback (some seconds)"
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
export LUMRA_TEST_REQUIRE_ALL=1

# A folder in which ctest finds no test fails the run: a green run must have run the tests.
run_tests() { ctest --output-on-failure --no-tests=error -j "$jobs" "${skip_tests[@]}" "$@"; }
step "running every test of build/release, then of build/asan, then the concurrent" \
  "components' of build/tsan, $jobs at once (ctest names each test as it ends; the slowest take" \
  "a minute or two)"
run_tests --test-dir build/release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests --test-dir build/asan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests --test-dir build/tsan -L "$tsan_labels"
