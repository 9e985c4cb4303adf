#!/usr/bin/env python3
"""Checks the scripts behind the README's commands with stand-ins for what would take minutes or
need a machine of its own: apt and dpkg, cmake, ctest, the fuzz targets, the test servers.

    test_command_test.py <source root>

The scripts run from a copy in a scratch tree, whose build folders the stand-in cmake makes: it
keeps the -D options of each folder as a cache does and, like the project's CMakeLists.txt, gives
a folder tests unless LUMRA_BUILD_TESTS is OFF there. The stand-in ctest says "No tests were
found!!!" in a folder without tests and fails then only under --no-tests=error, as ctest does.

1. Every script prints its usage for --help and -h and does nothing else: no program is called
   and no file appears in the tree. The times and sizes that test.sh, run.sh and the demo give
   there are the README's.
2. test.sh as a user other than root stops before it installs or builds anything and says how to
   run it: through sudo where sudo is installed, else as root with su.
3. test.sh after run.sh's configure of build/release builds that folder with its tests and
   benchmarks and runs its tests; a build folder in which ctest finds no test fails the run.
4. Without the JSON conformance suite beside the tree, test.sh says so once and leaves out that
   one test by name, and passes; with the suite, or LUMRA_TEST_JSON_SUITE, the test runs on it.
5. LUMRA_JOBS reaches every build, ctest run and the number of fuzz targets at once, nproc's
   count is the default, and a value that is no number of jobs stops a script before any work;
   before fuzzing, which is quiet, the run says for how long it fuzzes at that many at once.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from script_checks import as_other_user, fail, link_programs_but_sudo

SCRIPT_LIMIT_S = 120
JSON_SUITE_TEST = "JsonParseTest.ConformsToJsonTestSuite"
JSON_SUITE_SKIP = "^JsonParseTest\\.ConformsToJsonTestSuite$"
SERVICE_SCRIPTS = ("test-postgres.sh", "test-mariadb.sh", "test-odbc.sh", "test-sshd.sh")

# Every stand-in writes one line to $STANDIN_LOG, in one write since fuzz targets run side by
# side: its name, then its arguments, tab-separated.
LOG_CALL = r"""line="$(basename "$0")"
for argument in "$@"; do line+=$'\t'"$argument"; done
printf '%s\n' "$line" >>"$STANDIN_LOG"
"""
STAND_INS = {
    "dpkg-query": "echo 'install ok installed'\n",
    "apt-get": "exit 0\n",
    "sudo": "exit 0\n",
    "git": "exit 0\n",
    "clang-format": "exit 0\n",
    "id": 'if [ "$1" = -u ]; then echo 0; else exec /usr/bin/id "$@"; fi\n',
    "cmake": r"""
if [ "$1" = --build ]; then
  folder="$2"
  shift 2
  cache="$folder/standin-cache"
  if grep -qx 'LUMRA_FUZZ=ON' "$cache"; then
    mkdir -p "$folder/tests/fuzz"
    for target in $STANDIN_FUZZ_TARGETS; do
      cp "$STANDIN_BIN/fuzz-target" "$folder/tests/fuzz/lumra_fuzz_$target"
    done
  fi
  if grep -qx 'LUMRA_BUILD_TESTS=OFF' "$cache" || [ "$folder" = "$STANDIN_NO_TESTS" ]; then
    rm -f "$folder/standin-tests"
  else
    touch "$folder/standin-tests"
  fi
  mkdir -p "$folder/app"
  cp "$STANDIN_BIN/lumra" "$folder/app/lumra"
  exit 0
fi
folder=""
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    -B) folder="$2"; shift 2 ;;
    -D*) options+=("${1#-D}"); shift ;;
    *) shift ;;
  esac
done
mkdir -p "$folder"
touch "$folder/standin-cache"
for option in "${options[@]}"; do
  grep -v "^${option%%=*}=" "$folder/standin-cache" >"$folder/standin-cache.new" || true
  printf '%s\n' "$option" >>"$folder/standin-cache.new"
  mv "$folder/standin-cache.new" "$folder/standin-cache"
done
""",
    "ctest": r"""
