#!/usr/bin/env python3
"""A client of the back end written from the README's "Client reference" alone, doing a desktop
user's day over HTTP against the test servers, with the back end that run.sh starts.

    readme_client_test.py <source root> <lumra executable>

run.sh runs from a copy of the scripts in a scratch tree, with stand-ins for dpkg-query (every
package installed) and cmake (nothing to build) and the lumra executable under test in place of
the tree's build, and without the tests' own ODBC registration, so that its back end opens MariaDB
with the drivers run.sh registers itself. The day: stored connections, connect, the schema, lex,
a run of several statements followed to its end (one of them failing), pages with sorts, head,
statistics, a chart, export, copy, the list of datasets, a cancel, a switch to MariaDB, a
disconnect, and a restart, after which the cached result is read with the client's own copy of
its schema and row count. Every route the client uses must be one the reference names, and every
request is sent as the reference writes it: the Host and no Origin, the bodies and parameters
it lists. It also reads the answers the reference promises for what a client gets wrong: a foreign
Origin, a bad parameter, a schema that does not fit (a page's, a share's, a chart's), a chart index
outside its schema, a result that does not exist, a header sent twice, targets and methods no file
answers, framing, a body of too many values, unknown runs and stored connections, a NUL in a
table's name; and what it says of a dataset on its way, a statement without columns, the type words
of the schema tree and of a sample, a chart's bars beside the statistics' buckets, and buckets of
values one step of a double apart.

Needs the PostgreSQL and MariaDB test servers (the LUMRA_TEST_PG_* and LUMRA_TEST_MYSQL_*
variables of scripts/test-postgres.sh and scripts/test-mariadb.sh) and MariaDB's ODBC driver;
exits 77 (skip) without them, unless LUMRA_TEST_REQUIRE_ALL=1.
"""

import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from script_checks import fail, free_port, scratch_tree, skip_unless_required

START_LIMIT_S = 120
ANSWER_LIMIT_S = 60
STOP_LIMIT_S = 30

# The routes this client uses, as the reference heads them.
USED_ROUTES = set()


class Client:
    """Requests as the reference says a client sends them: to 127.0.0.1:<port>, Host naming that
    port, no Origin (or the back end's own), JSON bodies."""

    def __init__(self, port):
        self.port = port

    def call(self, method, route, path, body=None, query=None, headers=None):
        """(status, headers, body text) of one request; route is the reference's name of it."""
        USED_ROUTES.add(method + " " + route)
        target = "/client/" + path
        if query:
            target += "?" + urllib.parse.urlencode(query)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_LIMIT_S)
        try:
            sent = {"Host": "127.0.0.1:%d" % self.port}
            sent.update(headers or {})
            data = None
            if body is not None:
                data = json.dumps(body).encode()
                sent["Content-Type"] = "application/json"
            connection.request(method, target, body=data, headers=sent)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read().decode()
        finally:
            connection.close()

    def raw(self, request):
        """(status, header text, body text) of a request sent as the bytes given, read to the end
        of the connection: for what a client library would not send (a header twice, a target
        of another form)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_LIMIT_S) as s:
            s.sendall(request.encode())
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        return int(head.split()[1]), head.decode(), body.decode()

    def json(self, method, route, path, body=None, query=None, status=200):
        got, _, text = self.call(method, route, path, body, query)
        if got != status:
            fail("%s %s answered %d, not %d: %s" % (method, path, got, status, text))
        return json.loads(text) if text else None

    def until(self, what, method, route, path, done, query=None):
        """The first answer for which done holds, polling as the reference says a client does."""
        deadline = time.monotonic() + ANSWER_LIMIT_S
        while True:
            answer = self.json(method, route, path, query=query)
            if done(answer):
                return answer
            if time.monotonic() > deadline:
                fail("%s: not there within %d s; last answer: %s" % (what, ANSWER_LIMIT_S, answer))
            time.sleep(0.1)


class RemoteService:
    """The remote service's stand-in at run.sh's --serverUrl: answers every request 200 with {} and
    keeps (method, path, headers) of each, its body read to its end, chunked or not."""

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_one(self):
                if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                    while True:
                        size = int(self.rfile.readline().split(b";")[0], 16)
                        self.rfile.read(size + 2)
                        if size == 0:
                            break
                else:
                    self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with service.lock:
                    service.requests.append((self.command, self.path, dict(self.headers)))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            do_GET = do_POST = do_PUT = handle_one

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def until(self, what, found):
        """The first request for which found holds, waiting for it as long as an answer may take."""
        deadline = time.monotonic() + ANSWER_LIMIT_S
        while time.monotonic() < deadline:
            with self.lock:
                for request in self.requests:
                    if found(request):
                        return request
            time.sleep(0.1)
        with self.lock:
            fail("%s: not sent within %d s; sent: %s" %
                 (what, ANSWER_LIMIT_S, [r[:2] for r in self.requests]))

    def stop(self):
        self.server.shutdown()
        self.thread.join()
        self.server.server_close()


def require_environment():
    needed = ["LUMRA_TEST_PG_HOST", "LUMRA_TEST_PG_PORT", "LUMRA_TEST_PG_USER",
              "LUMRA_TEST_PG_PASSWORD", "LUMRA_TEST_PG_DATABASE", "LUMRA_TEST_MYSQL_HOST",
              "LUMRA_TEST_MYSQL_PORT", "LUMRA_TEST_MYSQL_USER", "LUMRA_TEST_MYSQL_PASSWORD",
              "LUMRA_TEST_MYSQL_DATABASE"]
    missing = [name for name in needed if not os.environ.get(name)]
    if missing:
        skip_unless_required("the test servers are not running (no %s; source the env file of "
                             "scripts/test-postgres.sh and scripts/test-mariadb.sh)" % missing[0])
    library = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True)
    driver = "/usr/lib/%s/odbc/libmaodbc.so" % (library.stdout.strip() or "x86_64-linux-gnu")
    if not os.path.exists(driver):
        skip_unless_required("MariaDB's ODBC driver is not installed (%s; setup.sh run installs "
                             "it)" % driver)


def settings(kind):
    """A connection's settings ("info") as the reference lists them: the port is a string."""
    prefix = "LUMRA_TEST_PG_" if kind == "postgres" else "LUMRA_TEST_MYSQL_"
    return {"nickname": kind + " of the tests", "type": kind,
            "host": os.environ[prefix + "HOST"], "port": os.environ[prefix + "PORT"],
            "database": os.environ[prefix + "DATABASE"], "user": os.environ[prefix + "USER"],
            "password": os.environ[prefix + "PASSWORD"], "sshHost": None, "sshPort": None,
            "sshUser": None, "sshPassword": None, "sshKeyFile": None, "useSsh": False,
            "bigQueryKey": None}


