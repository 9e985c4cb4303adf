#!/usr/bin/env bash
# Runs one of the paused-server tests against servers of its own, which it pauses with SIGSTOP:
#   paused-server-test.sh <source dir> <lumra_paused_server_test binary> postgres|mariadb|tunnel
# The shared test servers are never paused, since other tests use them at the same time; the
# shared PostgreSQL server, when there is one, is handed on as LUMRA_TEST_OTHER_PG_* (a server
# that answers, to switch to). Every process of the private servers is resumed and the servers
# stopped on every way out, also when the test itself is killed.
# Exits 77 (skipped) when the SSH test server cannot be started (it needs root), or 1 instead
# when LUMRA_TEST_REQUIRE_ALL=1.
set -euo pipefail
root="$1"
binary="$2"
servers="$3"

dir="$(mktemp -d /tmp/lumra-paused.XXXXXX)"
chmod 755 "$dir"

resume_tree() {  # pid: the process and all its descendants
  kill -CONT "$1" 2>/dev/null || true
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do resume_tree "$child"; done
}
finish() {
  local file
  for file in "$dir/pg/data/postmaster.pid" "$dir/mariadb/mysqld.pid" "$dir/sshd/sshd.pid"; do
    if [ -s "$file" ]; then resume_tree "$(head -n 1 "$file")"; fi
  done
  # MariaDB's server runs under runuser (as root), which stops itself when its child is stopped:
  # until it is continued too, it reaps nothing, and the stopped server would look alive for good.
  if [ -s "$dir/mariadb/mysqld.pid" ]; then
    local parent
    parent="$(ps -o ppid= -p "$(cat "$dir/mariadb/mysqld.pid")" | tr -d ' ')"
    if [ "${parent:-0}" -gt 1 ]; then kill -CONT "$parent" 2>/dev/null || true; fi
  fi
  bash "$root/scripts/test-sshd.sh" stop "$dir/sshd" >/dev/null 2>&1 || true
  bash "$root/scripts/test-postgres.sh" stop "$dir/pg" >/dev/null 2>&1 || true
  bash "$root/scripts/test-mariadb.sh" stop "$dir/mariadb" >/dev/null 2>&1 || true
  bash "$root/scripts/test-odbc.sh" stop "$dir/odbc" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap finish EXIT

export LUMRA_TEST_OTHER_PG_HOST="${LUMRA_TEST_PG_HOST:-}" LUMRA_TEST_OTHER_PG_PORT="${LUMRA_TEST_PG_PORT:-}"
export LUMRA_TEST_OTHER_PG_USER="${LUMRA_TEST_PG_USER:-}" LUMRA_TEST_OTHER_PG_PASSWORD="${LUMRA_TEST_PG_PASSWORD:-}"
export LUMRA_TEST_OTHER_PG_DATABASE="${LUMRA_TEST_PG_DATABASE:-}"

case "$servers" in
  postgres) filter='PausedServerTest.Postgres*' ;;
  mariadb) filter='PausedServerTest.MariaDb*' ;;
  tunnel) filter='PausedServerTest.ATunnel*' ;;
  *) echo "usage: $0 <source dir> <binary> postgres|mariadb|tunnel" >&2; exit 2 ;;
esac
if [ "$servers" = mariadb ]; then
  bash "$root/scripts/test-mariadb.sh" start "$dir/mariadb" >/dev/null
  source "$dir/mariadb/env"
  bash "$root/scripts/test-odbc.sh" start "$dir/odbc" >/dev/null
  source "$dir/odbc/env"
else
  bash "$root/scripts/test-postgres.sh" start "$dir/pg"
  source "$dir/pg/env"
fi
if [ "$servers" = tunnel ]; then
  if ! bash "$root/scripts/test-sshd.sh" start "$dir/sshd" >"$dir/sshd-start.log" 2>&1; then
    cat "$dir/sshd-start.log" >&2
    echo "the SSH test server did not start (it needs root)" >&2
    if [ "${LUMRA_TEST_REQUIRE_ALL:-}" = 1 ]; then exit 1; fi
    exit 77
  fi
  source "$dir/sshd/env"
fi
export LUMRA_TEST_PAUSED_SERVERS="$servers"
"$binary" --gtest_filter="$filter"
