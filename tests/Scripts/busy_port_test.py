#!/usr/bin/env python3
"""Runs scripts/run.sh and scripts/demo.sh on a port another program already holds.

    busy_port_test.py <source root> <lumra executable>

Three occupants: a stand-in HTTP server that answers every GET with lumra's own status text, a
socket that accepts connections but never answers, and the lumra that run.sh itself started (the
usual case: run.sh is running and the demo, or a second run.sh, is started beside it). Each script
must end soon with a failure that names the port and a command with --port and a free port, and
start nothing there: the demo prints no success banner and writes no variables to its --env-file
(which would point the walk at the other program). A second run.sh beside run.sh's lumra, which
holds the tree's folders whatever the port, must say so (which process, how to stop it), and the
command it names instead must start a second lumra as printed. A run.sh beside a lumra that holds
the tree's cache folder alone, with an app folder elsewhere, must name it and how to stop it too.
The lumra of run.sh posts its log events to a URL on which nothing accepts connections, so none of
them reaches another program, such as the demo's lumra on the port it was advised to take; it is
the URL the demo gives its own lumra.

run.sh runs from a copy of the scripts in a scratch tree, with stand-ins for dpkg-query (every
package installed) and cmake (nothing to build) and the lumra executable under test in place of
the tree's build.
"""

import http.server
import os
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from script_checks import fail, scratch_tree

SCRIPT_LIMIT_S = 60
STOP_LIMIT_S = 30
START_LIMIT_S = 60