class RunSh:
    """run.sh's back end in the scratch tree, on a port of its own."""

    def __init__(self, tree, env, port, log_path, arguments=()):
        self.tree, self.env, self.port, self.log_path = tree, env, port, log_path
        self.arguments = list(arguments)

    def start(self):
        with open(self.log_path, "w") as log:
            # run.sh ends in exec, so this process becomes its lumra.
            self.process = subprocess.Popen(
                ["bash", os.path.join(self.tree, "scripts", "run.sh"), "--port", str(self.port)] +
                self.arguments,
                cwd=self.tree, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        deadline = time.monotonic() + START_LIMIT_S
        while not re.search(r"^port: %d$" % self.port, self.output(), re.M):
            if self.process.poll() is not None or time.monotonic() > deadline:
                fail("run.sh's lumra did not start on port %d:\n%s" % (self.port, self.output()))
            time.sleep(0.1)

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # Ctrl-C, as the README stops it
            try:
                self.process.wait(timeout=STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def statements_done(run):
    return all(s["statementState"]["type"] == "done" for s in run["statements"])


def dataset_final(record):
    return record["state"] in ("success", "canceled", "error")


def page_query(schema, rows, sort_column="rowId", order="asc", nulls="last", limit=10,
               offset=0):
    return {"sortColumn": sort_column, "sortOrder": order, "nullOrder": nulls, "limit": limit,
            "offset": offset, "schema": json.dumps(schema), "totalNumRows": rows}


def check(condition, message):
    if not condition:
        fail(message)


def day(client, scratch, run_sh, service):
    """A desktop user's day; returns what the restart checks need."""
    check(client.call("GET", "status", "status")[2] == "The client is running.", "status")
    without_a_connection(client)

    # Stored connections: two added, under ids the back end gives them.
    check(client.json("GET", "storedconnection", "storedconnection") == [], "stored: not empty")
    for kind in ("postgres", "mysql"):
        stored = client.json("POST", "storedconnection", "storedconnection",
                             {"type": "info", "id": "", "info": settings(kind),
                              "lastConnected": None})
    check(len(stored) == 2, "stored: %s" % stored)
    ids = {entry["info"]["type"]: entry["id"] for entry in stored}
    check(all(re.fullmatch(r"[a-z2-7]{16}", i) for i in ids.values()), "stored ids: %s" % ids)
    # A malformed id is replaced, not refused; removing an id the list lacks answers the list.
    odd = client.json("POST", "storedconnection", "storedconnection",
                      {"type": "info", "id": "not an id", "info": settings("postgres"),
                       "lastConnected": None})[0]
    check(re.fullmatch(r"[a-z2-7]{16}", odd["id"]) and odd["id"] not in ids.values(),
          "a malformed id: %s" % odd)
    check(len(client.json("DELETE", "storedconnection/{id}", "storedconnection/" + odd["id"])) ==
          2, "remove the odd one")
    check(client.json("DELETE", "storedconnection/{id}", "storedconnection/aaaaaaaaaaaaaaaa") ==
          stored, "remove an unknown one")

    # Connect, and the schema that loads behind it.
    opened = client.json("POST", "connection", "connection",
                         {"id": ids["postgres"], "info": settings("postgres")})
    check(opened["status"]["tag"] == "Open", "connect: %s" % opened)
    check(client.json("GET", "connection", "connection")["status"]["tag"] == "Open", "check")
    client.until("the schema", "GET", "table", "table",
                 lambda t: t["type"] in ("finished", "error"))
    tree = client.until("the schema tree", "GET", "table/schema", "table/schema",
                        lambda t: t["tag"] == "Right")
    check(isinstance(tree["right"], dict), "schema tree: %s" % tree)

    # Lex: offsets count code points.
    lexed = client.json("POST", "lexSql", "lexSql", {"sql": "select 'é'; select 2"})
    offsets = [(s["offsetStart"], s["offsetEnd"]) for s in lexed["statements"]]
    check(offsets[0] == (0, 11) and len(offsets) == 2 and lexed["unrecognized"] is None,
          "lex offsets: %s" % lexed)

    # A run of three statements, the second failing, followed to its end.
    sql = ("select g as n, g * 0.5 as half, 'row ' || g as label, "
           "timestamp '2020-01-01 00:00:00' + g * interval '1 hour' as at, "
           "case when g % 3 = 0 then null else g % 7 end as bucket "
           "from generate_series(1, 2500) g; select 1/0; select true as yes, 'x' as t")
    started = client.json("POST", "run", "run",
                          {"q": sql, "queryId": "querydayquerydy", "userId": "userdayuserdayu"},
                          status=400)
    check("Invalid Bid" in started["message"], "ids of 15 characters: %s" % started)
    started = client.json("POST", "run", "run", {"q": sql, "queryId": "querydayquerydaa",
                                                  "userId": "userdayuserdayaa"})
    run_id = started["id"]
    run = client.until("the run", "GET", "run/{id}", "run/" + run_id, statements_done)
    check(len(run["statements"]) == 3, "statements: %s" % run)
    datasets = [s["datasetId"] for s in run["statements"]]
    records = [client.until("dataset", "GET", "dataset/{id}", "dataset/" + d, dataset_final)
               for d in datasets]
    # The failed statement does not stop the one after it.
    check([r["state"] for r in records] == ["success", "error", "success"],
          "dataset states: %s" % [(r["state"], r.get("message")) for r in records])
    check("division by zero" in records[1]["message"], "failure text: %s" % records[1])
    main = records[0]
    schema, rows = main["schema"], main["rowCount"]
    check(rows == 2500 and main["isTruncated"] is False, "record: %s" % main)
    check([c["type"] for c in schema] == ["number", "number", "text", "date", "number"],
          "schema: %s" % schema)

    # Pages: by arrival, and by a column in both orders with nulls first or last.
    data = "dataset/{id}/data"
    first = client.json("GET", data, "dataset/%s/data" % datasets[0],
                        query=page_query(schema, rows, limit=2))
    check(first["rows"][0][:3] == [1, 0.5, "row 1"] and first["rows"][0][3] ==
          "2020-01-01T01:00:00Z", "first page: %s" % first["rows"])
    nulls_first = client.json("GET", data, "dataset/%s/data" % datasets[0],
                              query=page_query(schema, rows, 5, "desc", "first", 3))
    check([r[4] for r in nulls_first["rows"]] == [None] * 3, "nulls first: %s" % nulls_first)
    by_bucket = client.json("GET", data, "dataset/%s/data" % datasets[0],
                            query=page_query(schema, rows, 5, "desc", "last", 3))
    check([r[4] for r in by_bucket["rows"]] == [6, 6, 6], "desc: %s" % by_bucket["rows"])
    past = client.json("GET", data, "dataset/%s/data" % datasets[0],
                       query=page_query(schema, rows, offset=2500))
    check(past["rows"] == [], "past the end: %s" % past)
    booleans = client.json("GET", data, "dataset/%s/data" % datasets[2],
                           query=page_query(records[2]["schema"], 1))
    check(booleans["rows"] == [[1, "x"]], "a boolean reads 1: %s" % booleans)

    head = client.json("GET", "dataset/{id}/data/head", "dataset/%s/data/head" % datasets[0],
                       query={"schema": json.dumps(schema)})
    check(len(head["rows"]) >= 1 and head["schema"] == schema, "head: %s" % head["schema"])

    stats = client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % datasets[0])
    check(stats["rowCount"] == 2500 and len(stats["stats"]["columnStats"]) == 5,
          "stats: %s" % list(stats))
    statistics_of_every_kind(client, datasets[0])

    # A chart of the sum of half by bucket.
    chart = {"id": "chartdaychartday", "datasetId": datasets[0], "title": "by bucket",
             "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z",
             "config": {"chartType": "Bar", "metrics": [{"name": "half", "index": 1,
                                                         "agg": "sum"}],
                        "dim1": {"name": "bucket", "index": 4}}}
    running = client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": schema})
    check(running["state"]["type"] in ("running", "complete"), "chart: %s" % running)
    charted = client.until("the chart", "GET", "chartdata/{id}", "chartdata/" + datasets[0],
                           lambda c: c["state"]["type"] != "running")
    check(charted["state"]["type"] == "complete" and charted["table"]["data"], "chart: %s" %
          charted["state"])
    chart_members(client, datasets[0], schema)

    # Export and copy.
    status, headers, csv = client.call("GET", "dataset/{id}/export",
                                       "dataset/%s/export" % datasets[0],
                                       query={"schema": json.dumps(schema), "name": "day"})
    lines = csv.split("\r\n")
    check(status == 200 and lines[0] == "n,half,label,at,bucket" and
          lines[1] == '1.0,0.5,"row 1","2020-01-01 01:00:00.000",1.0',
          "export: %d %s" % (status, lines[:2]))
    check('filename="day.csv"' in headers.get("Content-disposition", ""), "name: %s" % headers)
    copied = client.json("GET", "dataset/{id}/copy", "dataset/%s/copy" % datasets[0],
                         query={"schema": json.dumps(schema)})
    check(copied == {"rowsCopied": 2500}, "copy: %s" % copied)
    with open(os.path.join(scratch, "clipboard.txt"), encoding="utf-8", newline="") as f:
        text = f.read()
        check(text.startswith('n\thalf\tlabel\tat\tbucket\r\n1.0\t0.5\t"row 1"\t'),
              "clipboard: %r" % text[:80])

    listed = client.json("GET", "dataset", "dataset")
    # Only the results that can be read: the failed statement's is not one of them.
    readable = {datasets[0], datasets[2]}
    check(readable <= set(listed) and datasets[1] not in listed and listed == sorted(listed),
          "list: %s" % listed)

    # What a client gets wrong is answered as the reference says.
    for query, message in (
            (dict(page_query(schema, rows), sortColumn="0"), 'param "sortColumn"'),
            (dict(page_query(schema, rows), sortColumn="6"), 'from 1 to 5'),
            (dict(page_query(schema, rows), limit="0x10"), 'param "limit"'),
            (dict(page_query(schema, rows), totalNumRows="1e308"), 'param "totalNumRows"'),
            (page_query(schema + [{"name": "more", "type": "text"}], rows),
             "The schema does not fit the result")):
        got = client.json("GET", data, "dataset/%s/data" % datasets[0], query=query, status=400)
        check(message in got["message"] and "row 1" not in got["message"], "400: %s" % got)
    gone = client.json("GET", data, "dataset/aaaaaaaaaaaaaaaa/data",
                       query=page_query(schema, rows), status=404)
    check(gone == {"status": 404, "message": "not found"}, "unknown result: %s" % gone)
    status, _, text = client.call("GET", "status", "status",
                                  headers={"Origin": "http://localhost:5173"})
    check(status == 403 and json.loads(text)["message"] == "request refused: foreign Origin",
          "foreign Origin: %d %s" % (status, text))
    framing_and_targets(client)
    bodies_that_do_not_fit(client, datasets[0], schema)
    charts_and_histograms(client)
    values_at_their_edges(client)
    duplicate_members(client)
    share_upload(client, service, datasets[0], schema)

    # A cancel of a statement that runs.
    slow = client.json("POST", "run", "run", {"q": "select pg_sleep(60)",
                                               "queryId": "queryslowqueryaa",
                                               "userId": "userdayuserdayaa"})
    client.until("the slow statement", "GET", "run/{id}", "run/" + slow["id"],
                 lambda r: r["statements"][0]["statementState"]["type"] == "executing")
    on_its_way = client.json("GET", "dataset/{id}",
                             "dataset/" + slow["statements"][0]["datasetId"])
    check(on_its_way["state"] in ("waiting", "streaming") and on_its_way["rowCount"] is None and
          on_its_way["isTruncated"] is None, "a dataset on its way: %s" % on_its_way)
    cancelled_at = time.monotonic()
    check(client.call("POST", "run/{id}/cancel", "run/%s/cancel" % slow["id"])[0] == 204,
          "cancel")
    run = client.until("the cancel", "GET", "run/{id}", "run/" + slow["id"],
                       lambda r: all(s["statementState"]["type"] in ("done", "canceling")
                                     for s in r["statements"]))
    record = client.until("the cancelled dataset", "GET", "dataset/{id}",
                          "dataset/" + run["statements"][0]["datasetId"], dataset_final)
    check(record["state"] == "canceled" and time.monotonic() - cancelled_at < 10,
          "cancel: %s" % record)
    check(client.call("DELETE", "run/{id}", "run/" + slow["id"])[0] == 204, "forget the run")
    # Runs this process does not hold: nothing to stop or forget.
    check(client.call("POST", "run/{id}/cancel", "run/%s/cancel" % slow["id"])[0] == 204 and
          client.call("DELETE", "run/{id}", "run/aaaaaaaaaaaaaaaa")[0] == 204, "unknown runs")

    # A switch to MariaDB, through the ODBC driver run.sh registered.
    switched = client.json("POST", "connection", "connection",
                           {"id": ids["mysql"], "info": settings("mysql")})
    check(switched["status"]["tag"] == "Open", "MariaDB through run.sh's driver: %s" % switched)
    mysql = client.json("POST", "run", "run", {"q": "select 1 as one, 'b' as b; select 2 as two",
                                                "queryId": "querymysqlquerya",
                                                "userId": "userdayuserdayaa"})
    run = client.until("the MariaDB run", "GET", "run/{id}", "run/" + mysql["id"],
                       statements_done)
    record = client.until("the MariaDB dataset", "GET", "dataset/{id}",
                          "dataset/" + run["statements"][0]["datasetId"], dataset_final)
    check(record["state"] == "success", "MariaDB run: %s" % record)
    page = client.json("GET", data, "dataset/%s/data" % run["statements"][0]["datasetId"],
                       query=page_query(record["schema"], record["rowCount"]))
    check(page["rows"] == [[1, "b"]], "MariaDB page: %s" % page)
    mariadb_type_words(client, ids)

    check(client.call("DELETE", "connection", "connection")[0] == 204, "disconnect")
    check(client.call("GET", "connection", "connection")[0] == 404, "no connection after it")
    after = client.json("POST", "run", "run", {"q": "select 1", "queryId": "queryafterquerya",
                                                "userId": "userdayuserdayaa"}, status=400)
    check("connected" in after["message"], "a run without a connection: %s" % after)
    refusals_leave_no_record(client, run_sh, datasets[0], schema)
    return datasets[0], schema, rows, ids

def without_a_connection(client):
    """Before any connection: the schema routes that need one say so, and closing none is done."""
    got = client.json("GET", "table/sample", "table/sample",
                      query={"namespace": "public", "table": "t"}, status=400)
    check(got["message"] == "Problem running tables query: Not connected to a database!",
          "a sample without a connection: %s" % got)
    got = client.json("GET", "table/metadata", "table/metadata", status=400)
    check(got["message"] == "Failed to connect: Not connected to a database!",
          "metadata without a connection: %s" % got)
    check(client.call("DELETE", "connection", "connection")[0] == 204, "closing no connection")


def statistics_of_every_kind(client, main):
    """The members of a number, text and date column's statistics, and of a column of nulls."""
    kinds = run_to_end(client, "select g % 3 as n, 'v' || (g % 3) as t, "
                               "date '2020-01-01' + g as d, null::float8 as none "
                               "from generate_series(1, 30) g")[0]
    stats = client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % kinds["id"])["stats"]
    number, text, date, none = stats["columnStats"]
    check(stats["count"] == 30, "the rows counted: %s" % stats["count"])
    check(number["median"] == {"median": 1, "estimated": False} and number["cardinality"] == 3 and
          set(number["histogram"]) == {"width", "buckets"}, "a number column: %s" % number)
    check(text["type"] == "text" and text["nullCount"] == 0 and text["cardinality"] == 3 and
          sorted(text["histogram"], key=lambda e: e["value"]) ==
          [{"value": "v%d" % k, "count": 10} for k in range(3)] and
          all(set(e) == {"value", "count"} for e in text["topK"]), "a text column: %s" % text)
    check(date["min"] == "2020-01-02T00:00:00Z" and date["max"] == "2020-01-31T00:00:00Z" and
          date["unplacedCount"] == 0 and date["nullCount"] == 0 and
          date["histogram"]["width"] == "day" and
          date["histogram"]["buckets"][0] == {"min": "2020-01-02T00:00:00Z",
                                              "max": "2020-01-03T00:00:00Z", "count": 1},
          "a date column: %s" % {k: v for k, v in date.items() if k != "histogram"})
    check(none["median"] is None and none["sum"] is None and none["cardinality"] == 0 and
          none["topK"] == [] and none["histogram"]["buckets"] == [], "nulls only: %s" % none)
    # More than 1,000 distinct values are not counted.
    stats = client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % main)["stats"]
    first, _, label = stats["columnStats"][:3]
    check(first["cardinality"] is None and first["topK"] is None and
          set(first["median"]) == {"median", "estimated"}, "2,500 numbers: %s" % first["median"])
    check(label["histogram"] is None and label["cardinality"] is None and label["topK"] is None,
          "2,500 texts: %s" % {k: v for k, v in label.items()})


