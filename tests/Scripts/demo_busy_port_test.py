#!/usr/bin/env python3
"""Runs scripts/demo.sh on a port another program already holds.

    demo_busy_port_test.py <source root> <lumra executable>

Two occupants: a stand-in HTTP server that answers every GET with lumra's own status text, and a
socket that accepts connections but never answers. Either way the demo must end soon with a
failure that names the port and --port, without its success banner and without writing the
variables of its --env-file (which would point the walk at the other program).
"""

import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

DEMO_LIMIT_S = 60
STOP_LIMIT_S = 30


class StatusImpostor(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"The client is running."
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def answering_occupant():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StatusImpostor)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()

    def stop():
        server.shutdown()
        server.server_close()
        thread.join()

    return server.server_address[1], stop


def silent_occupant():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    return listener.getsockname()[1], listener.close


def check(name, occupy, root, lumra):
    scratch = tempfile.mkdtemp(prefix="lumra-busy-port.")
    try:
        return run_demo(name, occupy, root, lumra, os.path.join(scratch, "demo.env"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_demo(name, occupy, root, lumra, env_file):
    port, stop = occupy()
    demo = subprocess.Popen(["bash", os.path.join(root, "scripts", "demo.sh"), "--lumra", lumra,
                             "--port", str(port), "--env-file", env_file],
                            cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    try:
        output, _ = demo.communicate(timeout=DEMO_LIMIT_S)
    except subprocess.TimeoutExpired:
        # The whole group, so that a hung request ends and the demo's own clean-up runs.
        os.killpg(demo.pid, signal.SIGTERM)
        try:
            demo.communicate(timeout=STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.communicate()
        return ["%s: the demo did not end within %d s" % (name, DEMO_LIMIT_S)]
    finally:
        stop()
    faults = []
    if demo.returncode == 0:
        faults.append("%s: the demo ended with status 0" % name)
    if "port %d is taken" % port not in output or "--port" not in output:
        faults.append("%s: the failure does not name port %d and --port" % (name, port))
    if "lumra answers on" in output:
        faults.append("%s: the demo printed its success banner" % name)
    if os.path.exists(env_file):
        faults.append("%s: the demo wrote %s" % (name, env_file))
    if faults:
        faults.append("%s: the demo's output:\n%s" % (name, output))
    return faults


def main():
    root, lumra = sys.argv[1], sys.argv[2]
    faults = []
    for name, occupy in (("an HTTP server answering as lumra", answering_occupant),
                         ("a socket that never answers", silent_occupant)):
        faults += check(name, occupy, root, lumra)
    if faults:
        print("FAIL: " + "\nFAIL: ".join(faults), file=sys.stderr)
        sys.exit(1)
    print("the demo refused both busy ports and named --port")


if __name__ == "__main__":
    main()
