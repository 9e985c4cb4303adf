#!/usr/bin/env python3
"""Checks scripts/setup.sh without installing anything.

    setup_test.py <source root>

1. What run.sh installs holds no server: no package of `setup.sh --print run` ships a systemd unit
   or an init script, and neither does any package they pull in, except those of the base system
   every Debian machine has (priority required or important). Read from the installed packages'
   own records, so every listed package must be installed (scripts/test.sh installs them); exits
   77 (skip) when one is not, unless LUMRA_TEST_REQUIRE_ALL=1.
2. How an install treats services, in a scratch folder standing for / (LUMRA_SETUP_ROOT) with a
   stand-in apt-get that plays a package's maintainer scripts: while it runs, policy-rc.d refuses
   the start and PostgreSQL is told to make no cluster; afterwards the service it enabled is
   disabled again, the machine's own policy-rc.d is back, and a service enabled before is left as
   it was. The same when the install fails half-way.
3. As a user other than root, with packages missing: where sudo is installed, setup asks it (a
   stand-in) to run itself as root; where it is not, setup (and run.sh and the demo, through it)
   ends at once and says what to do in place of a shell's "sudo: not found": run it as root, once,
   with the setup that covers the command, and how where root has no password; or install sudo
   and be in its group.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from script_checks import as_other_user, fail, link_programs_but_sudo, skip_unless_required

SERVICE_FILE = re.compile(
    r"^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer|path)$|^/etc/init\.d/[^/]+$")
BASE_PRIORITIES = {"required", "important"}
SETUP_LIMIT_S = 120


def installed_packages():
    """name -> (priority, [dependency groups]) of the installed packages, and virtual providers."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Priority}\t${Depends}, "
         "${Pre-Depends}\t${Provides}\n"], capture_output=True, text=True, check=True).stdout
    packages, providers = {}, {}
    for line in out.splitlines():
        name, status, priority, depends, provides = line.split("\t")
        if status != "install ok installed":
            continue
        groups = [group.split("|") for group in depends.split(",") if group.strip()]
        packages[name] = (priority, groups)
        for provided in provides.split(","):
            provided = provided.strip().split(" ")[0]
            if provided:
                providers.setdefault(provided, set()).add(name)
    return packages, providers


def dependency_closure(roots, packages, providers):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen or name not in packages:
            continue
        seen.add(name)
        for group in packages[name][1]:
            for alternative in group:
                wanted = re.split(r"[\s(:]", alternative.strip())[0]
                todo.extend({wanted} | providers.get(wanted, set()))
    return seen


def service_files(package):
    files = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True).stdout
    return [f for f in files.splitlines() if SERVICE_FILE.match(f)]


def check_run_list(root):
    listed = subprocess.run(["bash", os.path.join(root, "scripts", "setup.sh"), "--print", "run"],
                            capture_output=True, text=True).stdout.split()
    if not listed:
        fail("setup.sh --print run lists no package")
    packages, providers = installed_packages()
    absent = [name for name in listed if name not in packages]
    if absent:
        skip_unless_required("not installed, so not checked: " + " ".join(absent))
    faults = []
    for name in sorted(dependency_closure(listed, packages, providers)):
        if name not in listed and packages[name][0] in BASE_PRIORITIES:
            continue
        found = service_files(name)
        if found:
            why = "listed" if name in listed else "pulled in"
            faults.append("%s (%s) ships %s" % (name, why, ", ".join(found)))
    if faults:
        fail("what run.sh installs holds services:\n  " + "\n  ".join(faults))