def chart_members(client, dataset, schema):
    """A chart's complete answer: the chart echoed, its buckets and every metric's members, which
    follow the column's type whatever the metric's agg."""
    chart = {"id": "chartmembchartme", "datasetId": dataset, "title": "members",
             "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z",
             "config": {"chartType": "Bar",
                        "metrics": [{"name": "half", "index": 1, "agg": "count"},
                                    {"name": "at", "index": 3, "agg": "max"},
                                    {"name": "label", "index": 2, "agg": "count"}],
                        "dim1": {"name": "bucket", "index": 4}}}
    client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": schema})
    charted = client.until("the chart of members", "GET", "chartdata/{id}", "chartdata/" + dataset,
                           lambda c: c["state"]["type"] != "running")
    check(charted["state"] == {"type": "complete"} and charted["schema"] == schema,
          "the chart's state: %s" % charted["state"])
    table = charted["table"]
    check(set(table) == {"data", "unplacedCount", "chart", "schema"} and
          table["unplacedCount"] == 0 and table["schema"] == schema, "the table: %s" % list(table))
    echoed = charted["chart"]
    check(echoed == table["chart"] and echoed["config"]["metrics"] == chart["config"]["metrics"] and
          all(echoed[k] is None for k in ("chartData", "pngData", "computeStatus")),
          "the chart echoed: %s" % echoed)
    bar = next(b for b in table["data"] if b["bucket"]["dim1"]["min"] == 1)
    check(bar["bucket"] == {"dim1": {"type": "number", "min": 1, "max": 1}, "dim2": None} and
          isinstance(bar["count"], int), "a bar: %s" % bar["bucket"])
    # Ordered by their columns, not as the config lists them.
    check([m["index"] for m in bar["metrics"]] == [1, 2, 3], "the metrics' order: %s" %
          bar["metrics"])
    number, text, date = bar["metrics"]
    check(set(number) == {"type", "index", "nullCount", "sum", "ssq", "min", "max", "average",
                          "variance"} and number["type"] == "number" and number["index"] == 1,
          "a number metric counted: %s" % number)
    check(set(date) == {"type", "index", "nullCount", "unplacedCount", "min", "max"} and
          date["type"] == "date", "a date metric: %s" % date)
    check(text == {"type": "text", "index": 2, "nullCount": 0}, "a text metric: %s" % text)


