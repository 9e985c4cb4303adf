#!/usr/bin/env bash
# Starts a throw-away OpenSSH server and an ssh-agent on loopback:  test-sshd.sh start <dir>
# writes <dir>/env with the LUMRA_TEST_SSH_* variables the tests read; test-sshd.sh stop <dir>
# ends both. The server has a host key and a config of its own (keyboard-interactive through PAM
# for a test user with a password, authorized keys for the generated key files, forwarding
# allowed) and never reads the machine's sshd config. Needs root (sshd, useradd).
set -euo pipefail
action="$1"; dir="$2"
user=lumrassh

case "$action" in
  start)
    mkdir -p "$dir" /run/sshd
    chmod 755 "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    password="pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
    printf '%s:%s\n' "$user" "$password" | chpasswd

    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" -C lumra-test-host
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_changed" -C lumra-test-host-changed
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_plain" -C lumra-test-plain
    ssh-keygen -q -t ed25519 -N 'key-passphrase' -f "$dir/id_protected" -C lumra-test-protected
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_agent" -C lumra-test-agent
    ssh-keygen -q -t ed25519 -N '' -f "$dir/id_unknown" -C lumra-test-unknown
    cat "$dir/id_plain.pub" "$dir/id_protected.pub" "$dir/id_agent.pub" > "$dir/authorized_keys"
    chmod 644 "$dir/authorized_keys"

    write_config() {  # host key file, config file
      cat > "$2" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $1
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
    }
    write_config "$dir/host_ed25519" "$dir/sshd_config"
    /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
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
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
