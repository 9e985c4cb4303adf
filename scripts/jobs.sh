# shellcheck shell=bash
# How many jobs the scripts that build, fuzz or run tests start at once. Sourced, not run.

# Prints LUMRA_JOBS when it is set, else the number of processors this process may use (nproc,
# which also heeds OMP_NUM_THREADS). A value that is not a whole number from 1 fails with a message
# naming the variable, before any work starts.
build_jobs() {
  local jobs="${LUMRA_JOBS:-}"
  if [ -z "$jobs" ]; then
    nproc
    return 0
  fi
  if ! [[ "$jobs" =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "LUMRA_JOBS=$jobs: give the number of jobs at once, a whole number from 1 (for example" \
      "LUMRA_JOBS=4)" >&2
    return 1
  fi
  echo "$jobs"
}