def values_at_their_edges(client):
    """The CSV of doubles far from 1, and the order of texts in a page."""
    edges = run_to_end(client, "select 1e300::float8 as big, 5e-324::float8 as tiny")[0]
    status, _, csv = client.call("GET", "dataset/{id}/export", "dataset/%s/export" % edges["id"],
                                 query={"schema": json.dumps(edges["schema"])})
    check(status == 200 and csv == "big,tiny\r\n1%s.0,0.%s5\r\n" % ("0" * 300, "0" * 323),
          "the CSV of 1e300 and 5e-324: %r" % csv[:80])
    texts = run_to_end(client, "select v from (values ('b'), ('B'), ('a'), ('é'), ('Z'), ('z'), "
                               "('_'), ('1'), ('ä')) t(v)")[0]
    for order, expected in (("asc", ["1", "_", "a", "b", "B", "Z", "z", "ä", "é"]),
                            ("desc", ["é", "ä", "z", "Z", "B", "b", "a", "_", "1"])):
        page = client.json("GET", "dataset/{id}/data", "dataset/%s/data" % texts["id"],
                           query=page_query(texts["schema"], texts["rowCount"], 1, order,
                                            limit=20))
        check([row[0] for row in page["rows"]] == expected,
              "texts sorted %s: %s" % (order, page["rows"]))


