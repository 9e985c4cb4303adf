# shellcheck shell=bash
# What run.sh and demo.sh share about the loopback ports of the lumra they start, and the
# processes that hold a port or a folder's lock. Sourced, not run; $root is the tree.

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

# Prints the process that listens on TCP port $1 (of 127.0.0.1 or every address), or nothing
# where /proc does not show it: the kernel's socket tables give the socket, and the open files of
# a process name it only to its own user and root.
port_holder() {
  local hex inode found
  hex="$(printf '%04X' "$1")"
  inode="$(awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10; exit }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null || true)"
  if [ -z "$inode" ] || [ "$inode" = 0 ]; then return 0; fi
  found="$(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$inode\]" -print -quit 2>/dev/null || true)"
  if [ -n "$found" ]; then
    found="${found#/proc/}"
    echo "${found%%/*}"
  fi
}

# Prints the process that holds the lock (flock) of file or folder $1 (a back end locks each of its
# folders itself), as /proc/locks names it by device and inode, or nothing when no process holds
# it. Whoever asks sees the holder of any file.
lock_holder() {
  local file
  file="$(stat -c '%Hd %Ld %i' "$1" 2>/dev/null)" || return 0
  # shellcheck disable=SC2086  # three numbers
  file="$(printf '%02x:%02x:%s' $file)"
  awk -v file="$file" '$2 == "FLOCK" && $6 == file { print $5; exit }' /proc/locks
}

# Prints the TCP ports on which process $1 listens, one a line (none where /proc hides them).
listening_ports() {
  local inodes hex
  inodes="$(find "/proc/$1/fd" -maxdepth 1 -lname 'socket:*' -printf '%l\n' 2>/dev/null |
    sed 's/^socket:\[\(.*\)\]$/\1/' || true)"
  [ -n "$inodes" ] || return 0
  awk 'NR == FNR { wanted[$1]; next }
    $4 == "0A" && ($10 in wanted) { n = split($2, address, ":"); print address[n] }' \
    <(printf '%s\n' "$inodes") /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    while read -r hex; do echo "$((16#$hex))"; done | sort -nu
}

# Names process $1 for a message: this tree's lumra (the build of the tree in $root, or a lumra
# that run.sh or the demo started there), another lumra, or the process alone, with the ports it
# listens on.
describe_process() {
  local exe ports what
  exe="$(readlink "/proc/$1/exe" 2>/dev/null || true)"
  exe="${exe% (deleted)}"
  # shellcheck disable=SC2154  # $root is the tree of the script that sources this
  if [ "$(basename "${exe:-none}")" = lumra ] &&
    { [ "/proc/$1/exe" -ef "$root/build/release/app/lumra" ] || [ "/proc/$1/cwd" -ef "$root" ]; }
  then
    what="this tree's lumra ($exe, process $1"
  elif [ "$(basename "${exe:-none}")" = lumra ]; then
    what="another lumra ($exe, process $1"
  elif [ -n "$exe" ]; then
    what="$exe (process $1"
  else
    what="process $1 (of another user"
  fi
  ports="$(listening_ports "$1" | paste -sd ' ' -)"
  if [ -n "$ports" ]; then what+=", listening on port ${ports// /, }"; fi
  echo "$what)"
}

# How to stop process $1, which runs in a terminal of its own.
stop_hint() {
  echo "Ctrl-C in its terminal, or: kill $1"
}

# Says on standard error that another program holds port $2, so the lumra of script $1 (run or
# demo) cannot listen there: which one where /proc shows it, how to stop it when it is a lumra, and
# the command with a port that is free now.
busy_port_hint() {
  local holder what="another program"
  holder="$(port_holder "$2")"
  if [ -n "$holder" ]; then what="$(describe_process "$holder")"; fi
  {
    echo "$1: port $2 is taken by $what, so lumra cannot listen on it."
    case "$what" in
      *lumra\ \(*) echo "To stop it: $(stop_hint "$holder")" ;;
    esac
    echo "To start one beside it, choose a free port with --port, for example:"
    echo "  bash scripts/$1.sh --port $(free_port_after "$2")"
  } >&2
}