# The stand-ins: dpkg-query knows no package; apt-get's install plays what the maintainer scripts
# of a daemon package do: ask policy-rc.d for a start, enable the init script in runlevels 2 to 5
# and the systemd units, then succeed or fail as APT_STATUS says.
FAKE_DPKG_QUERY = "#!/bin/sh\nexit 1\n"
FAKE_APT_GET = r"""#!/bin/sh
set -e
r="$LUMRA_SETUP_ROOT"
[ "$1" = update ] && exit 0
"$r/usr/sbin/policy-rc.d" lumra-fake-daemon start && echo $? >"$r/asked" || echo $? >"$r/asked"
cat "$r/etc/postgresql-common/createcluster.d/"*.conf >"$r/cluster-settings" 2>/dev/null || true
for level in 2 3 4 5; do ln -s ../init.d/lumra-fake-daemon "$r/etc/rc$level.d/S01lumra-fake-daemon"; done
for level in 0 1 6; do ln -s ../init.d/lumra-fake-daemon "$r/etc/rc$level.d/K01lumra-fake-daemon"; done
ln -s /lib/systemd/system/lumra-fake-daemon.service \
  "$r/etc/systemd/system/multi-user.target.wants/lumra-fake-daemon.service"
mkdir -p "$r/etc/systemd/system/sockets.target.wants"
ln -s /lib/systemd/system/lumra-fake.socket "$r/etc/systemd/system/sockets.target.wants/lumra-fake.socket"
exit "$APT_STATUS"
"""
INIT_SCRIPT = """#!/bin/sh
### BEGIN INIT INFO
# Provides:          lumra-fake-daemon
# Required-Start:    $remote_fs
# Required-Stop:     $remote_fs
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: stands in for a daemon
### END INIT INFO
exit 0
"""
MACHINE_POLICY = "#!/bin/sh\n# the machine's own\nexit 0\n"


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def fake_machine(scratch):
    root = os.path.join(scratch, "root")
    for level in "0123456S":
        os.makedirs(os.path.join(root, "etc", "rc%s.d" % level))
    os.makedirs(os.path.join(root, "etc", "systemd", "system", "multi-user.target.wants"))
    os.makedirs(os.path.join(root, "var", "lock"))
    write(os.path.join(root, "usr", "sbin", "policy-rc.d"), MACHINE_POLICY, 0o755)
    write(os.path.join(root, "etc", "init.d", "lumra-fake-daemon"), INIT_SCRIPT, 0o755)
    # A service the machine had enabled before.
    write(os.path.join(root, "etc", "init.d", "lumra-fake-old"), INIT_SCRIPT.replace(
        "lumra-fake-daemon", "lumra-fake-old"), 0o755)
    os.symlink("../init.d/lumra-fake-old", os.path.join(root, "etc", "rc2.d", "S01lumra-fake-old"))
    os.symlink("/lib/systemd/system/lumra-fake-old.service",
               os.path.join(root, "etc", "systemd", "system", "multi-user.target.wants",
                            "lumra-fake-old.service"))
    bin_dir = os.path.join(scratch, "bin")
    write(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY, 0o755)
    write(os.path.join(bin_dir, "apt-get"), FAKE_APT_GET, 0o755)
    return root, bin_dir


def links(root):
    found = set()
    for folder, _, files in os.walk(os.path.join(root, "etc")):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found.add(os.path.relpath(path, root))
    return found


