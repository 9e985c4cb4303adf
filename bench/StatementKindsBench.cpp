// Every kind of PostgreSQL statement that returns rows, each giving 3,000,000 rows of three
// columns, run through the lumra executable over HTTP as the front end runs it (the run, the
// cache store of the first 1,000,000 rows and the statistics), alone and inside the user's
// BEGIN ... COMMIT. Each iteration runs a plain SELECT of the same rows first, the peer whose
// memory every other kind should stay near, then the kind itself, on the same server.
//
// Reported per kind: how far the run raised the server's peak resident memory above what it held
// before ("peakMiB"), the plain SELECT's in the same iteration ("selectPeakMiB") and the ratio of
// the two ("overSelect"; the goal is a small constant), the seconds of each ("seconds",
// "selectSeconds"), and what the result of the kind's statement kept ("rowCount", "isTruncated").
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent. Its tables (about 300 MB) are made
// at the start and dropped at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "Entity/Types/Bid.hpp"
#include "LibpqConnection.hpp"
#include "PgServerEnv.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Support/Json/Json.hpp"

namespace {

using namespace lumra;
using bench::member;
using bench::procStatusBytes;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kRows = 3'000'000;

struct Shared {
  sql::ConnectionInfo info;
  std::string suffix = entity::newRandomBid().text();
  std::string big = "lumra_bench_kinds_" + suffix;        // the rows every kind returns
  std::string sink = "lumra_bench_kinds_sink_" + suffix;  // what the DML kinds change
};
Shared* shared = nullptr;

// A statement kind: the script that gives its rows (alone), and whether it can run only inside a
// transaction of the user's (a cursor without hold).
struct Kind {
  const char* name;
  std::string (*script)(const Shared&);
  bool onlyInTransaction = false;
};

const Kind kKinds[] = {
    {"select", [](const Shared& s) { return "select * from " + s.big; }},
    {"table", [](const Shared& s) { return "table " + s.big; }},
    {"with",
     [](const Shared& s) { return "with r as (select * from " + s.big + ") select * from r"; }},
    {"insertReturning",
     [](const Shared& s) {
       return "insert into " + s.sink + " select * from " + s.big + " returning *";
     }},
    {"updateReturning",
     [](const Shared& s) { return "update " + s.sink + " set c = c returning *"; }},
    {"deleteReturning", [](const Shared& s) { return "delete from " + s.sink + " returning *"; }},
    {"fetch",
     [](const Shared& s) {
       return "declare lumra_bench_cursor no scroll cursor for select * from " + s.big +
              "; fetch all from lumra_bench_cursor";
     },
     true},
    {"execute",
     [](const Shared& s) {
       return "prepare lumra_bench_select as select * from " + s.big +
              "; execute lumra_bench_select; deallocate lumra_bench_select";
     }},
};

// The session's own table of the rows, made anew for the kinds that change it.
std::string sinkSetup(const Shared& s) {
  return "truncate " + s.sink + "; insert into " + s.sink + " select * from " + s.big;
}

// What one run of a script came to on the server.
struct Ran {
  double peakMiB = 0;
  double seconds = 0;
  double rowCount = -1;  // of the dataset with the most rows
  bool truncated = false;
  std::string failure;  // the first statement's that did not succeed
};

// Runs script on the server's open connection and waits until every statement is done.
Ran runOnServer(bench::ServerProcess& server, const std::string& script) {
  // Writing 5 resets the peak (VmHWM) to the memory resident now.
  std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
  const double before = procStatusBytes(server.pid(), "VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const support::Json started = support::parseJson(server.send(
      "POST", "run",
      support::writeJson(support::JsonObject{
          {"q", script}, {"queryId", "benchquerybenchq"}, {"userId", "benchuserbenchus"}})));
  const std::string id = member(started, "id");
  Ran ran;
  for (;;) {
    const support::Json run = support::parseJson(server.send("GET", "run/" + id));
    bool done = true;
    for (const support::Json& statement : *run.asObject()->find("statements")->asArray()) {
      const std::string type = member(*statement.asObject()->find("statementState"), "type");
      done = done && (type == "done" || type == "canceling");
    }
    if (!done) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ran.peakMiB = (procStatusBytes(server.pid(), "VmHWM") - before) / kMiB;
    for (const support::Json& statement : *run.asObject()->find("statements")->asArray()) {
      const support::Json dataset =
          support::parseJson(server.send("GET", "dataset/" + member(statement, "datasetId")));
      if (member(dataset, "state") != "success" && ran.failure.empty()) {
        ran.failure = member(statement, "text") + ": " + member(dataset, "state") + " " +
                      member(dataset, "message");
      }
      const support::Json* rows = dataset.asObject()->find("rowCount");
      if (rows != nullptr && rows->asNumber() && rows->asNumber()->toDouble() > ran.rowCount) {
        ran.rowCount = rows->asNumber()->toDouble();
        const support::Json* cut = dataset.asObject()->find("isTruncated");
        ran.truncated = cut != nullptr && cut->asBool() && *cut->asBool();
      }
    }
    return ran;
  }
}

