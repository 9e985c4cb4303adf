# shellcheck shell=bash
# What run.sh and demo.sh share about the loopback ports of the lumra they start. Sourced, not run.

# lumra posts its log events to the remote service at this URL, which does not exist here. Nothing
# listens on port 9 (discard) of a machine that runs no discard service, and as a privileged port
# only root can take it, so every upload fails at once and none reaches a program that happens to
# hold some port of its own, such as the lumra of the other script; no script suggests port 9.
# shellcheck disable=SC2034  # read by the scripts that source this
no_service_url="http://127.0.0.1:9"
no_service_port=9

# Whether a program accepts connections on 127.0.0.1:$1. A listener too busy to accept within a
# second counts as one.
port_taken() {
  local status=0
  # shellcheck disable=SC2016  # $1 is the inner shell's
  timeout 1 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' port_taken "$1" 2>/dev/null || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 124 ]
}

# Prints a port above $1 that no program holds now (never the service port above), or 0, which
# makes lumra take any free one, when the next hundred are all held.
free_port_after() {
  local port
  for port in $(seq $((10#$1 + 1)) $((10#$1 + 100))); do
    if [ "$port" -le 65535 ] && [ "$port" -ne "$no_service_port" ] && ! port_taken "$port"; then
      echo "$port"
      return 0
    fi
  done
  echo 0
}

# Says on standard error that another program holds port $2, so the lumra of script $1 (run or
# demo) cannot listen there, and names the command with a port that is free now.
busy_port_hint() {
  echo "$1: port $2 is taken by another program, so lumra cannot listen on it;" \
    "choose a free one with --port, for example: bash scripts/$1.sh --port $(free_port_after "$2")" >&2
}
