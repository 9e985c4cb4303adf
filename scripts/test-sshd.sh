#!/usr/bin/env bash
# Starts a throw-away OpenSSH server and an ssh-agent on loopback:  test-sshd.sh start <dir>
# writes <dir>/env with the LUMRA_TEST_SSH_* variables the tests read; test-sshd.sh stop <dir>
# ends both and removes the run's user. The server has a host key and a config of its own
# (keyboard-interactive for the run's user, authorized keys for the generated key files,
# forwarding allowed) and never reads the machine's sshd config. Needs root (sshd, useradd).
#
# Each run gets a system user of its own (lumrassh-<random>), so runs that overlap on one machine
# never change each other's login. The user has no shell, no home and a locked system password:
# its test password is held in <dir> and checked by a PAM service that only this run's sshd uses
# (sshd names its PAM service after the program, so the server runs under a link of that name).
# Every other sshd of the machine checks the locked system password and refuses the login. Stop
# locks and expires the user, then removes it with its PAM service.
set -euo pipefail

usage() {
  echo "usage: bash scripts/test-sshd.sh start|stop <dir>"
  echo "Starts a throw-away SSH server and agent on loopback for a system user made for the run"
  echo "and writes <dir>/env; stop ends both and removes the user. Needs root."
}
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  start | stop) [ $# -eq 2 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root: it adds a system user and a PAM service for the run and starts sshd" >&2
  exit 1
fi
action="$1"; dir="$2"
legacy_user=lumrassh  # the one shared user that earlier versions of this script left behind

# useradd and userdel of overlapping runs take turns on the account files.
with_account_lock() { flock /run/lock/lumra-test-sshd.lock "$@"; }

password_is_usable() {  # user; an empty field is usable too (no password at all)
  local field
  field="$(getent shadow "$1" | cut -d: -f2)"
  [[ "$field" != '!'* && "$field" != '*'* ]]
}

case "$action" in
  start)
    # The path goes into a PAM service file and a script, which no quoting makes safe for all.
    case "$dir" in
      *[!A-Za-z0-9/._-]*) echo "$0: $dir: use a folder path of letters, digits and / . _ -" >&2; exit 2 ;;
    esac
    mkdir -p "$dir" /run/sshd /run/lock
    chmod 755 "$dir"
    if getent passwd "$legacy_user" >/dev/null && password_is_usable "$legacy_user"; then
      with_account_lock usermod --lock --expiredate 1 "$legacy_user"
    fi

    suffix="$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
    user="lumrassh-$suffix"
    service="lumra-test-sshd-$suffix"
    password="pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    # Written first, so a stop after a start that failed part-way still finds what to remove.
    printf '%s\n' "$user" > "$dir/user"
    with_account_lock useradd --system --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin --comment "lumra SSH test run $dir" "$user"

    (umask 077; printf '%s' "$password" > "$dir/password")
    cat > "$dir/check-password" <<CHECK
#!/bin/bash
# Reads the password PAM hands over on stdin (NUL-ended) and compares it with this run's.
IFS= read -r -d '' given || true
[ "\$given" = "\$(cat '$dir/password')" ]
CHECK
    chmod 700 "$dir/check-password"
    cat > "/etc/pam.d/$service" <<PAM
# The login of one lumra SSH test run ($dir); removed when the run stops.
auth     requisite pam_succeed_if.so quiet user = $user
auth     required  pam_exec.so quiet expose_authtok $dir/check-password
auth     optional  pam_permit.so
account  required  pam_succeed_if.so quiet user = $user
session  required  pam_permit.so
password required  pam_deny.so
PAM
    ln -s /usr/sbin/sshd "$dir/$service"

    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" -C lumra-test-host
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_changed" -C lumra-test-host-changed
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_plain" -C lumra-test-plain
    ssh-keygen -q -t ed25519 -N 'key-passphrase' -f "$dir/id_protected" -C lumra-test-protected
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_agent" -C lumra-test-agent
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_unknown" -C lumra-test-unknown
    cat "$dir/id_plain.pub" "$dir/id_protected.pub" "$dir/id_agent.pub" > "$dir/authorized_keys"
    chmod 644 "$dir/authorized_keys"

    cat > "$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
StrictModes no
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
KbdInteractiveAuthentication yes
PasswordAuthentication no
UsePAM yes
AllowTcpForwarding yes
PermitRootLogin no
Ciphers aes128-ctr
MaxStartups 100
MaxSessions 100
LogLevel ERROR
CONF
    "$dir/$service" -f "$dir/sshd_config" -E "$dir/sshd.log"
    for _ in $(seq 50); do [ -s "$dir/sshd.pid" ] && break; sleep 0.1; done

    eval "$(ssh-agent -s -a "$dir/agent.sock")" >/dev/null
    echo "$SSH_AGENT_PID" > "$dir/agent.pid"
    SSH_AUTH_SOCK="$dir/agent.sock" ssh-add -q "$dir/id_agent" 2>/dev/null

    cat > "$dir/env" <<ENV
export LUMRA_TEST_SSH_HOST=127.0.0.1
export LUMRA_TEST_SSH_PORT=$port
export LUMRA_TEST_SSH_USER=$user
export LUMRA_TEST_SSH_PASSWORD=$password
export LUMRA_TEST_SSH_DIR=$dir
export LUMRA_TEST_SSH_AUTH_SOCK=$dir/agent.sock
ENV
    ;;
  stop)
    for pidfile in "$dir/sshd.pid" "$dir/agent.pid"; do
      if [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
    done
    if [ -s "$dir/user" ]; then
      user="$(cat "$dir/user")"
      case "$user" in lumrassh-*) ;; *) echo "$0: $dir/user names no test user" >&2; exit 1 ;; esac
      rm -f "/etc/pam.d/lumra-test-sshd-${user#lumrassh-}"
      if getent passwd "$user" >/dev/null; then
        # Locked and expired first: should the removal fail, the user still cannot log in.
        with_account_lock usermod --lock --expiredate 1 "$user"
        pkill -KILL -u "$user" 2>/dev/null || true
        for _ in $(seq 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
        with_account_lock userdel "$user"
      fi
    fi
    rm -rf "$dir"
    ;;
esac