def duplicate_members(client):
    """A member given twice counts as the last."""
    USED_ROUTES.add("POST lexSql")
    connection = http.client.HTTPConnection("127.0.0.1", client.port, timeout=ANSWER_LIMIT_S)
    try:
        connection.request("POST", "/client/lexSql",
                           body='{"sql": "select 1", "sql": "select 2; select 3"}',
                           headers={"Host": "127.0.0.1:%d" % client.port})
        answer = connection.getresponse()
        got, text = answer.status, answer.read().decode()
    finally:
        connection.close()
    check(got == 200 and [s["sql"] for s in json.loads(text)["statements"]] ==
          ["select 2;", " select 3"], "a member given twice: %d %s" % (got, text))


def share_upload(client, service, dataset, schema):
    """The share's upload: a PUT of the result with the bare session value as the cookie."""
    check(client.call("POST", "dataset/{id}/share", "dataset/%s/share" % dataset,
                      {"cookie": "readme-session", "schema": schema})[0] == 204, "share")
    method, _, headers = service.until(
        "the share's upload",
        lambda r: r[1] == "/api/shared-data/%s/data" % dataset)
    check(method == "PUT" and headers.get("Cookie") == "session=readme-session",
          "the upload: %s %s" % (method, headers.get("Cookie")))