void BM_StatementKind(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  const bool inTransaction = state.range(1) == 1;
  state.SetLabel(std::string(kind.name) + (inTransaction ? " in begin ... commit" : " alone"));
  const sql::ConnectionInfo& info = shared->info;
  const support::JsonObject settings{{"nickname", "bench"},          {"type", "postgres"},
                                     {"host", *info.ciHost},         {"port", *info.ciPort},
                                     {"database", *info.ciDatabase}, {"user", *info.ciUser},
                                     {"password", *info.ciPassword}};
  const std::string script = kind.script(*shared);
  for (auto _ : state) {
    bench::ServerProcess server(bench::scratchFolder("statement-kinds-bench") / "server");
    server.send(
        "POST", "connection",
        support::writeJson(support::JsonObject{{"id", "benchbenchbenchb"}, {"info", settings}}));
    const Ran setup = runOnServer(server, sinkSetup(*shared));
    const Ran select = runOnServer(server, kKinds[0].script(*shared));
    const Ran ran = runOnServer(
        server, inTransaction || kind.onlyInTransaction ? "begin; " + script + "; commit" : script);
    for (const Ran* each : {&setup, &select, &ran}) {
      if (!each->failure.empty()) {
        state.SkipWithError(each->failure.c_str());
        return;
      }
    }
    state.SetIterationTime(ran.seconds);
    state.counters["peakMiB"] = ran.peakMiB;
    state.counters["selectPeakMiB"] = select.peakMiB;
    state.counters["overSelect"] = ran.peakMiB / std::max(select.peakMiB, 1.0);
    state.counters["seconds"] = ran.seconds;
    state.counters["selectSeconds"] = select.seconds;
    state.counters["rowCount"] = ran.rowCount;
    state.counters["isTruncated"] = ran.truncated ? 1 : 0;
  }
}

// Runs a statement of the benchmark's own on a plain libpq connection; false after saying why.
bool setUp(PGconn* conn, const std::string& sql) {
  const sql::PgResultPtr result{PQexec(conn, sql.c_str())};
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  std::cerr << sql.substr(0, 80) << ": " << PQerrorMessage(conn) << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info =
      bench::postgresServerOrSay("bench_statement_kinds");
  if (!info) return 1;
  Shared state{*info};
  shared = &state;
  const std::string conninfo = sql::postgresConnInfo(
      {info->ciHost, info->ciPort, info->ciDatabase, info->ciUser, info->ciPassword});
  const sql::PgConnPtr conn{PQconnectdb(conninfo.c_str())};
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    std::cerr << "cannot connect to the test server\n";
    return 1;
  }
  if (!setUp(conn.get(), "create unlogged table " + state.big +
                             " as select g as a, 'row ' || g as b, g * 0.5::float8 as c"
                             " from generate_series(1, " +
                             std::to_string(kRows) + ") g") ||
      !setUp(conn.get(), "create unlogged table " + state.sink + " (like " + state.big + ")") ||
      !setUp(conn.get(), "analyze " + state.big)) {
    return 1;
  }
  for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind) {
    for (int inTransaction : {0, 1}) {
      if (kKinds[kind].onlyInTransaction && inTransaction == 0) continue;
      benchmark::RegisterBenchmark("BM_StatementKind", BM_StatementKind)
          ->Args({kind, inTransaction})
          ->Unit(benchmark::kSecond)
          ->UseManualTime()
          ->Iterations(1);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setUp(conn.get(), "drop table if exists " + state.big + ", " + state.sink);
  return 0;
}