class StatusImpostor(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"The client is running."
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def quiet_port():
    """A free port below the kernel's range for outgoing connections, whose next ports are free
    too. The scripts suggest the next free port above a busy one; in the outgoing range, other
    tests running beside this one can take that port for a connection of their own between the
    suggestion and its check."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(200):
        port = random.randrange(10000, low - 8)
        if all(bindable(p) for p in range(port, port + 4)):
            return port
    fail("no free port below %d" % low)


def answering_occupant():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", quiet_port()), StatusImpostor)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()

    def stop():
        server.shutdown()
        server.server_close()
        thread.join()

    return server.server_address[1], stop


def silent_occupant():
    listener = socket.socket()
    listener.bind(("127.0.0.1", quiet_port()))
    listener.listen(16)
    return listener.getsockname()[1], listener.close


def accepts_connections(host, port):
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


def bindable(port):
    """Whether lumra could listen on port now: it binds with SO_REUSEADDR, so an outgoing
    connection of another test that has the port as its own end does not count."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def run_script(command, cwd, env):
    """(status, output) of a script that must end by itself; None for the status if it did not."""
    script = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        output, _ = script.communicate(timeout=SCRIPT_LIMIT_S)
        return script.returncode, output
    except subprocess.TimeoutExpired:
        # The whole group, so that a hung request ends and the script's own clean-up runs.
        os.killpg(script.pid, signal.SIGTERM)
        try:
            output, _ = script.communicate(timeout=STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(script.pid, signal.SIGKILL)
            output, _ = script.communicate()
        return None, output


def refusal_faults(case, name, port, status, output, avoid):
    """What is wrong with how script `name` (run or demo) refused the taken `port`."""
    faults = []
    if status is None:
        faults.append("%s: %s.sh did not end within %d s" % (case, name, SCRIPT_LIMIT_S))
    elif status == 0:
        faults.append("%s: %s.sh ended with status 0" % (case, name))
    if "port %d is taken" % port not in output:
        faults.append("%s: %s.sh does not say that port %d is taken" % (case, name, port))
    advice = re.search(r"bash scripts/%s\.sh --port (\d+)" % name, output)
    if not advice:
        faults.append("%s: %s.sh names no command with --port" % (case, name))
    else:
        suggested = int(advice.group(1))
        if suggested in avoid or not bindable(suggested):
            faults.append("%s: %s.sh suggests port %d, which is not free" % (case, name, suggested))
    if "lumra answers on" in output:
        faults.append("%s: the demo printed its success banner" % case)
    if faults:
        faults.append("%s: what %s.sh said:\n%s" % (case, name, output))
    return faults


def refused_by_both(case, port, port_argument, root, lumra, tree, env, scratch):
    env_file = os.path.join(scratch, "demo.env")
    status, output = run_script(["bash", os.path.join(root, "scripts", "demo.sh"), "--lumra", lumra,
                                 "--port", str(port), "--env-file", env_file], root, env)
    faults = refusal_faults(case, "demo", port, status, output, {port})
    if os.path.exists(env_file):
        faults.append("%s: the demo wrote %s" % (case, env_file))
        os.remove(env_file)
    status, output = run_script(["bash", os.path.join(tree, "scripts", "run.sh")] + port_argument,
                                tree, env)
    return faults + refusal_faults(case, "run", port, status, output, {port})


def server_url(arguments):
    # lumra takes the last --serverUrl given.
    values = [arguments[i + 1] for i, a in enumerate(arguments[:-1]) if a == "--serverUrl"]
    return values[-1] if values else None


def demo_server_url(root, scratch):
    """The service URL the demo gives its lumra, read by a stand-in that records its arguments."""
    record = os.path.join(scratch, "demo-lumra.args")
    stand_in = os.path.join(scratch, "demo-lumra")
    with open(stand_in, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\0" "$@" >%s\nexit 1\n' % record)
    os.chmod(stand_in, 0o755)
    run_script(["bash", os.path.join(root, "scripts", "demo.sh"), "--lumra", stand_in], root,
               os.environ)
    with open(record) as f:
        return server_url(f.read().split("\0"))


def started_on(process, output_path, port):
    """Whether the lumra of process says it listens on port, waiting while it runs."""
    deadline = time.monotonic() + START_LIMIT_S
    while not re.search(r"^port: %d$" % port, open(output_path).read(), re.M):
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=STOP_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def start_run_sh(tree, env, arguments, output_path):
    with open(output_path, "w") as output:
        # run.sh ends in exec, so this process becomes its lumra.
        return subprocess.Popen(["bash", os.path.join(tree, "scripts", "run.sh")] + arguments,
                                cwd=tree, env=env, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True)


def second_run_sh_faults(tree, env, scratch, running, port):
    """A second run.sh while the first one's lumra runs on the tree's folders, on that port and on
    the free port that a bare busy-port hint would name: it must say that this tree's lumra runs
    there and how to stop it, and the command it names must start a second lumra as printed."""
    faults = []
    for case, asked in (("its port", port), ("a free port", port + 2)):
        status, output = run_script(["bash", os.path.join(tree, "scripts", "run.sh"), "--port",
                                     str(asked)], tree, env)
        problems = []
        if status is None or status == 0:
            problems.append("it ended with status %s" % status)
        for text in ("this tree's lumra", "process %d" % running.pid, "port %d" % port,
                     "kill %d" % running.pid, "already runs on the folders"):
            if text not in output:
                problems.append("it does not say %r" % text)
        advice = re.search(r"^\s*(bash scripts/run\.sh --port .*)$", output, re.M)
        if not advice:
            problems.append("it names no command to start a second lumra")
        else:
            command = shlex.split(advice.group(1))
            suggested = int(command[command.index("--port") + 1])
            second_path = os.path.join(scratch, "second.out")
            second = start_run_sh(tree, env, command[2:], second_path)
            try:
                if not started_on(second, second_path, suggested):
                    problems.append("the command it names did not start lumra on port %d:\n%s" %
                                    (suggested, open(second_path).read()))
            finally:
                stop(second)
        if problems:
            faults.append("a second run.sh on %s beside run.sh's lumra: %s\n  it said:\n%s" %
                          (case, "; ".join(problems), output))
    return faults


def beside_run_lumra(root, lumra, tree, env, scratch):
    """The demo and a second run.sh beside the lumra that run.sh started."""
    port = quiet_port()
    output_path = os.path.join(scratch, "run.out")
    running = start_run_sh(tree, env, ["--port", str(port)], output_path)
    try:
        if not started_on(running, output_path, port):
            fail("run.sh's lumra did not start on port %d:\n%s" %
                 (port, open(output_path).read()))
        with open("/proc/%d/cmdline" % running.pid, "rb") as f:
            url = urllib.parse.urlsplit(server_url(f.read().decode().split("\0")) or "")
        faults = []
        demo_url = demo_server_url(root, scratch)
        if url.geturl() != demo_url:
            faults.append("run.sh gives lumra the service URL %s, the demo %s" %
                          (url.geturl(), demo_url))
        if url.hostname != "127.0.0.1" or not url.port:
            faults.append("run.sh gives lumra the service URL %r, not one on 127.0.0.1 with a "
                          "port" % url.geturl())
        elif accepts_connections(url.hostname, url.port):
            faults.append("a program accepts connections at run.sh's service URL %s, so lumra's "
                          "log events reach it" % url.geturl())
        env_file = os.path.join(scratch, "demo.env")
        status, output = run_script(["bash", os.path.join(root, "scripts", "demo.sh"), "--lumra",
                                     lumra, "--port", str(port), "--env-file", env_file], root, env)
        faults += refusal_faults("run.sh's own lumra", "demo", port, status, output,
                                 {port, url.port})
        if os.path.exists(env_file):
            faults.append("run.sh's own lumra: the demo wrote %s" % env_file)
        return faults + second_run_sh_faults(tree, env, scratch, running, port)
    finally:
        stop(running)


def cache_folder_holder_faults(tree, env, scratch):
    """A lumra on the tree's cache folder alone, with an app folder of its own elsewhere: run.sh on
    the tree's folders must say which lumra holds them and how to stop it, and start nothing."""
    cache = os.path.join(tree, "run", "cache")
    static = os.path.join(scratch, "holder-static")
    os.makedirs(static)
    port = quiet_port()
    output_path = os.path.join(scratch, "cache-holder.out")
    with open(output_path, "w") as output:
        holder = subprocess.Popen(
            [os.path.join(tree, "build", "release", "app", "lumra"), "--port", str(port),
             "--appDir", os.path.join(scratch, "holder-app"), "--cacheDir", cache,
             "--staticRoot", static, "--serverUrl", "http://127.0.0.1:1"],
            cwd=scratch, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if not started_on(holder, output_path, port):
            return ["the lumra on the cache folder did not start on port %d:\n%s" %
                    (port, open(output_path).read())]
        status, output = run_script(["bash", os.path.join(tree, "scripts", "run.sh"), "--port",
                                     str(quiet_port())], tree, env)
        problems = []
        if status is None or status == 0:
            problems.append("it ended with status %s" % status)
        for text in ("process %d" % holder.pid, "kill %d" % holder.pid,
                     "already runs on the folders"):
            if text not in output:
                problems.append("it does not say %r" % text)
        if problems:
            return ["run.sh beside a lumra that holds its cache folder alone: %s\n  it said:\n%s" %
                    ("; ".join(problems), output)]
        return []
    finally:
        stop(holder)


def main():
    root, lumra = sys.argv[1], os.path.abspath(sys.argv[2])
    scratch = tempfile.mkdtemp(prefix="lumra-busy-port.")
    faults = []
    try:
        tree, env = scratch_tree(root, lumra, scratch)
        # run.sh reads the port from either form that lumra takes.
        for case, occupy, form in (
                ("an HTTP server answering as lumra", answering_occupant, "--port %d"),
                ("a socket that never answers", silent_occupant, "--port=%d")):
            port, stop = occupy()
            # The next port is held too, where it can be, so that a suggestion must be looked up.
            neighbour = socket.socket()
            try:
                neighbour.bind(("127.0.0.1", port + 1))
                neighbour.listen(1)
            except (OSError, OverflowError):
                pass
            try:
                faults += refused_by_both(case, port, (form % port).split(), root, lumra, tree,
                                          env, scratch)
            finally:
                neighbour.close()
                stop()
        faults += beside_run_lumra(root, lumra, tree, env, scratch)
        faults += cache_folder_holder_faults(tree, env, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if faults:
        fail("\n".join(faults))
    print("run.sh and the demo refused every busy port and named --port with a free one")


if __name__ == "__main__":
    main()
