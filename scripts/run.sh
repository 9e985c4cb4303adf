#!/usr/bin/env bash
# Installs what building and running lumra needs on a Debian 12 machine (setup.sh run: no server
# package), builds it (nothing to do when no source changed) and starts its server on 127.0.0.1
# with its folders under the project's run/ folder. Extra arguments go to lumra and win over the
# defaults here (for example --port 3002). --help says which options it sets and does nothing else.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/loopback.sh
source scripts/loopback.sh
# shellcheck source=scripts/jobs.sh
source scripts/jobs.sh

usage() {
  cat <<EOF
usage: bash scripts/run.sh [lumra options...]

Installs what building and running lumra needs (as root, or through sudo), builds build/release
when a source changed and runs lumra in this terminal, where it prints its port and folders.
Ctrl-C stops it. Its log is run/cache/app_data/client.log.

run.sh gives lumra all of its options:
  --port 3000
  --appDir $root/run/app
  --cacheDir $root/run/cache
  --staticRoot $root/run/static   (stays empty: the front end's files are not in this tree)
  --serverUrl $no_service_url     (nothing listens there, so no log event leaves the machine)
Any of them given to run.sh wins over its own, for example: bash scripts/run.sh --port 3002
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

# The port lumra will take: the last --port given, as lumra itself reads it. When another program
# holds it, say so and name a free one, as the demo does, in place of lumra's bare refusal.
port=3000
previous=""
for argument in "$@"; do
  case "$argument" in
    --port=*) port="${argument#--port=}" ;;
    *) if [ "$previous" = "--port" ]; then port="$argument"; fi ;;
  esac
  previous="$argument"
done
if [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$port))" -ne 0 ] && port_taken "$((10#$port))"; then
  busy_port_hint run "$((10#$port))"
  exit 1
fi

mkdir -p run/app run/cache run/static
exec build/release/app/lumra --port 3000 --appDir "$root/run/app" --cacheDir "$root/run/cache" \
  --staticRoot "$root/run/static" --serverUrl "$no_service_url" "$@"
