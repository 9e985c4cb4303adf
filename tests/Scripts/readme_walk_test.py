#!/usr/bin/env python3
"""Runs scripts/demo.sh without a terminal and walks the README's "Trying it" commands against it.

    readme_walk_test.py <source root> <lumra executable>

In that section an indented line starting with "$ " is a command and the indented lines after it
are its answer, abbreviated: "…" stands for any value, a string ending in "…" for any string with
that start, and "…" as the last member of an object or element of an array (or the last line of a
text answer) for whatever follows. A command written as NAME=$(...) keeps its output in NAME for
the commands after it. Commands that send no body (GETs) are retried until their answer matches,
since a run or a schema load finishes in its own time. Exits 77 (skip) when a tool the demo needs
is missing, unless LUMRA_TEST_REQUIRE_ALL=1.
"""

import decimal
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from script_checks import fail, free_port, read_exports, skip_unless_required

ELLIPSIS = "…"
START_TIMEOUT_S = 300
ANSWER_TIMEOUT_S = 60
STOP_TIMEOUT_S = 60


def walk_steps(readme_text):
    """The (command, answer lines) pairs of the README's "Trying it" section, in order."""
    section = re.search(r"^## Trying it\n(.*?)(?=^## |\Z)", readme_text, re.M | re.S)
    if not section:
        fail('the README has no "## Trying it" section')
    steps = []
    current = None
    for line in section.group(1).splitlines():
        if not line.startswith("    "):
            current = None
        elif line[4:].startswith("$ "):
            current = (line[6:], [])
            steps.append(current)
        elif current is not None:
            current[1].append(line[4:])
    return steps


def matches(expected, actual):
    if expected == ELLIPSIS:
        return True
    if isinstance(expected, str) and expected.endswith(ELLIPSIS):
        return isinstance(actual, str) and actual.startswith(expected[: -len(ELLIPSIS)])
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return False
        keys = list(expected)
        open_ended = bool(keys) and keys[-1] == ELLIPSIS
        if open_ended:
            keys = keys[:-1]
        elif set(keys) != set(actual):
            return False
        return all(key in actual and matches(expected[key], actual[key]) for key in keys)
    if isinstance(expected, list):
        if not isinstance(actual, list):
            return False
        items = expected
        if items and items[-1] == ELLIPSIS:
            items = items[:-1]
            if len(actual) < len(items):
                return False
        elif len(items) != len(actual):
            return False
        return all(matches(e, a) for e, a in zip(items, actual))
    if isinstance(expected, bool) or isinstance(actual, bool):
        return type(expected) is type(actual) and expected == actual
    return expected == actual


def answer_matches(expected_lines, output):
    if not expected_lines:
        return True
    expected_text = "\n".join(expected_lines)
    try:
        expected = json.loads(expected_text, parse_float=decimal.Decimal)
    except ValueError:
        expected = None
    if expected is not None:
        try:
            actual = json.loads(output, parse_float=decimal.Decimal)
        except ValueError:
            return False
        return matches(expected, actual)
    lines = output.splitlines()
    if expected_lines[-1] == ELLIPSIS:
        head = expected_lines[:-1]
        return lines[: len(head)] == head
    return lines == expected_lines


def run_command(command, env, cwd):
    done = subprocess.run(["bash", "-c", "set -o pipefail; " + command], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=ANSWER_TIMEOUT_S)
    return done.returncode, done.stdout


def walk(steps, env, cwd):
    for command, expected in steps:
        assignment = re.fullmatch(r"([A-Z_][A-Z0-9_]*)=\$\((.*)\)", command)
        inner = assignment.group(2) if assignment else command
        retry = " -d " not in inner and " -X " not in inner
        deadline = time.monotonic() + ANSWER_TIMEOUT_S
        while True:
            status, output = run_command(inner, env, cwd)
            if status == 0 and answer_matches(expected, output):
                break
            if not retry or time.monotonic() > deadline:
                fail("step: $ %s\nexit status %d, answer:\n%s\nexpected:\n%s" %
                     (command, status, output[:4000], "\n".join(expected)))
            time.sleep(0.5)
        if assignment:
            env[assignment.group(1)] = output.strip()
        print("ok: $ " + command)


def main():
    root, lumra = sys.argv[1], sys.argv[2]
    missing = [tool for tool in ("jq", "curl", "psql") if not shutil.which(tool)]
    if not os.path.exists("/usr/lib/postgresql/15/bin/initdb"):
        missing.append("initdb")
    if missing:
        skip_unless_required("the demo needs " + ", ".join(missing))

    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        steps = walk_steps(f.read())
    if not steps:
        fail('the README\'s "Trying it" section has no commands')

    scratch = tempfile.mkdtemp(prefix="lumra-walk.")
    env_file = os.path.join(scratch, "demo.env")
    output_path = os.path.join(scratch, "demo.out")
    port = free_port()
    with open(output_path, "w") as output:
        demo = subprocess.Popen(["bash", os.path.join(root, "scripts", "demo.sh"), "--lumra", lumra,
                                 "--port", str(port), "--env-file", env_file],
                                cwd=root, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        deadline = time.monotonic() + START_TIMEOUT_S
        while not os.path.exists(env_file):
            if demo.poll() is not None:
                fail("the demo ended with status %d:\n%s" % (demo.returncode,
                                                            open(output_path).read()))
            if time.monotonic() > deadline:
                fail("the demo did not get ready:\n" + open(output_path).read())
            time.sleep(0.5)
        env = dict(os.environ)
        env.update(read_exports(env_file))
        walk(steps, env, scratch)
    finally:
        if demo.poll() is None:
            demo.send_signal(signal.SIGTERM)
            try:
                demo.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                os.killpg(demo.pid, signal.SIGKILL)
                fail("the demo did not stop on SIGTERM")
    printed = open(output_path).read()
    shutil.rmtree(scratch, ignore_errors=True)
    work = re.search(r"appDir: (\S+)/app", printed)
    if not work:
        fail("the demo did not print its folders:\n" + printed)
    if os.path.exists(work.group(1)):
        fail("the demo left " + work.group(1) + " behind")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            fail("lumra still answers on port %d after the demo stopped" % port)
    except OSError:
        pass
    print("the walk passed and the demo stopped cleanly")


if __name__ == "__main__":
    main()
