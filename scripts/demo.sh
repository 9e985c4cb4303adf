#!/usr/bin/env bash
# Tries the whole road on a machine with no database of its own: sets up and builds like run.sh
# (with PostgreSQL's server programs besides), starts lumra on loopback and a throw-away PostgreSQL
# on a free loopback port with a small sample schema, and prints what to send lumra. Ctrl-C (or
# any exit) stops both and removes their files.
#
#   bash scripts/demo.sh [--port N] [--no-build | --lumra PATH] [--env-file FILE]
#
# --port is lumra's port (3000 unless given; 0 takes any free one). --no-build uses build/release
# as it is, --lumra another executable; --env-file writes the variables it prints (LUMRA, BODY) to
# FILE once everything answers, which is how the walk test drives it without a terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/loopback.sh
source scripts/loopback.sh
# shellcheck source=scripts/jobs.sh
source scripts/jobs.sh

# How long PostgreSQL takes to start and load the sample schema, once everything is built.
schema_time="about 10 seconds"

usage() {
  echo "usage: bash scripts/demo.sh [--port N] [--no-build | --lumra PATH] [--env-file FILE]"
  echo "Starts lumra (port 3000 unless given) and a throw-away PostgreSQL with a sample schema on"
  echo "loopback ($schema_time once built), and prints what to paste into a second terminal of"
  echo "the same account. Ctrl-C stops both. LUMRA_JOBS=N caps the compile jobs (default: every"
  echo "processor)."
}
misuse() {
  usage >&2
  exit 2
}

port=3000
build=1
lumra="$root/build/release/app/lumra"
env_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --port) [ $# -ge 2 ] || misuse; port="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --lumra) [ $# -ge 2 ] || misuse; lumra="$2"; build=0; shift 2 ;;
    --env-file) [ $# -ge 2 ] || misuse; env_file="$2"; shift 2 ;;
    *) misuse ;;
  esac
done

if [ "$build" -eq 1 ]; then
  # A LUMRA_JOBS that build.sh would refuse stops the demo before setup.
  build_jobs >/dev/null
  bash scripts/setup.sh demo
  bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_BUILD_TESTS=OFF \
    -DLUMRA_BUILD_BENCH=OFF
fi
[ -x "$lumra" ] || { echo "demo: $lumra is missing; run without --no-build" >&2; exit 1; }

# Bounds on waiting for lumra: its start (it listens, or ends, within a moment) and any one request.
start_limit_s=30
request_limit_s=10

work="$(mktemp -d /tmp/lumra-demo.XXXXXX)"
chmod 755 "$work"
server_pid=""
tee_pid=""
stop_all() {
  trap - EXIT INT TERM
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$tee_pid" ]; then
    wait "$tee_pid" 2>/dev/null || true
  fi
  bash "$root/scripts/test-postgres.sh" stop "$work/postgres" || true
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work/app" "$work/cache" "$work/static"
# lumra's own lines go to the terminal and to a file: the demo goes on only once lumra itself has
# said which port it listens on. An answer on the port proves nothing, since another program may
# hold it.
mkfifo "$work/lumra.pipe"
tee "$work/lumra.out" <"$work/lumra.pipe" &
tee_pid=$!
"$lumra" --port "$port" --appDir "$work/app" --cacheDir "$work/cache" --staticRoot "$work/static" \
  --serverUrl "$no_service_url" >"$work/lumra.pipe" 2>&1 &
server_pid=$!

# Its start lines end with staticRoot, so once that one is there the port line is whole.
listening=""
deadline=$((SECONDS + start_limit_s))
while [ -z "$listening" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$server_pid" 2>/dev/null; do
  sleep 0.1
  if grep -q '^staticRoot: ' "$work/lumra.out"; then
    listening="$(sed -n 's/^port: \([0-9][0-9]*\)$/\1/p' "$work/lumra.out" | head -n 1)"
  fi
done
if [ -z "$listening" ]; then
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  wait "$tee_pid" 2>/dev/null || true
  tee_pid=""
  if grep -q "Address already in use" "$work/lumra.out"; then
    busy_port_hint demo "$port"
  elif grep -q "cannot listen" "$work/lumra.out"; then
    echo "demo: lumra cannot listen on port $port (see above); choose another with --port" >&2
  else
    echo "demo: lumra did not start (see above)" >&2
  fi
  exit 1
fi
answer="$(curl -s --max-time "$request_limit_s" "http://127.0.0.1:$listening/client/status" || true)"
if [ "$answer" != "The client is running." ]; then
  echo "demo: lumra does not answer on port $listening" >&2
  exit 1
fi

echo "demo: starting PostgreSQL and loading the sample schema ($schema_time)..."
bash scripts/test-postgres.sh start "$work/postgres"
# shellcheck disable=SC1091
source "$work/postgres/env"
demo_psql() {
  PGPASSWORD="$LUMRA_TEST_PG_PASSWORD" psql -q -v ON_ERROR_STOP=1 -h "$LUMRA_TEST_PG_HOST" \
    -p "$LUMRA_TEST_PG_PORT" -U "$LUMRA_TEST_PG_USER" "$@" >/dev/null
}
demo_psql -d "$LUMRA_TEST_PG_DATABASE" -c "CREATE DATABASE demo"
demo_psql -d demo -f "$root/scripts/demo-schema.sql"

body=$(jq -cn --arg host "$LUMRA_TEST_PG_HOST" --arg port "$LUMRA_TEST_PG_PORT" \
  --arg user "$LUMRA_TEST_PG_USER" --arg password "$LUMRA_TEST_PG_PASSWORD" \
  '{id: "demodemodemodemo", info: {nickname: "demo", type: "postgres", host: $host,
    port: $port, database: "demo", user: $user, password: $password}}')

exports="export LUMRA=http://127.0.0.1:$listening
export BODY='$body'"
if [ -n "$env_file" ]; then
  printf '%s\n' "$exports" > "$env_file.tmp"
  mv "$env_file.tmp" "$env_file"
fi

cat <<EOF

demo: lumra answers on http://127.0.0.1:$listening, PostgreSQL on 127.0.0.1:$LUMRA_TEST_PG_PORT
      (tables customers, products, orders, order_items and events, a million rows).
In another terminal:

$exports

then follow the walk in the README ("Trying it"), starting with

curl -s \$LUMRA/client/connection -d "\$BODY"

Ctrl-C here stops lumra and PostgreSQL and removes their files.
EOF
wait "$server_pid"
