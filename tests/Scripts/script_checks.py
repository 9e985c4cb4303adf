"""What the Python script tests share: how a check fails, and how a missing tool skips it.

Like tests/TestSupport/Require.hpp for the C++ tests: a test whose tool is missing skips (exit 77,
which CTest counts as skipped), and fails instead under LUMRA_TEST_REQUIRE_ALL=1.
"""

import os
import sys


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip_unless_required(message):
    if os.environ.get("LUMRA_TEST_REQUIRE_ALL") == "1":
        fail(message)
    print("SKIP: " + message)
    sys.exit(77)