def refusals_leave_no_record(client, run_sh, dataset, schema):
    """400s and 403s leave the client log as it was: an export after them is the next record."""
    log = os.path.join(run_sh.tree, "run", "cache", "app_data", "client.log")
    with open(log, encoding="utf-8") as f:
        before = f.read().splitlines()
    host = "Host: 127.0.0.1:%d\r\n" % client.port
    for method, route, path, body, headers, status in (
            ("POST", "run", "run", {"q": 1}, None, 400),
            ("POST", "known-host", "known-host",
             {"server": {"host": "h", "port": 22.5}, "signature": {"method": "m", "pubkey": "k"}},
             None, 400),
            ("POST", "known-host", "known-host",
             {"server": {"host": "h", "port": 22}, "signature": {"method": "m", "pubkey": "k"}},
             None, 403),
            ("GET", "status", "status", None, {"Origin": "http://localhost:5173"}, 403),
            ("GET", "dataset/{id}/data", "dataset/%s/data" % dataset, None, None, 400)):
        got = client.call(method, route, path, body, headers=headers)[0]
        check(got == status, "%s %s answered %d, not %d" % (method, path, got, status))
    check(client.raw("GET /client/status HTTP/1.1\r\n%s%sConnection: close\r\n\r\n" %
                     (host, host))[0] == 400, "two Host headers")
    client.call("GET", "dataset/{id}/export", "dataset/%s/export" % dataset,
                query={"schema": json.dumps(schema)})
    deadline = time.monotonic() + ANSWER_LIMIT_S
    while True:
        with open(log, encoding="utf-8") as f:
            added = f.read().splitlines()[len(before):]
        if added or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(len(added) == 1 and json.loads(added[0])["eventType"] == "clientExport",
          "records after the refusals: %s" % added)