def check_install(root_dir, apt_status):
    scratch = tempfile.mkdtemp(prefix="lumra-setup-test.")
    try:
        root, bin_dir = fake_machine(scratch)
        env = dict(os.environ, LUMRA_SETUP_ROOT=root, APT_STATUS=str(apt_status),
                   PATH=bin_dir + os.pathsep + os.environ["PATH"])
        case = "install ending with status %d" % apt_status
        setup = subprocess.Popen(["bash", os.path.join(root_dir, "scripts", "setup.sh"), "demo"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, start_new_session=True)
        try:
            output, _ = setup.communicate(timeout=SETUP_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(setup.pid, signal.SIGKILL)
            output, _ = setup.communicate()
            fail("%s: setup.sh did not end within %d s:\n%s" % (case, SETUP_LIMIT_S, output))
        faults = []
        if (setup.returncode == 0) != (apt_status == 0):
            faults.append("setup.sh ended with status %d" % setup.returncode)

        def read(name):
            path = os.path.join(root, name)
            return open(path).read().strip() if os.path.exists(path) else None

        if read("asked") != "101":
            faults.append("policy-rc.d answered %s to a start during the install, not 101" %
                          read("asked"))
        if "create_main_cluster = false" not in (read("cluster-settings") or ""):
            faults.append("PostgreSQL was not told to make no cluster during the install")
        if read(os.path.join("usr", "sbin", "policy-rc.d")) != MACHINE_POLICY.strip():
            faults.append("the machine's own policy-rc.d is not back")
        left = set(os.listdir(os.path.join(root, "usr", "sbin"))) - {"policy-rc.d"}
        if left:
            faults.append("left beside policy-rc.d: %s" % ", ".join(sorted(left)))
        if os.path.exists(os.path.join(root, "etc", "postgresql-common", "createcluster.d")):
            faults.append("the cluster settings made for the install are still there")
        after = links(root)
        enabled = sorted(link for link in after if re.search(
            r"rc[2-5]\.d/S\d*lumra-fake-daemon$|\.wants/lumra-fake(-daemon\.service|\.socket)$",
            link))
        if enabled:
            faults.append("still enabled at boot: " + ", ".join(enabled))
        for kept in ("etc/rc2.d/S01lumra-fake-old",
                     "etc/systemd/system/multi-user.target.wants/lumra-fake-old.service"):
            if kept not in after:
                faults.append("a service enabled before lost its link " + kept)
        if faults:
            fail("%s:\n  %s\nsetup.sh said:\n%s" % (case, "\n  ".join(faults), output))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


FAKE_SUDO = '#!/bin/sh\necho "sudo stand-in: $*"\n'


def check_without_root(root_dir):
    """setup.sh itself, and run.sh and the demo, whose setups it runs, as another user."""
    scratch = tempfile.mkdtemp(prefix="lumra-setup-user.")
    try:
        # Readable by the other user wherever the tree itself is.
        tree = os.path.join(scratch, "tree")
        shutil.copytree(os.path.join(root_dir, "scripts"), os.path.join(tree, "scripts"))
        for folder, _, _ in os.walk(scratch):
            os.chmod(folder, 0o755)
        programs = os.path.join(scratch, "programs")
        link_programs_but_sudo(programs)
        for case, sudo in (("no sudo", None), ("sudo installed", FAKE_SUDO)):
            bin_dir = os.path.join(scratch, case.replace(" ", "-"))
            write(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY, 0o755)
            if sudo:
                write(os.path.join(bin_dir, "sudo"), sudo, 0o755)
            env = {k: v for k, v in os.environ.items() if k != "LUMRA_SETUP_ROOT"}
            env["PATH"] = bin_dir + os.pathsep + programs
            commands = [("setup.sh demo", ["setup.sh", "demo"], "demo")]
            if not sudo:
                commands += [("run.sh", ["run.sh"], "run"), ("demo.sh", ["demo.sh"], "demo")]
            for name, command, purpose in commands:
                check_user_setup(tree, env, "%s, %s" % (name, case), command, purpose, sudo)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_user_setup(tree, env, case, command, purpose, sudo):
    setup = os.path.join(tree, "scripts", "setup.sh")
    done = subprocess.run(as_other_user() + ["bash", os.path.join(tree, "scripts", command[0])] +
                          command[1:], cwd=tree, env=env, capture_output=True, text=True,
                          timeout=SETUP_LIMIT_S)
    said = done.stdout + done.stderr
    words = " ".join(said.split())
    if sudo:
        wanted = ["sudo stand-in: -- bash %s %s" % (setup, purpose)]
        expected_status = 0
    else:
        wanted = ["sudo is not installed", "su -c 'bash %s %s'" % (setup, purpose),
                  # which setup covers which command, and how to become root without its password
                  '"setup.sh demo" for the demo and run.sh', "Authentication failure",
                  "pkexec sh -c 'bash %s %s'" % (setup, purpose),
                  "apt-get install sudo && usermod -aG sudo "]
        expected_status = 1
    faults = ["it does not say %r" % text for text in wanted if text not in words]
    if not sudo and said.count("su -c") != 1:
        faults.append("it names su -c %d times, not once" % said.count("su -c"))
    if done.returncode != expected_status:
        faults.append("it ended with status %d, not %d" % (done.returncode, expected_status))
    if faults:
        fail("%s as a user other than root:\n  %s\nit said:\n%s" %
             (case, "\n  ".join(faults), said))


def main():
    root_dir = sys.argv[1]
    check_run_list(root_dir)
    for apt_status in (0, 100):
        check_install(root_dir, apt_status)
    check_without_root(root_dir)
    print("setup.sh: run's list holds no server; an install starts and enables no service; as"
          " another user it goes through sudo or says what to do without it")


if __name__ == "__main__":
    main()