printf 'ctest-env\tLUMRA_TEST_JSON_SUITE=%s\tLUMRA_TEST_REQUIRE_ALL=%s\n' "${LUMRA_TEST_JSON_SUITE:-}" \
  "${LUMRA_TEST_REQUIRE_ALL:-}" >>"$STANDIN_LOG"
folder=.
no_tests=ignore
while [ $# -gt 0 ]; do
  case "$1" in
    --test-dir) folder="$2"; shift 2 ;;
    --no-tests=*) no_tests="${1#--no-tests=}"; shift ;;
    *) shift ;;
  esac
done
if [ -e "$folder/standin-tests" ]; then
  echo "100% tests passed, 0 tests failed out of 3"
  exit 0
fi
echo "No tests were found!!!"
[ "$no_tests" = error ] && exit 8
exit 0
""",
    # Counts the targets running beside it while it runs.
    "fuzz-target": r"""
mkdir -p "$STANDIN_RUNNING"
touch "$STANDIN_RUNNING/$$"
ls "$STANDIN_RUNNING" | wc -l >>"$STANDIN_RUNNING.counts"
sleep 0.3
rm -f "$STANDIN_RUNNING/$$"
echo "stat::number_of_executed_units: 7"
""",
    "lumra": "exit 0\n",
}
SERVICE_STAND_IN = 'if [ "$1" = start ]; then mkdir -p "$2" && : >"$2/env"; fi\n'


def write_program(path, body):
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + LOG_CALL + body)
    os.chmod(path, 0o755)


class Scratch:
    """A copy of the scripts in a scratch tree, the stand-ins' folder and their call log."""

    def __init__(self, root, base, services_stand_in):
        self.base = base
        self.tree = os.path.join(base, "tree")
        shutil.copytree(os.path.join(root, "scripts"), os.path.join(self.tree, "scripts"))
        self.bin = os.path.join(base, "bin")
        os.makedirs(self.bin)
        for name, body in STAND_INS.items():
            write_program(os.path.join(self.bin, name), body)
        if services_stand_in:
            for name in SERVICE_SCRIPTS + ("check-format", "check-layers"):
                write_program(os.path.join(self.tree, "scripts", name), SERVICE_STAND_IN)
        self.log = os.path.join(base, "calls.log")
        open(self.log, "w").close()
        # Readable, and the log writable, by the other user the root check runs as.
        for folder, dirs, _ in os.walk(base):
            os.chmod(folder, 0o755)
        os.chmod(self.log, 0o666)
        with open(os.path.join(root, "scripts", "run-fuzz.sh")) as f:
            self.fuzz_targets = re.search(r"^\s*targets=\((.*)\)$", f.read(), re.M).group(1).split()

    def env(self, path=None, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LUMRA_", "SUDO_")) and k != "OMP_NUM_THREADS"}
        env.update(PATH=path or self.bin + os.pathsep + os.environ["PATH"], STANDIN_LOG=self.log,
                   STANDIN_BIN=self.bin, STANDIN_FUZZ_TARGETS=" ".join(self.fuzz_targets),
                   STANDIN_RUNNING=os.path.join(self.base, "fuzz-running"), STANDIN_NO_TESTS="")
        env.update(extra)
        return env

    def run(self, command, env, prefix=()):
        """(status, output) of a script of the scratch tree; fails the test if it does not end."""
        script = subprocess.Popen(list(prefix) + command, cwd=self.tree, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  start_new_session=True)
        try:
            output, _ = script.communicate(timeout=SCRIPT_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(script.pid, signal.SIGKILL)
            output, _ = script.communicate()
            fail("%s did not end within %d s:\n%s" % (" ".join(command), SCRIPT_LIMIT_S, output))
        return script.returncode, output

    def script(self, name):
        return os.path.join(self.tree, "scripts", name)

    def calls(self):
        """The stand-ins' calls so far, each a list of its name and arguments; the log emptied."""
        with open(self.log) as f:
            lines = f.read().splitlines()
        open(self.log, "w").close()
        return [line.split("\t") for line in lines]

    def files(self):
        found = set()
        for folder, _, names in os.walk(self.tree):
            found.update(os.path.relpath(os.path.join(folder, n), self.tree) for n in names)
        return found

    def fuzz_counts(self):
        """How many fuzz targets ran at once as each started, since the last call."""
        path = os.path.join(self.base, "fuzz-running.counts")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            counts = [int(n) for n in f.read().split()]
        os.remove(path)
        return counts

    def cache(self, folder):
        with open(os.path.join(self.tree, folder, "standin-cache")) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines())


def entry_points(scripts_dir):
    """The scripts a user runs (those with a #! line), with the interpreter for each."""
    found = []
    for name in sorted(os.listdir(scripts_dir)):
        path = os.path.join(scripts_dir, name)
        with open(path, "rb") as f:
            first = f.readline()
        if first.startswith(b"#!"):
            found.append((name, sys.executable if b"python" in first else "bash"))
    return found


def check_help(root, base):
    scratch = Scratch(root, base, services_stand_in=False)
    before = scratch.files()
    faults = []
    for name, interpreter in entry_points(os.path.join(scratch.tree, "scripts")):
        for flag in ("--help", "-h"):
            status, output = scratch.run([interpreter, scratch.script(name), flag], scratch.env())
            problems = []
            if status != 0:
                problems.append("it ended with status %d" % status)
            if "usage" not in output.lower():
                problems.append("it printed no usage")
            called = sorted({call[0] for call in scratch.calls()})
            if called:
                problems.append("it called %s" % ", ".join(called))
            made = sorted(scratch.files() - before)
            if made:
                problems.append("it made %s" % ", ".join(made))
            if name == "run.sh" and not all(option in output for option in (
                    "--port", "--appDir", "--cacheDir", "--staticRoot", "--serverUrl")):
                problems.append("its usage does not name every option it gives lumra")
            if problems:
                faults.append("%s %s: %s\n  said:\n%s" % (name, flag, "; ".join(problems), output))
    if faults:
        fail("--help:\n" + "\n".join(faults))


FIGURE = re.compile(r"\b(?:about|some) \d+(?:\.\d+)? (?:GB|MB|minutes?|seconds?)(?: on \d+ cores)?")


def check_figures(root, base):
    """Every time and size that the --help of test.sh, run.sh and the demo gives is the README's."""
    scratch = Scratch(root, base, services_stand_in=False)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = " ".join(f.read().split())
    faults = []
    for name in ("test.sh", "run.sh", "demo.sh"):
        _, output = scratch.run(["bash", scratch.script(name), "--help"], scratch.env())
        figures = FIGURE.findall(" ".join(output.split()))
        if not figures:
            faults.append("%s --help gives no time or size:\n%s" % (name, output))
        faults += ["%s --help says %r, the README does not" % (name, figure)
                   for figure in figures if figure not in readme]
    if faults:
        fail("figures:\n  " + "\n  ".join(faults))


def check_not_root(root, base):
    scratch = Scratch(root, base, services_stand_in=True)
    programs = os.path.join(base, "programs")
    link_programs_but_sudo(programs)
    os.remove(os.path.join(scratch.bin, "id"))
    test_sh = scratch.script("test.sh")
    faults = []
    for case, path, wanted in (
            ("sudo installed", scratch.bin + os.pathsep + programs,
             "sudo LUMRA_JOBS=3 bash %s" % test_sh),
            ("no sudo", os.path.join(base, "no-sudo") + os.pathsep + programs,
             "su -c 'LUMRA_JOBS=3 bash %s'" % test_sh)):
        if case == "no sudo":
            shutil.copytree(scratch.bin, os.path.join(base, "no-sudo"), symlinks=True)
            os.remove(os.path.join(base, "no-sudo", "sudo"))
        status, output = scratch.run(["bash", test_sh], scratch.env(path=path, LUMRA_JOBS="3"),
                                     prefix=as_other_user())
        problems = []
        if status == 0:
            problems.append("it ended with status 0")
        for text in ("needs root", wanted):
            if text not in output:
                problems.append("it does not say %r" % text)
        called = sorted({call[0] for call in scratch.calls()})
        if called:
            problems.append("it called %s" % ", ".join(called))
        if os.path.exists(os.path.join(scratch.tree, "build")):
            problems.append("it made a build folder")
        if problems:
            faults.append("%s: %s\n  said:\n%s" % (case, "; ".join(problems), output))
    if faults:
        fail("test.sh as a user other than root:\n" + "\n".join(faults))


def argument_after(arguments, flag):
    return arguments[arguments.index(flag) + 1] if flag in arguments else None


def ctest_runs(calls):
    """(folder, arguments, environment) of each ctest call."""
    return [(argument_after(call, "--test-dir"), call[1:], calls[i + 1][1:])
            for i, call in enumerate(calls) if call[0] == "ctest"]


def jobs_faults(calls, jobs, fuzz_counts=None, fuzz_targets=()):
    """What shows that a script did not use `jobs` jobs: in its builds, its ctest runs and, where
    it fuzzed, the fuzz targets at once."""
    faults = []
    for call in calls:
        if call[0] == "cmake" and call[1:2] == ["--build"] and \
                argument_after(call, "--parallel") != jobs:
            faults.append("a build of %s ran %s jobs, not %s" % (
                call[2], argument_after(call, "--parallel"), jobs))
    for folder, arguments, _ in ctest_runs(calls):
        if argument_after(arguments, "-j") != jobs:
            faults.append("ctest in %s ran %s tests at once, not %s" % (
                folder, argument_after(arguments, "-j"), jobs))
    if fuzz_counts is not None:
        if len(fuzz_counts) != len(fuzz_targets):
            faults.append("%d fuzz targets ran, not %d" % (len(fuzz_counts), len(fuzz_targets)))
        elif max(fuzz_counts) > int(jobs):
            faults.append("%d fuzz targets ran at once with %s jobs" % (max(fuzz_counts), jobs))
    return faults


def run_test_sh(scratch, **extra):
    """(status, output, calls, fuzz counts) of one test.sh run in the scratch tree."""
    status, output = scratch.run(["bash", scratch.script("test.sh")], scratch.env(**extra))
    return status, output, scratch.calls(), scratch.fuzz_counts()


def check_after_run_sh(root, base):
    """Items 3, 4 (suite absent) and 5 in one run of test.sh after run.sh."""
    scratch = Scratch(root, base, services_stand_in=True)
    status, output = scratch.run(["bash", scratch.script("run.sh"), "--port", "0"],
                                 scratch.env(LUMRA_JOBS="3"))
    run_calls = scratch.calls()
    if status != 0 or scratch.cache("build/release").get("LUMRA_BUILD_TESTS") != "OFF":
        fail("run.sh did not configure build/release without tests (status %d):\n%s" %
             (status, output))
    faults = jobs_faults(run_calls, "3")
    if not any(call[0] == "lumra" for call in run_calls):
        faults.append("run.sh did not start lumra")

    status, output, calls, fuzz_counts = run_test_sh(scratch, LUMRA_JOBS="3")
    if status != 0:
        faults.append("test.sh ended with status %d" % status)
    if "No tests were found" in output:
        faults.append("ctest found no tests")
    release = scratch.cache("build/release")
    for option in ("LUMRA_BUILD_TESTS", "LUMRA_BUILD_BENCH"):
        if release.get(option) != "ON":
            faults.append("build/release was built with %s=%s" % (option, release.get(option)))
    runs = ctest_runs(calls)
    if sorted(folder for folder, _, _ in runs) != ["build/asan", "build/release", "build/tsan"]:
        faults.append("ctest ran in %s" % ", ".join(folder for folder, _, _ in runs))
    for folder, arguments, environment in runs:
        if "--no-tests=error" not in arguments:
            faults.append("ctest in %s passes without tests (no --no-tests=error)" % folder)
        skipped = [arguments[i + 1] for i, a in enumerate(arguments[:-1]) if a == "-E"]
        if skipped != [JSON_SUITE_SKIP]:
            faults.append("ctest in %s left out %s, not the JSON suite's test alone" %
                          (folder, skipped))
        if "LUMRA_TEST_REQUIRE_ALL=1" not in environment:
            faults.append("ctest in %s ran without LUMRA_TEST_REQUIRE_ALL=1" % folder)
    if output.count("JSON conformance suite was not found") != 1 or JSON_SUITE_TEST not in output:
        faults.append("test.sh did not say once that the JSON suite was not found, naming its test")
    faults += jobs_faults(calls, "3", fuzz_counts, scratch.fuzz_targets)
    # Fuzzing is quiet for minutes: it says beforehand for how long, in rounds of 3 at once.
    rounds = -(-len(scratch.fuzz_targets) // 3)
    if "3 at once: about %d s" % (rounds * 60) not in " ".join(output.split()):
        faults.append("test.sh did not say before fuzzing that it takes about %d s" % (rounds * 60))

    # With a folder in which ctest finds no test, the run fails.
    status, output, _, _ = run_test_sh(scratch, STANDIN_NO_TESTS="build/asan")
    if status == 0 or "No tests were found" not in output:
        faults.append("test.sh ended with status %d though build/asan had no tests" % status)
    if faults:
        fail("test.sh after run.sh:\n  %s\ntest.sh said:\n%s" % ("\n  ".join(faults), output))


def check_json_suite_present(root, base):
    scratch = Scratch(root, base, services_stand_in=True)
    beside = os.path.join(base, "shared", "testdata", "json-test-suite")
    os.makedirs(os.path.join(beside, "test_parsing"))
    named = os.path.join(base, "elsewhere")
    faults = []
    for case, extra, wanted in (("beside the tree", {}, beside),
                                ("named by LUMRA_TEST_JSON_SUITE",
                                 {"LUMRA_TEST_JSON_SUITE": named}, named)):
        status, output, calls, _ = run_test_sh(scratch, **extra)
        problems = []
        if status != 0:
            problems.append("test.sh ended with status %d" % status)
        if "not found" in output:
            problems.append("test.sh says the suite was not found")
        for folder, arguments, environment in ctest_runs(calls):
            if "-E" in arguments:
                problems.append("ctest in %s leaves tests out" % folder)
            given = environment[0].split("=", 1)[1] if environment else ""
            if not given or os.path.realpath(given) != os.path.realpath(wanted):
                problems.append("ctest in %s ran with LUMRA_TEST_JSON_SUITE=%s" % (folder, given))
        if problems:
            faults.append("%s: %s\n  said:\n%s" % (case, "; ".join(problems), output))
    if faults:
        fail("the JSON suite present:\n" + "\n".join(faults))


def check_jobs_default_and_misuse(root, base):
    scratch = Scratch(root, base, services_stand_in=True)
    nproc = subprocess.run(["nproc"], capture_output=True, text=True, env=scratch.env(),
                           check=True).stdout.strip()
    status, output, calls, fuzz_counts = run_test_sh(scratch)
    faults = jobs_faults(calls, nproc, fuzz_counts, scratch.fuzz_targets)
    if status != 0:
        faults.append("test.sh ended with status %d:\n%s" % (status, output))
    shutil.rmtree(os.path.join(scratch.tree, "build"))
    for value in ("0", "x", "-2", "2.5", "4 "):
        for name, arguments in (("test.sh", []), ("build.sh", ["build/release"]),
                                ("run-fuzz.sh", []), ("run.sh", ["--port", "0"])):
            status, output = scratch.run(["bash", scratch.script(name)] + arguments,
                                         scratch.env(LUMRA_JOBS=value))
            called = sorted({call[0] for call in scratch.calls()})
            if status == 0 or "LUMRA_JOBS" not in output or called or \
                    os.path.exists(os.path.join(scratch.tree, "build")):
                faults.append("%s with LUMRA_JOBS=%r: status %d, called %s:\n%s" % (
                    name, value, status, called, output))
    if faults:
        fail("LUMRA_JOBS:\n" + "\n".join(faults))


def main():
    root = sys.argv[1]
    base = tempfile.mkdtemp(prefix="lumra-test-command.")
    try:
        os.chmod(base, 0o755)
        for number, check in enumerate((check_help, check_figures, check_not_root,
                                        check_after_run_sh, check_json_suite_present,
                                        check_jobs_default_and_misuse)):
            check(root, os.path.join(base, str(number)))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("scripts: --help does nothing else and gives the README's figures; test.sh stops at once without root, tests what"
          " run.sh configured, fails without tests, leaves out the JSON suite's test by name"
          " where the suite is missing; LUMRA_JOBS reaches every build, ctest and fuzz run")


if __name__ == "__main__":
    main()