def lex_output(root, lumra):
    """lumra lex prints what the README's example shows, byte for byte."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        section = re.search(r"^## Command line\n(.*?)(?=^## |\Z)", f.read(), re.M | re.S).group(1)
    example = re.search(r"^    \$ printf '([^']*)' \| build/release/app/lumra lex (\w+)\n"
                        r"((?:    .*\n)+)", section, re.M)
    check(example, "the README shows no lex example")
    done = subprocess.run([lumra, "lex", example.group(2)], input=example.group(1).encode(),
                          capture_output=True, timeout=ANSWER_LIMIT_S)
    shown = "".join(line[4:] + "\n" for line in example.group(3).splitlines())
    check(done.returncode == 0 and done.stdout.decode() == shown,
          "lex printed:\n%s\nthe README shows:\n%s" % (done.stdout.decode(), shown))
    wrong = subprocess.run([lumra, "lex", "DBNope"], input=b"", capture_output=True,
                           timeout=ANSWER_LIMIT_S)
    check(wrong.returncode == 1 and
          wrong.stderr.decode() == "lumra: Invalid database type name: DBNope\n",
          "an unknown type: %d %r" % (wrong.returncode, wrong.stderr))


def run_to_end(client, sql):
    """The dataset records of a run of sql, once every statement is done."""
    started = client.json("POST", "run", "run", {"q": sql, "queryId": "queryreadmequery",
                                                  "userId": "userdayuserdayaa"})
    run = client.until("the run of %r" % sql[:40], "GET", "run/{id}", "run/" + started["id"],
                       statements_done)
    return [client.until("dataset", "GET", "dataset/{id}", "dataset/" + s["datasetId"],
                         dataset_final) for s in run["statements"]]


def framing_and_targets(client):
    """Requests a client library would not send as such, answered as the conventions say."""
    host = "Host: 127.0.0.1:%d\r\n" % client.port
    ours = "http://127.0.0.1:%d" % client.port
    for request, status, message in (
            ("GET /client/status HTTP/1.1\r\n%sOrigin: %s\r\nOrigin: http://evil.example\r\n" %
             (host, ours), 400, "request refused: more than one Origin header"),
            ("GET /client/status HTTP/1.1\r\n%sSec-Fetch-Site: none\r\n"
             "Sec-Fetch-Site: cross-site\r\n" % host, 400, "more than one Sec-Fetch-Site header"),
            ("POST /client/lexSql HTTP/1.1\r\n%sTransfer-Encoding: chunked\r\n"
             "Transfer-Encoding: chunked\r\n" % host, 501, 'a single \\"chunked\\"'),
            ("POST /client/lexSql HTTP/1.1\r\n%sContent-Length: 2\r\n"
             "Transfer-Encoding: chunked\r\n" % host, 400, "beside a Content-Length"),
            ("OPTIONS * HTTP/1.1\r\n" + host, 400, "request target"),
            ("GET http://evil.example/client/status HTTP/1.1\r\n" + host, 403, "another server"),
            ("GET /client/status?%s HTTP/1.1\r\n%s" % ("&".join(["a"] * 1001), host), 414,
             "request target too long"),
            ("POST / HTTP/1.1\r\n%sContent-Length: 0\r\n" % host, 405, "method not allowed")):
        got, head, body = client.raw(request + "Connection: close\r\n\r\n")
        check(got == status and message in body, "%r: %d %s" % (request[:60], got, body))
        check(got != 405 or "\r\nAllow: GET, HEAD" in head, "405 without Allow: %s" % head)
    # The header lines get 16 KiB as sent; a chunked body's lines end in CR LF.
    lines = ""
    while len(host) + len(lines) + len("Connection: close\r\n") + 8 <= 16384:
        lines += "a:\r\n"
    pad = "p:" + "x" * (16384 - len(host) - len(lines) - len("Connection: close\r\n") - 4) + "\r\n"
    for extra, status in (("", 200), ("x", 431)):
        got, _, body = client.raw("GET /client/status HTTP/1.1\r\n%s%s%sConnection: close\r\n"
                                  "\r\n" % (host, lines, pad.replace("p:", "p:" + extra)))
        check(got == status, "16 KiB of header lines%s: %d %s" % (" and a byte" if extra else "",
                                                                   got, body[:100]))
    for chunks in ("4\nabcd\r\n0\r\n\r\n", "4\r\nabcd\r\n0\n"):
        got, _, body = client.raw("POST /client/lexSql HTTP/1.1\r\n%sTransfer-Encoding: chunked\r\n"
                                  "\r\n%s" % (host, chunks))
        check(got == 400 and json.loads(body)["message"] == "malformed request",
              "a bare LF in %r: %d %s" % (chunks, got, body))
    got, _, body = client.raw("GET %s/client/status HTTP/1.1\r\n%sConnection: close\r\n\r\n" %
                              (ours, host))
    check(got == 200 and body == "The client is running.", "the whole address: %d %s" %
          (got, body))


def bodies_that_do_not_fit(client, dataset, schema):
    """A share or chart of other columns is refused before any work; a body of the widest
    columns is read, one of too many values refused with a text of its own."""
    share = "dataset/%s/share" % dataset
    wrong = schema + [{"name": "more", "type": "text"}]
    got = client.json("POST", "dataset/{id}/share", share, {"cookie": "c", "schema": wrong},
                      status=400)
    check(got["message"].startswith("The schema does not fit the result: "), "share: %s" % got)
    widest = [{"name": "\x01" * 63, "type": "number"}] * 1664
    got = client.json("POST", "dataset/{id}/share", share, {"cookie": "c", "schema": widest},
                      status=400)
    check("the schema has 1664 columns" in got["message"], "the widest schema: %s" % got)
    got = client.json("POST", "dataset/{id}/share", share,
                      {"cookie": "c", "schema": [0] * 300000}, status=413)
    check(got["message"].startswith("request body holds too many values"), "values: %s" % got)

    chart = {"id": "chartmisfitchart", "datasetId": dataset, "createdAt": "2026-01-01T00:00:00Z",
             "updatedAt": "2026-01-01T00:00:00Z",
             "config": {"chartType": "Bar", "metrics": [{"name": "m", "index": 9, "agg": "sum"}],
                        "dim1": {"name": "n", "index": 0}}}
    got = client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": schema},
                      status=400)
    check(got["message"] == "Unable to parse request body: the index 9 of chart.config."
          "metrics[0] names no column: the schema has 5 columns, indexed from 0", "index: %s" % got)
    chart["config"]["metrics"][0]["index"] = 0.5
    got = client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": schema},
                      status=400)
    check(got["message"].startswith("Unable to parse request body: Error in "
                                    "$.chart.config.metrics[0].index: ") and
          got["message"].endswith("expected Int, a whole number, encountered 0.5"),
          "a fraction of an index: %s" % got)
    chart["config"]["metrics"][0]["index"] = 1
    got = client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": wrong},
                      status=400)
    check(got["message"].startswith("The schema does not fit the result: "), "chart: %s" % got)

    # Whole numbers and the paths of members.
    for port, message in ((22.5, "expected Int, a whole number, encountered 22.5"),
                          (70000, "70000 is out of range for a port, 1 to 65535")):
        got = client.json("POST", "known-host", "known-host",
                          {"server": {"host": "h", "port": port},
                           "signature": {"method": "m", "pubkey": "k"}}, status=400)
        check(got["message"] == "error decoding JSON body: Error in $.server.port: " + message,
              "a known host's port %s: %s" % (port, got))
    info = dict(settings("postgres"), port=5432)
    got = client.json("POST", "connection", "connection",
                      {"id": "aaaaaaaaaaaaaaaa", "info": info}, status=400)
    check(got["message"].startswith("error decoding JSON body: Error in $.info.port: "),
          "a number for a port's text: %s" % got)


def charts_and_histograms(client):
    """A statement without columns; a chart's bars beside the statistics' buckets; buckets of
    values one step of a double apart."""
    created = run_to_end(client, "create temporary table readme_columnless (a int)")[0]
    check(created["state"] == "success" and created["schema"] == [] and
          created["rowCount"] == 0, "a statement without columns: %s" % created)
    got = client.json("GET", "dataset/{id}/data", "dataset/%s/data" % created["id"],
                      query=page_query([], 0), status=400)
    check(got["message"] == "Schemas must be non-empty", "its page: %s" % got)

    numbers = run_to_end(client, "select g as n from generate_series(0, 5000) g")[0]
    stats = client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % numbers["id"])
    histogram = stats["stats"]["columnStats"][0]["histogram"]
    chart = {"id": "chartbarschartba", "datasetId": numbers["id"],
             "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z",
             "config": {"chartType": "Bar", "metrics": [{"name": "n", "index": 0, "agg": "count"}],
                        "dim1": {"name": "n", "index": 0}}}
    client.json("POST", "chartdata", "chartdata", {"chart": chart, "schema": numbers["schema"]})
    charted = client.until("the bars", "GET", "chartdata/{id}", "chartdata/" + numbers["id"],
                           lambda c: c["state"]["type"] != "running")
    bars = charted["table"]["data"]
    check(histogram["width"] == 100 and len(histogram["buckets"]) == 51 and len(bars) == 501 and
          all(b["bucket"]["dim1"]["max"] - b["bucket"]["dim1"]["min"] == 10 for b in bars),
          "bars beside buckets: width %s, %d buckets, %d bars" %
          (histogram["width"], len(histogram["buckets"]), len(bars)))

    steps = run_to_end(client, "select 1 + g * power(2::float8, -52) as v "
                               "from generate_series(0, 40) g")[0]
    stats = client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % steps["id"])
    histogram = stats["stats"]["columnStats"][0]["histogram"]
    check(histogram["width"] >= 1e-15, "a width below the step of a double: %s" % histogram)
    for k in range(41):
        v = 1 + k * 2.0 ** -52
        holding = [b for b in histogram["buckets"] if b["min"] <= v < b["max"]]
        check(len(holding) == 1 and holding[0]["count"] > 0, "%r lies in %s" % (v, holding))


def mariadb_type_words(client, ids):
    """The type words of the schema tree and of a sample, for one MariaDB table."""
    table = "readme_types_%d" % os.getpid()
    run_to_end(client, "create table %s (amount decimal(10, 2), at datetime); insert into %s "
                       "values (1.5, '2020-01-02 03:04:05')" % (table, table))
    try:
        # The tree is loaded at a connect: a new one sees the new table.
        client.json("POST", "connection", "connection", {"id": ids["mysql"],
                                                          "info": settings("mysql")})
        tree = client.until("the MariaDB tree", "GET", "table/schema", "table/schema",
                            lambda t: t["tag"] == "Right")
        database = os.environ["LUMRA_TEST_MYSQL_DATABASE"]
        check(tree["right"][database][table] == [["amount", "double"], ["at", "date"]],
              "the tree's words: %s" % tree["right"][database].get(table))
        sample = client.json("GET", "table/sample", "table/sample",
                             query={"namespace": database, "table": table})
        check(sample["columns"] == [["amount", "numeric"], ["at", "timestamp"]] and
              sample["rows"] == [[1.5, "2020-01-02T03:04:05Z"]], "the sample: %s" % sample)
        got = client.json("GET", "table/sample", "table/sample",
                          query={"namespace": database, "table": table + "\0x"}, status=400)
        check(got["message"].startswith('illegal value for param "table"'), "a NUL: %s" % got)
    finally:
        run_to_end(client, "drop table if exists %s" % table)


def after_restart(client, dataset, schema, rows, ids):
    """A result of the last start is read with the client's copies of its schema and count."""
    stored = client.json("GET", "storedconnection", "storedconnection")
    check({entry["id"] for entry in stored} == set(ids.values()), "stored: %s" % stored)
    check(dataset in client.json("GET", "dataset", "dataset"), "the cached result is listed")
    client.json("GET", "dataset/{id}", "dataset/" + dataset, status=404)
    page = client.json("GET", "dataset/{id}/data", "dataset/%s/data" % dataset,
                       query=page_query(schema, rows, 1, "desc", "last", 1))
    check(page["rows"][0][0] == 2500, "page after restart: %s" % page)
    check(client.json("GET", "dataset/{id}/stats", "dataset/%s/stats" % dataset)["rowCount"] ==
          2500, "stats after restart")
    for entry in stored:
        check(client.json("DELETE", "storedconnection/{id}", "storedconnection/" + entry["id"]) !=
              stored, "remove %s" % entry["id"])
    check(client.json("GET", "storedconnection", "storedconnection") == [], "all removed")


