#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer)
# and runs every target for a bounded time, as many at once as LUMRA_JOBS allows, each from its
# committed seeds plus what earlier runs found. Fails when any target crashes, leaks, hangs on one
# input or runs out of memory; the input that did it is kept as <folder>/artifacts/<target>-crash-...
# (or -leak-, -timeout-, -oom-) and the target's log as <folder>/logs/<target>.log.
#   scripts/run-fuzz.sh [seconds per target, default 60]
# LUMRA_FUZZ_BUILD names the build folder (default build/fuzz); LUMRA_JOBS caps the compile jobs
# and the targets that run at once (default: every processor).
set -euo pipefail

usage() {
  echo "usage: bash scripts/run-fuzz.sh [seconds per target, default 60]"
  echo "Builds the fuzz targets with clang in ${LUMRA_FUZZ_BUILD:-build/fuzz} and runs each for that long."
  echo "LUMRA_JOBS=N caps the compile jobs and the targets at once (default: every processor)."
}

# One function, read whole before it runs, so editing this file cannot change a run under way.
main() {
  case "${1:-}" in
    --help | -h) usage; exit 0 ;;
  esac
  if [ $# -gt 1 ] || ! [[ "${1:-60}" =~ ^[1-9][0-9]*$ ]]; then
    usage >&2
    exit 2
  fi
  root="$(cd "$(dirname "$0")/.." && pwd)"
  cd "$root"
  # shellcheck source=scripts/jobs.sh
  source scripts/jobs.sh
  jobs="$(build_jobs)"
  seconds="${1:-60}"
  folder="${LUMRA_FUZZ_BUILD:-build/fuzz}"
  targets=(json postgres_lexer mysql_lexer pg_values http_request side_files)

  # -O1 keeps the sanitizers' reports exact while the fuzzers run at a useful speed; asserts stay on.
  echo "fuzz: building the ${#targets[@]} fuzz targets with clang in $folder (ninja counts its steps)"
  CC=clang CXX=clang++ cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DLUMRA_FUZZ=ON -DLUMRA_BUILD_TESTS=OFF \
    -DLUMRA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$folder" --target lumra_fuzz --parallel "$jobs"

  mkdir -p "$folder/artifacts" "$folder/logs"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # At most $jobs targets at once: a target is started when one before it has ended.
  declare -A target_of=()
  failed=()
  # Each target's count, or its failure, as it ends: the run says nothing else meanwhile.
  finish_one() {
    local pid status=0 target runs
    wait -n -p pid "${!target_of[@]}" || status=$?
    target="${target_of[$pid]}"
    unset "target_of[$pid]"
    if [ "$status" -ne 0 ]; then
      failed+=("$target")
      echo "fuzz $target: FAILED (the end of its log follows once every target has ended)"
    else
      runs="$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$folder/logs/$target.log" | tail -1)"
      echo "fuzz $target: ${runs#stat::number_of_executed_units: } inputs"
    fi
  }
  at_once=$((jobs < ${#targets[@]} ? jobs : ${#targets[@]}))
  rounds=$(((${#targets[@]} + at_once - 1) / at_once))
  echo "fuzz: running the ${#targets[@]} targets for $seconds s each, $at_once at once: about" \
    "$((rounds * seconds)) s with no output but each target's count as it ends"
  for target in "${targets[@]}"; do
    if [ "${#target_of[@]}" -ge "$jobs" ]; then finish_one; fi
    corpus="$folder/corpus/$target"
    mkdir -p "$corpus"
    dict=()
    if [ -f "tests/fuzz/$target.dict" ]; then dict=(-dict="tests/fuzz/$target.dict"); fi
    # New inputs go to the first folder (the build's), never into the committed seeds.
    "$folder/tests/fuzz/lumra_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2560 -max_len=16384 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$folder/artifacts/$target-" "$corpus" "tests/fuzz/corpus/$target" \
      >"$folder/logs/$target.log" 2>&1 &
    target_of[$!]="$target"
  done
  while [ "${#target_of[@]}" -gt 0 ]; do finish_one; done
  if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
      echo "fuzz $target FAILED; the end of $folder/logs/$target.log:" >&2
      tail -n 40 "$folder/logs/$target.log" >&2
    done
    exit 1
  fi
}

main "$@"
