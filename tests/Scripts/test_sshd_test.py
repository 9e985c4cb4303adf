#!/usr/bin/env python3
"""Checks that scripts/test-sshd.sh leaves no login behind and that two of its runs can overlap.

    test_sshd_test.py <source root>

Starts two test SSH servers at once and, beside them, an sshd that stands for the machine's own
(the program's usual name, so the machine's PAM stack for sshd, password and keyboard-interactive
logins allowed). Then:
1. the two runs have users of their own, with no shell and no usable system password, and each
   run's password logs its user in on its own server, also after the other run has stopped;
2. the machine's sshd refuses each run's password, by either login kind, while the runs are up;
3. after stop, the run's user, its PAM service and its server are gone, and the password it had
   logs in nowhere.
Needs root, sshd and ssh; exits 77 (skip) without them, unless LUMRA_TEST_REQUIRE_ALL=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from script_checks import fail, free_port, read_exports, skip_unless_required

SSHD = "/usr/sbin/sshd"


def shadow_password(user):
    done = subprocess.run(["getent", "shadow", user], capture_output=True, text=True)
    return done.stdout.split(":")[1] if done.returncode == 0 else None


def logs_in(port, user, password, method, scratch):
    """Whether `user` logs in on 127.0.0.1:port with `password` by `method`."""
    env = dict(os.environ, SSH_ASKPASS=os.path.join(scratch, "askpass"),
               SSH_ASKPASS_REQUIRE="force", LUMRA_CHECK_PASSWORD=password)
    env.pop("SSH_AUTH_SOCK", None)
    done = subprocess.run(
        ["ssh", "-v", "-F", "/dev/null", "-p", str(port), "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", f"PreferredAuthentications={method}",
         "-o", "NumberOfPasswordPrompts=1", "-o", "ConnectTimeout=10", f"{user}@127.0.0.1",
         "true"], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
        start_new_session=True, timeout=60)
    return "Authenticated to" in done.stderr


class MachineSshd:
    """An sshd as a machine runs it: its PAM service is the usual one for sshd."""

    def __init__(self, scratch, users):
        self.port = free_port()
        host_key = os.path.join(scratch, "machine_host")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key],
                       check=True)
        config = os.path.join(scratch, "machine_sshd_config")
        self.pid_file = os.path.join(scratch, "machine_sshd.pid")
        with open(config, "w") as out:
            out.write(f"ListenAddress 127.0.0.1\nPort {self.port}\nHostKey {host_key}\n"
                      f"PidFile {self.pid_file}\nAllowUsers {' '.join(users)}\n"
                      "PasswordAuthentication yes\nKbdInteractiveAuthentication yes\n"
                      "UsePAM yes\nLogLevel ERROR\n")
        subprocess.run([SSHD, "-f", config, "-E", os.path.join(scratch, "machine_sshd.log")],
                       check=True)

    def stop(self):
        if os.path.exists(self.pid_file):
            with open(self.pid_file) as pid:
                subprocess.run(["kill", pid.read().strip()], check=False)


def script(root, action, folder):
    subprocess.run(["bash", os.path.join(root, "scripts", "test-sshd.sh"), action, folder],
                   check=True, timeout=120)


def check_overlapping_runs(root, scratch):
    folders = [os.path.join(scratch, name) for name in ("first", "second")]
    started = []
    machine = None
    try:
        for folder in folders:
            script(root, "start", folder)
            started.append(folder)
        runs = [read_exports(os.path.join(folder, "env")) for folder in folders]
        users = [run["LUMRA_TEST_SSH_USER"] for run in runs]
        if users[0] == users[1]:
            fail(f"two runs share the user {users[0]}")
        for run in runs:
            user = run["LUMRA_TEST_SSH_USER"]
            entry = subprocess.run(["getent", "passwd", user], capture_output=True,
                                   text=True).stdout.strip().split(":")
            if entry[-1] != "/usr/sbin/nologin":
                fail(f"{user} has the shell {entry[-1]}")
            password = shadow_password(user)
            if not password or password[0] not in "!*":
                fail(f"{user} has a usable system password: {password!r}")
            if not logs_in(run["LUMRA_TEST_SSH_PORT"], user, run["LUMRA_TEST_SSH_PASSWORD"],
                           "keyboard-interactive", scratch):
                fail(f"{user} does not log in on its own run's server")
            if logs_in(run["LUMRA_TEST_SSH_PORT"], user, run["LUMRA_TEST_SSH_PASSWORD"] + "x",
                       "keyboard-interactive", scratch):
                fail(f"{user} logs in with a wrong password")
        other = runs[1]
        if logs_in(other["LUMRA_TEST_SSH_PORT"], other["LUMRA_TEST_SSH_USER"],
                   runs[0]["LUMRA_TEST_SSH_PASSWORD"], "keyboard-interactive", scratch):
            fail("the second run's user logs in with the first run's password")

        machine = MachineSshd(scratch, users)
        for run in runs:
            for method in ("password", "keyboard-interactive"):
                if logs_in(machine.port, run["LUMRA_TEST_SSH_USER"],
                           run["LUMRA_TEST_SSH_PASSWORD"], method, scratch):
                    fail(f"the machine's sshd lets {run['LUMRA_TEST_SSH_USER']} in by {method}")

        first = runs[0]
        script(root, "stop", folders[0])
        started.remove(folders[0])
        user = first["LUMRA_TEST_SSH_USER"]
        if subprocess.run(["getent", "passwd", user], capture_output=True).returncode == 0:
            fail(f"{user} is still there after stop")
        pam_service = "/etc/pam.d/lumra-test-sshd-" + user.removeprefix("lumrassh-")
        if os.path.exists(pam_service):
            fail(f"{pam_service} is still there after stop")
        for port in (first["LUMRA_TEST_SSH_PORT"], machine.port):
            if logs_in(port, user, first["LUMRA_TEST_SSH_PASSWORD"], "keyboard-interactive",
                       scratch):
                fail(f"{user} still logs in on port {port} after stop")
        if not logs_in(runs[1]["LUMRA_TEST_SSH_PORT"], users[1],
                       runs[1]["LUMRA_TEST_SSH_PASSWORD"], "keyboard-interactive", scratch):
            fail("stopping the first run broke the second run's login")
    finally:
        if machine:
            machine.stop()
        for folder in started:
            script(root, "stop", folder)


def main():
    root = sys.argv[1]
    if os.geteuid() != 0:
        skip_unless_required("test-sshd.sh needs root (useradd, sshd)")
    for tool in (SSHD, shutil.which("ssh") or "ssh", shutil.which("ssh-keygen") or "ssh-keygen"):
        if not os.access(tool, os.X_OK):
            skip_unless_required(f"{tool} is not installed")
    scratch = tempfile.mkdtemp(prefix="lumra-test-sshd-check.")
    os.chmod(scratch, 0o755)
    # ssh asks this program for each password; it answers the one logs_in hands it.
    askpass = os.path.join(scratch, "askpass")
    with open(askpass, "w") as out:
        out.write('#!/bin/sh\nprintf \'%s\\n\' "$LUMRA_CHECK_PASSWORD"\n')
    os.chmod(askpass, 0o700)
    try:
        check_overlapping_runs(root, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    legacy = shadow_password("lumrassh")
    if legacy is not None and (legacy == "" or legacy[0] not in "!*"):
        fail("the shared lumrassh user of earlier runs still has a usable password")
    print("ok")


if __name__ == "__main__":
    main()
