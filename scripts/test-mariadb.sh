#!/usr/bin/env bash
# Starts a throw-away MariaDB server on a free loopback port:  test-mariadb.sh start <dir>
# writes <dir>/env with the LUMRA_TEST_MYSQL_* variables the tests read; test-mariadb.sh stop <dir>
# ends it. As root the server runs as the unprivileged mysql user, which mariadbd requires.
set -euo pipefail

usage() {
  echo "usage: bash scripts/test-mariadb.sh start|stop <dir>"
  echo "Starts a throw-away MariaDB server on a free loopback port and writes <dir>/env;"
  echo "stop ends it and removes <dir>."
}
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  start | stop) [ $# -eq 2 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac
action="$1"; dir="$2"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u mysql -- "$@"; else "$@"; fi
}

case "$action" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown mysql "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    password="lumra-test-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    socket="$dir/mysqld.sock"
    if ! as_owner mariadb-install-db --no-defaults --datadir="$dir/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1; then
      echo "MariaDB's data folder could not be made; the installer's log:" >&2
      cat "$dir/install.log" >&2 || true
      exit 1
    fi
    as_owner mariadbd --no-defaults --datadir="$dir/data" --socket="$socket" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --log-error="$dir/server.log" \
      --innodb-flush-log-at-trx-commit=0 --character-set-server=utf8mb4 --max-connections=200 \
      >/dev/null 2>&1 &
    ready=0
    for _ in $(seq 1 600); do
      if as_owner mariadb-admin --no-defaults -S "$socket" -u "$(as_owner id -un)" ping >/dev/null 2>&1; then
        ready=1
        break
      fi
      sleep 0.1
    done
    if [ "$ready" -ne 1 ]; then
      echo "MariaDB did not start; its log:" >&2
      cat "$dir/server.log" >&2 || true
      exit 1
    fi
    # The installer grants the installing system user socket access as a database superuser.
    as_owner mariadb --no-defaults -S "$socket" -u "$(as_owner id -un)" <<SQL
CREATE DATABASE lumra_test CHARACTER SET utf8mb4;
CREATE USER 'lumra'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'lumra'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON *.* TO 'lumra'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL ON *.* TO 'lumra'@'localhost' WITH GRANT OPTION;
SQL
    cat > "$dir/env" <<ENV
export LUMRA_TEST_MYSQL_HOST=127.0.0.1
export LUMRA_TEST_MYSQL_PORT=$port
export LUMRA_TEST_MYSQL_USER=lumra
export LUMRA_TEST_MYSQL_PASSWORD=$password
export LUMRA_TEST_MYSQL_DATABASE=lumra_test
export LUMRA_TEST_MYSQL_SOCKET=$socket
ENV
    ;;
  stop)
    if [ -f "$dir/mysqld.pid" ]; then
      pid="$(cat "$dir/mysqld.pid")"
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
esac
