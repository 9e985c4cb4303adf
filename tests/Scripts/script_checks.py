"""What the Python script tests share: how a check fails, how a missing tool skips it, a free
loopback port, the variables a test-server script's env file exports, and how a script is run as
a user other than root on a machine with or without sudo, and a scratch tree in which run.sh
starts the lumra under test.

Like tests/TestSupport/Require.hpp for the C++ tests: a test whose tool is missing skips (exit 77,
which CTest counts as skipped), and fails instead under LUMRA_TEST_REQUIRE_ALL=1.
"""

import os
import pwd
import re
import shutil
import socket
import sys


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip_unless_required(message):
    if os.environ.get("LUMRA_TEST_REQUIRE_ALL") == "1":
        fail(message)
    print("SKIP: " + message)
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_exports(path):
    """NAME -> value of the `export NAME=value` lines of an env file (single quotes taken off)."""
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.fullmatch(r"export (\w+)=(.*)\n?", line)
            if found:
                value = found.group(2)
                if value.startswith("'") and value.endswith("'"):
                    value = value[1:-1]
                env[found.group(1)] = value
    return env


def as_other_user():
    """The prefix that runs a command as a user other than root (nobody, when this is root)."""
    if os.geteuid() != 0:
        return []
    nobody = pwd.getpwnam("nobody")
    return ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups"]


def link_programs_but_sudo(folder):
    """Fills `folder` with links to every program on the PATH except sudo."""
    os.makedirs(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            path, link = os.path.join(directory, name), os.path.join(folder, name)
            if (name != "sudo" and not os.path.lexists(link) and os.path.isfile(path)
                    and os.access(path, os.X_OK)):
                os.symlink(path, link)


def scratch_tree(root, lumra, scratch):
    """A copy of the scripts whose build is the lumra under test, and the stand-ins' PATH: run.sh
    there installs nothing (dpkg-query says every package is there) and builds nothing."""
    tree = os.path.join(scratch, "tree")
    shutil.copytree(os.path.join(root, "scripts"), os.path.join(tree, "scripts"))
    os.makedirs(os.path.join(tree, "build", "release", "app"))
    os.symlink(os.path.abspath(lumra), os.path.join(tree, "build", "release", "app", "lumra"))
    bin_dir = os.path.join(scratch, "bin")
    os.makedirs(bin_dir)
    for name, text in (("dpkg-query", "#!/bin/sh\necho 'install ok installed'\n"),
                       ("cmake", "#!/bin/sh\nexit 0\n")):
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    return tree, dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
