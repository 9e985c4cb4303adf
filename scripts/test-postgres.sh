#!/usr/bin/env bash
# Starts a throw-away PostgreSQL 15 server on a free loopback port:  test-postgres.sh start <dir>
# writes <dir>/env with the LUMRA_TEST_PG_* variables the tests read; test-postgres.sh stop <dir> ends it.
set -euo pipefail

usage() {
  echo "usage: bash scripts/test-postgres.sh start|stop <dir>"
  echo "Starts a throw-away PostgreSQL 15 server on a free loopback port and writes <dir>/env;"
  echo "stop ends it and removes <dir>."
}
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  start | stop) [ $# -eq 2 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac
action="$1"; dir="$(realpath -m "$2")"
pgbin=/usr/lib/postgresql/15/bin

# As root, the server's programs run as postgres, from / since the caller's folder (a checkout in
# /root, say) may be closed to that user.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

case "$action" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    password="lumra-test-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    printf '%s\n' "$password" > "$dir/pwfile"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir/pwfile"
    as_owner "$pgbin/initdb" -D "$dir/data" -U lumra --pwfile="$dir/pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off" start >/dev/null
    as_owner "$pgbin/createdb" -h "$dir" -p "$port" -U lumra lumra_test
    cat > "$dir/env" <<ENV
export LUMRA_TEST_PG_HOST=127.0.0.1
export LUMRA_TEST_PG_PORT=$port
export LUMRA_TEST_PG_USER=lumra
export LUMRA_TEST_PG_PASSWORD=$password
export LUMRA_TEST_PG_DATABASE=lumra_test
export LUMRA_TEST_PG_SOCKET_DIR=$dir
ENV
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
esac
