#!/usr/bin/env bash
# A build that is up to date has nothing left to do: building lumra again runs no step, not even
# the one that fixes the build version (which runs only when a source or the build's environment
# changed). Runs after the build, as CTest does:
#   warm-build-test.sh <ninja> <build folder>
set -euo pipefail
ninja="$1"
folder="$2"
plan="$("$ninja" -C "$folder" -n -d explain app/lumra 2>&1)"
if ! grep -q "no work to do" <<<"$plan"; then
  printf 'building lumra again would do work:\n%s\n' "$plan" >&2
  exit 1
fi
echo "warm build: no work to do"
