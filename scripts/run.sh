#!/usr/bin/env bash
# Installs what building and running lumra needs on a Debian 12 machine (setup.sh run: no server
# package), builds it (nothing to do when no source changed) and starts its server on 127.0.0.1
# with its folders under the project's run/ folder. Extra arguments go to lumra and win over the
# defaults here (for example --port 3002).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# shellcheck source=scripts/loopback.sh
source scripts/loopback.sh

bash scripts/setup.sh run
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_BUILD_TESTS=OFF -DLUMRA_BUILD_BENCH=OFF

# The port lumra will take: the last --port given, as lumra itself reads it (none when it is only
# asked for its help). When another program holds it, say so and name a free one, as the demo
# does, in place of lumra's bare refusal.
port=3000
previous=""
for argument in "$@"; do
  case "$argument" in
    --port=*) port="${argument#--port=}" ;;
    --help | -h) port=0 ;;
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
