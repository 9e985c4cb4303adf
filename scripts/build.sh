#!/usr/bin/env bash
# Configures and builds one build folder: build.sh <folder> [extra cmake arguments...]
# LUMRA_JOBS caps the compile jobs at once (default: every processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/jobs.sh
source "$root/scripts/jobs.sh"

usage() {
  echo "usage: bash scripts/build.sh <build folder> [cmake -D options...]"
  echo "Configures the folder (Ninja) and builds it; LUMRA_JOBS=N caps the compile jobs."
}
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  "" | -*) usage >&2; exit 2 ;;
esac
folder="$1"; shift
jobs="$(build_jobs)"
cmake -S "$root" -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder" --parallel "$jobs"
