#!/usr/bin/env bash
# Tries the whole road on a machine with no database of its own: sets up and builds like run.sh,
# starts a throw-away PostgreSQL on a free loopback port with a small sample schema, starts lumra
# on loopback and prints what to send it. Ctrl-C (or any exit) stops both and removes their files.
#
#   bash scripts/demo.sh [--port N] [--no-build | --lumra PATH] [--env-file FILE]
#
# --no-build uses build/release as it is, --lumra another executable; --env-file writes the
# variables it prints (LUMRA, BODY) to FILE once everything answers, which is how the walk test
# drives it without a terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

port=3000
build=1
lumra="$root/build/release/app/lumra"
env_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --lumra) lumra="$2"; build=0; shift 2 ;;
    --env-file) env_file="$2"; shift 2 ;;
    *) echo "usage: $0 [--port N] [--no-build | --lumra PATH] [--env-file FILE]" >&2; exit 2 ;;
  esac
done

if [ "$build" -eq 1 ]; then
  bash scripts/setup.sh
  bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_BUILD_TESTS=OFF \
    -DLUMRA_BUILD_BENCH=OFF
fi
[ -x "$lumra" ] || { echo "demo: $lumra is missing; run without --no-build" >&2; exit 1; }

work="$(mktemp -d /tmp/lumra-demo.XXXXXX)"
chmod 755 "$work"
server_pid=""
stop_all() {
  trap - EXIT INT TERM
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  bash "$root/scripts/test-postgres.sh" stop "$work/postgres" || true
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "demo: starting PostgreSQL and loading the sample schema (about half a minute)..."
bash scripts/test-postgres.sh start "$work/postgres"
# shellcheck disable=SC1091
source "$work/postgres/env"
demo_psql() {
  PGPASSWORD="$LUMRA_TEST_PG_PASSWORD" psql -q -v ON_ERROR_STOP=1 -h "$LUMRA_TEST_PG_HOST" \
    -p "$LUMRA_TEST_PG_PORT" -U "$LUMRA_TEST_PG_USER" "$@" >/dev/null
}
demo_psql -d "$LUMRA_TEST_PG_DATABASE" -c "CREATE DATABASE demo"
demo_psql -d demo -f "$root/scripts/demo-schema.sql"

mkdir -p "$work/app" "$work/cache" "$work/static"
# The remote service does not exist here: the closed port makes log uploads fail quietly.
"$lumra" --port "$port" --appDir "$work/app" --cacheDir "$work/cache" --staticRoot "$work/static" \
  --serverUrl "http://127.0.0.1:9" &
server_pid=$!

for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/client/status" >/dev/null 2>&1 && break
  kill -0 "$server_pid" 2>/dev/null || { echo "demo: lumra did not start" >&2; exit 1; }
  sleep 0.1
done

body=$(jq -cn --arg host "$LUMRA_TEST_PG_HOST" --arg port "$LUMRA_TEST_PG_PORT" \
  --arg user "$LUMRA_TEST_PG_USER" --arg password "$LUMRA_TEST_PG_PASSWORD" \
  '{id: "demodemodemodemo", info: {nickname: "demo", type: "postgres", host: $host,
    port: $port, database: "demo", user: $user, password: $password}}')

exports="export LUMRA=http://127.0.0.1:$port
export BODY='$body'"
if [ -n "$env_file" ]; then
  printf '%s\n' "$exports" > "$env_file.tmp"
  mv "$env_file.tmp" "$env_file"
fi

cat <<EOF

demo: lumra answers on http://127.0.0.1:$port, PostgreSQL on 127.0.0.1:$LUMRA_TEST_PG_PORT
      (tables customers, products, orders, order_items and events, a million rows).
In another terminal:

$exports

then follow the walk in the README ("Trying it"), starting with

curl -s \$LUMRA/client/connection -d "\$BODY"

Ctrl-C here stops lumra and PostgreSQL and removes their files.
EOF
wait "$server_pid"
