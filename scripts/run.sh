#!/usr/bin/env bash
# Installs what building and running lumra needs on a Debian 12 machine (setup.sh run: no server
# package), builds it (nothing to do when no source changed) and starts its server on 127.0.0.1
# with its folders under the project's run/ folder. Extra arguments go to lumra and win over the
# defaults here (for example --port 3002). --help says which options it sets and does nothing else.
# When a lumra already runs on its folders, or another program holds its port, it says which one
# and what to run instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/loopback.sh
source scripts/loopback.sh
# shellcheck source=scripts/jobs.sh
source scripts/jobs.sh
# shellcheck source=scripts/odbc-drivers.sh
source scripts/odbc-drivers.sh

usage() {
  cat <<EOF
usage: bash scripts/run.sh [lumra options...]

Installs what building and running lumra needs (as root, or through sudo), builds build/release
when a source changed and runs lumra in this terminal, where it prints its port and folders.
Ctrl-C stops it. Its log is run/cache/app_data/client.log. The first start installs for a minute
or two, then builds: some 4 minutes on 4 cores; a second start compiles and links nothing.

run.sh gives lumra all of its options:
  --port 3000
  --appDir $root/run/app
  --cacheDir $root/run/cache
  --staticRoot $root/run/static   (stays empty: the front end's files are not in this tree)
  --serverUrl $no_service_url     (nothing listens there, so no log event leaves the machine)
Any of them given to run.sh wins over its own, for example: bash scripts/run.sh --port 3002
MySQL connections use MariaDB Connector/ODBC and SQL Server connections FreeTDS, registered in
run/odbc/odbcinst.ini; a caller's own LUMRA_MYSQL_ODBC_DRIVER, LUMRA_SQLSERVER_ODBC_DRIVER or
ODBCSYSINI is kept instead.
LUMRA_JOBS=N caps the compile jobs (default: every processor).
EOF
}
for argument in "$@"; do
  case "$argument" in
    --help | -h) usage; exit 0 ;;
  esac
done
# A LUMRA_JOBS that build.sh would refuse stops the run before setup.
build_jobs >/dev/null

bash scripts/setup.sh run
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_BUILD_TESTS=OFF -DLUMRA_BUILD_BENCH=OFF

# The port and folders lumra will take: the last of each given, as lumra itself reads them.
port=3000
app_dir="$root/run/app"
cache_dir="$root/run/cache"
previous=""
for argument in "$@"; do
  case "$argument" in
    --port=*) port="${argument#--port=}" ;;
    --appDir=*) app_dir="${argument#--appDir=}" ;;
    --cacheDir=*) cache_dir="${argument#--cacheDir=}" ;;
    *)
      case "$previous" in
        --port) port="$argument" ;;
        --appDir) app_dir="$argument" ;;
        --cacheDir) cache_dir="$argument" ;;
      esac
      ;;
  esac
  previous="$argument"
done

# Whether the port asked for is a port number that another program holds now (lumra itself
# refuses one that is no port number).
port_is_busy() {
  [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$port))" -ne 0 ] && port_taken "$((10#$port))"
}

# A lumra that runs on these folders (this tree's own, most often, started by an earlier run.sh)
# keeps a second one off them whatever its port: say which one it is, how to stop it, and the
# command that starts a second one beside it, with a free port and folders no lumra holds.
holder=""
for lock in "$app_dir" "$cache_dir/app_data"; do
  holder="$(lock_holder "$lock")"
  if [ -n "$holder" ]; then break; fi
done
if [ -n "$holder" ]; then
  other=2
  while [ -n "$(lock_holder "$root/run/$other/app")" ] ||
    [ -n "$(lock_holder "$root/run/$other/cache/app_data")" ]; do
    other=$((other + 1))
  done
  free_port="$port"
  if port_is_busy; then free_port="$(free_port_after "$((10#$port))")"; fi
  {
    echo "run: $(describe_process "$holder") already runs on the folders"
    echo "  $app_dir and $cache_dir;"
    echo "a second lumra cannot use them, on any port."
    echo "To stop it: $(stop_hint "$holder")"
    echo "To start a second one beside it, with a free port and folders of its own:"
    echo "  bash scripts/run.sh --port $free_port --appDir $(printf '%q' "$root/run/$other/app")" \
      "--cacheDir $(printf '%q' "$root/run/$other/cache")"
  } >&2
  exit 1
fi
# When another program holds the port, say so and name a free one, as the demo does, in place of
# lumra's bare refusal.
if port_is_busy; then
  busy_port_hint run "$((10#$port))"
  exit 1
fi

mkdir -p run/app run/cache run/static
# MySQL and SQL Server connections go through the ODBC drivers setup.sh installed: registered in
# an odbcinst.ini of run/'s own, at the threading level a cancel needs, and named to lumra. A
# caller who names a driver or an odbcinst.ini folder of their own keeps them.
if [ -z "${LUMRA_MYSQL_ODBC_DRIVER:-}${LUMRA_SQLSERVER_ODBC_DRIVER:-}${ODBCSYSINI:-}" ]; then
  write_odbcinst "$root/run/odbc" \
    "Lumra MariaDB|MariaDB Connector/ODBC|libmaodbc.so" \
    "Lumra FreeTDS|FreeTDS ODBC driver (SQL Server)|libtdsodbc.so"
  export ODBCSYSINI="$root/run/odbc" ODBCINSTINI=odbcinst.ini
  export LUMRA_MYSQL_ODBC_DRIVER="Lumra MariaDB" LUMRA_SQLSERVER_ODBC_DRIVER="Lumra FreeTDS"
  echo "run: MySQL connections use MariaDB Connector/ODBC, SQL Server connections FreeTDS" \
    "(registered in run/odbc/odbcinst.ini)"
fi
exec build/release/app/lumra --port 3000 --appDir "$root/run/app" --cacheDir "$root/run/cache" \
  --staticRoot "$root/run/static" --serverUrl "$no_service_url" "$@"
