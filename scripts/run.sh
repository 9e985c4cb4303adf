#!/usr/bin/env bash
# Installs what building and running lumra needs on a Debian 12 machine (setup.sh run: no server
# package), builds it (nothing to do when no source changed) and starts its server on 127.0.0.1
# with its folders under the project's run/ folder. Extra arguments go to lumra and win over the
# defaults here (for example --port 3002).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh run
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRA_BUILD_TESTS=OFF -DLUMRA_BUILD_BENCH=OFF

mkdir -p run/app run/cache run/static
exec build/release/app/lumra --port 3000 --appDir "$root/run/app" --cacheDir "$root/run/cache" \
  --staticRoot "$root/run/static" --serverUrl "http://127.0.0.1:3001" "$@"
