"""What the Python script tests share: how a check fails, how a missing tool skips it, a free
loopback port, and the variables a test-server script's env file exports.

Like tests/TestSupport/Require.hpp for the C++ tests: a test whose tool is missing skips (exit 77,
which CTest counts as skipped), and fails instead under LUMRA_TEST_REQUIRE_ALL=1.
"""

import os
import re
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