def documented_routes(root):
    """The METHOD ROUTE names that head the entries of the README's client reference."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Client reference\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not section:
        fail('the README has no "## Client reference" section')
    return {" ".join(found) for found in
            re.findall(r"^#### `(GET|POST|DELETE) /client/([^`?]*)`", section.group(1), re.M)}


def main():
    if len(sys.argv) != 3:
        fail("usage: readme_client_test.py <source root> <lumra executable>")
    root, lumra = sys.argv[1], os.path.abspath(sys.argv[2])
    require_environment()
    scratch = tempfile.mkdtemp(prefix="lumra-readme-client-")
    try:
        tree, env = scratch_tree(root, lumra, scratch)
        for name in ("ODBCSYSINI", "ODBCINSTINI", "LUMRA_MYSQL_ODBC_DRIVER",
                     "LUMRA_SQLSERVER_ODBC_DRIVER"):
            env.pop(name, None)
        clipboard = os.path.join(scratch, "clip.sh")
        with open(clipboard, "w") as f:
            f.write("#!/bin/sh\ncat > %s\n" % os.path.join(scratch, "clipboard.txt"))
        os.chmod(clipboard, 0o755)
        env["LUMRA_CLIPBOARD_COMMAND"] = clipboard
        port = free_port()
        service = RemoteService()
        run_sh = RunSh(tree, env, port, os.path.join(scratch, "run.log"),
                       ["--serverUrl", service.url])
        try:
            run_sh.start()
            try:
                check("MySQL connections use MariaDB Connector/ODBC" in run_sh.output(),
                      "run.sh does not say which ODBC drivers it registered:\n" + run_sh.output())
                client = Client(port)
                kept = day(client, scratch, run_sh, service)
                run_sh.stop()
                run_sh.start()
                after_restart(client, *kept)
            finally:
                run_sh.stop()
        finally:
            service.stop()
        lex_output(root, lumra)
        undocumented = sorted(USED_ROUTES - documented_routes(root))
        check(not undocumented, "routes used but not in the client reference: %s" % undocumented)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("a client written from the README did a day's work through run.sh's back end: "
          "%d routes" % len(USED_ROUTES))


if __name__ == "__main__":
    main()
