// A large MySQL select as a run reads it: through the MySQL driver (MariaDB Connector/ODBC) with
// the run's row cap, rows pulled until one beyond the cap and the stream then closed, beside the
// same select through the mariadb command-line client in the same run, storing the whole result
// (`mariadb`) and streaming it (`mariadb --quick`).
//
// Every read runs in a child process of its own, so that its peak resident set is its own:
//   peakRssMiB   the child's peak resident set size
//   firstRowsS   from the child's start (connect included) to the first rows in hand: the first
//                batch of the driver's stream, the first output byte of the client
//   rowsRead     rows the read handed out (the driver's stop one beyond the cap)
// The goal for the driver: a peak that stays flat as the result grows past the cap (below
// 150 MiB) and the first rows within a second.
//
// Then what a network's round trip costs each: a select of 200,000 rows and a script of 200
// short statements through the driver, in this process, over a relay that delays each direction
// 5 ms (bench/Relay, a 10 ms round trip) and over loopback alone, beside the mariadb client
// (storing its results) over the same road in the same iteration: the median seconds of each
// (lumra_s, mariadb_s) and their ratio (lumra_over_mariadb). And the same texts as whole runs
// through the executor, its cache and statistics included, beside `mariadb --batch --quick`
// (lumra_over_mariadb_quick): the goals are at most 1.5 for the script over the 10 ms round trip
// and 1.3 for the rows on loopback.
//
// Then the same script of 200 `SELECT 1` through the SSH tunnel (the in-process tunnel a
// connection with useSsh takes) to the SSH test server, beside `mariadb --batch` through
// OpenSSH's `ssh -L` to the same SSH server, with a relay that delays each direction 5 ms in front
// of the SSH server (both roads cross it) and without: the statements as the executor runs them
// (tunnel), and as a whole run through the executor (tunnel_run), beside the client (mariadb_s),
// the driver through the same ssh -L as a third (ssh_l), and their ratios over the client (the
// goal is at most 1.1 for the tunnel, on loopback and across the relay). It needs the SSH test
// server too (LUMRA_TEST_SSH_*, scripts/test-sshd.sh) and is skipped without it.
//
// Needs the MariaDB test server and the test driver registration:
//   bash scripts/test-mariadb.sh start DIR/my && bash scripts/test-odbc.sh start DIR/odbc
//   source DIR/my/env && source DIR/odbc/env && build/release/bench/bench_mysql
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BesidePeer.hpp"
#include "Cache/ResultCache.hpp"
#include "OpenSshForward.hpp"
#include "Relay/DelayRelay.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "ScratchFolder.hpp"
#include "Sql/MySql/MySqlDriver.hpp"
#include "StatsServices.hpp"
#include "TestTunnel.hpp"

namespace {

using namespace lumra;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool available() {
  return !env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() && !env("LUMRA_TEST_MYSQL_HOST").empty();
}

// Six mixed columns generated on the server; no table is stored.
std::string selectSql(std::int64_t rows) {
  return "SELECT seq AS id, CONCAT('name ', seq % 100003) AS name, seq * 0.25 AS amount, "
         "(seq % 977) / 7e0 AS score, DATE_ADD('2000-01-01', INTERVAL seq % 10000 DAY) AS day, "
         "IF(seq % 10 = 0, NULL, CONCAT('some longer text value ', seq)) AS note "
         "FROM seq_1_to_" +
         std::to_string(rows);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a child reports back through its pipe.
struct ChildReport {
  double firstRowsSeconds = -1;
  std::int64_t rows = 0;
  bool ok = false;
};

struct ChildOutcome {
  ChildReport report;
  double peakRssMiB = 0;
};

// Runs read() in a child process and collects its report and its peak resident set.
template <class Read>
std::optional<ChildOutcome> inChild(Read read) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    const ChildReport report = read();
    const ssize_t written = write(fds[1], &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  ChildOutcome outcome;
  const ssize_t got = ::read(fds[0], &outcome.report, sizeof outcome.report);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || got != static_cast<ssize_t>(sizeof(ChildReport)) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  outcome.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return outcome;
}

// The driver's stream as the executor pulls it: the rows up to one beyond the cap, then close.
ChildReport readThroughDriver(std::int64_t rows) {
  const Clock::time_point start = Clock::now();
  ChildReport report;
  sql::RawConnection conn =
      sql::connectMySql({}, "bench", entity::DBType::DBMySQL, env("LUMRA_TEST_MYSQL_HOST"),
                        env("LUMRA_TEST_MYSQL_PORT"), env("LUMRA_TEST_MYSQL_DATABASE"),
                        env("LUMRA_TEST_MYSQL_USER"), env("LUMRA_TEST_MYSQL_PASSWORD"));
  const std::int64_t limit = run::kMaxResultRows + 1;
  {
    sql::ResourceScope scope;
    sql::Outcome<sql::QueryResult> result =
        sql::queryAtMost(conn, limit)(selectSql(rows)).result(scope);
    if (result.isFailure()) return report;
    sql::RowStream& stream = *result.result().rows;
    while (report.rows < limit) {
      sql::Outcome<std::optional<sql::RowBatch>> batch = stream.next();
      if (batch.isFailure()) return report;
      if (!batch.result()) break;
      if (report.rows == 0) report.firstRowsSeconds = secondsSince(start);
      report.rows += static_cast<std::int64_t>(batch.result()->size());
    }
    if (stream.close().isFailure()) return report;
  }
  conn.rcClose();
  report.ok = true;
  return report;
}

// The mariadb client in batch mode, run as the child itself, on the test server's port or on
// another that leads to it; its output is read and counted by lines here. The password travels in
// the environment, never on the command line.
std::optional<ChildOutcome> readThroughClient(const std::string& sql, bool quick,
                                              const std::string& port) {
  const std::string host = env("LUMRA_TEST_MYSQL_HOST");
  const std::string user = env("LUMRA_TEST_MYSQL_USER");
  const std::string database = env("LUMRA_TEST_MYSQL_DATABASE");
  std::vector<const char*> argv{"mariadb", "--no-defaults", "--protocol=TCP", "--batch",
                                "--skip-column-names"};
  if (quick) argv.push_back("--quick");
  for (const char* a : {"-h", host.c_str(), "-P", port.c_str(), "-u", user.c_str(), "-e",
                        sql.c_str(), database.c_str()}) {
    argv.push_back(a);
  }
  argv.push_back(nullptr);
  setenv("MYSQL_PWD", env("LUMRA_TEST_MYSQL_PASSWORD").c_str(), 1);

  const Clock::time_point start = Clock::now();
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execvp("mariadb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (outcome.report.firstRowsSeconds < 0) outcome.report.firstRowsSeconds = secondsSince(start);
    for (ssize_t i = 0; i < n; ++i) outcome.report.rows += buffer[i] == '\n' ? 1 : 0;
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  outcome.report.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return outcome;
}

// Runs one measured read per iteration and reports the last one's figures.
template <class Read>
void measure(benchmark::State& state, Read read) {
  if (!available()) {
    state.SkipWithError("no MariaDB test server or ODBC driver registration");
    return;
  }
  ChildOutcome last;
  for (auto _ : state) {
    const std::optional<ChildOutcome> outcome = read();
    if (!outcome || !outcome->report.ok) {
      state.SkipWithError("the read failed");
      return;
    }
    last = *outcome;
  }
  state.counters["peakRssMiB"] = last.peakRssMiB;
  state.counters["firstRowsS"] = last.report.firstRowsSeconds;
  state.counters["rowsRead"] = static_cast<double>(last.report.rows);
}

void BM_MySqlDriverCapped(benchmark::State& state) {
  setenv("LUMRA_MYSQL_ODBC_DRIVER", env("LUMRA_TEST_ODBC_MARIADB_DRIVER").c_str(), 1);
  measure(state,
          [rows = state.range(0)] { return inChild([rows] { return readThroughDriver(rows); }); });
}

void BM_MariadbClient(benchmark::State& state, bool quick) {
  measure(state, [rows = state.range(0), quick] {
    return readThroughClient(selectSql(rows), quick, env("LUMRA_TEST_MYSQL_PORT"));
  });
}

constexpr int kScriptStatements = 200;

// Each statement as the executor runs it, through the driver on port: started with the run's row
// cap, its rows read, its stream closed. Every statement of a script is "SELECT 1"; rows == 0
// runs the script, else one select of that many rows. False when a statement failed.
bool runThroughDriver(std::int64_t rows, const std::string& port) {
  sql::RawConnection conn =
      sql::connectMySql({}, "bench", entity::DBType::DBMySQL, env("LUMRA_TEST_MYSQL_HOST"), port,
                        env("LUMRA_TEST_MYSQL_DATABASE"), env("LUMRA_TEST_MYSQL_USER"),
                        env("LUMRA_TEST_MYSQL_PASSWORD"));
  const std::int64_t limit = run::kMaxResultRows + 1;
  const int statements = rows == 0 ? kScriptStatements : 1;
  bool ok = true;
  for (int i = 0; i < statements && ok; ++i) {
    sql::ResourceScope scope;
    sql::Outcome<sql::QueryResult> result =
        sql::queryAtMost(conn, limit)(rows == 0 ? "SELECT 1" : selectSql(rows)).result(scope);
    ok = result.isResult();
    while (ok) {
      sql::Outcome<std::optional<sql::RowBatch>> batch = result.result().rows->next();
      ok = batch.isResult();
      if (!ok || !batch.result()) break;
    }
    ok = ok && result.result().rows->close().isResult();
  }
  conn.rcClose();
  return ok;
}

// The road of a benchmark of the arguments below: range(0), the rows of the select, or 0 for the
// script; range(1), the relay's delay in microseconds, or 0 for loopback alone.
struct Road {
  std::unique_ptr<bench::DelayRelay> relay;  // none on loopback alone
  std::string port;                          // the port that leads to the server
  std::string text;                          // the script or the select
};

Road roadOf(const benchmark::State& state) {
  Road road;
  if (state.range(1) > 0) {
    road.relay = std::make_unique<bench::DelayRelay>(bench::DelayRelaySettings{
        env("LUMRA_TEST_MYSQL_HOST"), std::stoi(env("LUMRA_TEST_MYSQL_PORT")),
        std::chrono::microseconds(state.range(1))});
  }
  road.port = road.relay ? std::to_string(road.relay->port()) : env("LUMRA_TEST_MYSQL_PORT");
  if (state.range(0) == 0) {
    for (int i = 0; i < kScriptStatements; ++i) road.text += "SELECT 1;\n";
  } else {
    road.text = selectSql(state.range(0));
  }
  setenv("LUMRA_MYSQL_ODBC_DRIVER", env("LUMRA_TEST_ODBC_MARIADB_DRIVER").c_str(), 1);
  return road;
}

// The seconds the mariadb client takes to run the road's text over it, storing its results or
// (quick) streaming them; none, with the benchmark skipped, when it failed.
std::optional<double> clientSeconds(benchmark::State& state, const Road& road, bool quick) {
  const Clock::time_point start = Clock::now();
  const std::optional<ChildOutcome> client = readThroughClient(road.text, quick, road.port);
  if (!client || !client->report.ok) {
    state.SkipWithError("the mariadb client failed");
    return std::nullopt;
  }
  return secondsSince(start);
}

// Arguments as for roadOf.
void BM_MySqlOverDelayedRoad(benchmark::State& state) {
  if (!available()) {
    state.SkipWithError("no MariaDB test server or ODBC driver registration");
    return;
  }
  const std::int64_t rows = state.range(0);
  const Road road = roadOf(state);
  const std::string& port = road.port;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!runThroughDriver(rows, port)) {
      state.SkipWithError("the driver's read failed");
      return;
    }
    ours.push_back(secondsSince(start));
    const std::optional<double> client = clientSeconds(state, road, false);
    if (!client) return;
    theirs.push_back(*client);
    state.SetIterationTime(ours.back());
  }
  bench::reportBesidePeer(state, ours, theirs, "mariadb");
}

// Where the runs below store their results and statistics.
struct RunPlace {
  const cache::ResultCache cache{bench::scratchFolder("mysql-bench") / "result_cache", 20,
                                 [](support::Json) {}};
  const run::RunServices services = bench::servicesWithStats(&cache);
};

// The seconds a run of text takes through the executor on a connection to port opened for it
// (its results removed after it); none, with the benchmark skipped, when a statement failed.
std::optional<double> runSeconds(benchmark::State& state, const RunPlace& place,
                                 const std::string& text, const std::string& port) {
  const Clock::time_point start = Clock::now();
  sql::RawConnection raw =
      sql::connectMySql({}, "bench", entity::DBType::DBMySQL, env("LUMRA_TEST_MYSQL_HOST"), port,
                        env("LUMRA_TEST_MYSQL_DATABASE"), env("LUMRA_TEST_MYSQL_USER"),
                        env("LUMRA_TEST_MYSQL_PASSWORD"));
  run::RunRegistry registry;
  auto cell = registry.newCell(run::createRun({}, entity::DBType::DBMySQL,
                                              entity::UserId{entity::newRandomBid()},
                                              entity::QueryId{entity::newRandomBid()}, text));
  run::executeRun(sql::Connection{{}, raw.rcClose, raw}, {}, place.services, *cell);
  raw.rcClose();
  const double seconds = secondsSince(start);
  bool succeeded = true;
  for (const auto& [key, dataset] : cell->read()->rsDatasets) {
    succeeded = succeeded && dataset.state == entity::DatasetState::DSSuccess;
    place.cache.removeResult(dataset.bid);
  }
  if (!succeeded) {
    state.SkipWithError("a statement of the run did not succeed");
    return std::nullopt;
  }
  return seconds;
}

// The same roads as whole runs, as a user's run goes: each text created and executed as a run
// through the executor (the cache store and the column statistics of every result included), on
// a connection opened in the iteration, beside `mariadb --batch --quick` (which streams and only
// prints) running the same text over the same road in the same iteration. Arguments as for
// roadOf. The run's results are removed after each iteration.
void BM_MySqlRunOverDelayedRoad(benchmark::State& state) {
  if (!available()) {
    state.SkipWithError("no MariaDB test server or ODBC driver registration");
    return;
  }
  const Road road = roadOf(state);
  const std::string& port = road.port;
  const std::string& text = road.text;
  const RunPlace place;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const std::optional<double> seconds = runSeconds(state, place, text, port);
    if (!seconds) return;
    ours.push_back(*seconds);
    const std::optional<double> client = clientSeconds(state, road, true);
    if (!client) return;
    theirs.push_back(*client);
    state.SetIterationTime(ours.back());
  }
  bench::reportBesidePeer(state, ours, theirs, "mariadb_quick");
}

// The SSH test server, or nullopt when its variables are not set.
std::optional<bench::SshForwardRoad> sshServerToMySql() {
  bench::SshForwardRoad road{env("LUMRA_TEST_SSH_HOST"),
                             0,
                             env("LUMRA_TEST_SSH_USER"),
                             env("LUMRA_TEST_SSH_DIR"),
                             env("LUMRA_TEST_MYSQL_HOST"),
                             env("LUMRA_TEST_MYSQL_PORT"),
                             ""};
  if (road.sshHost.empty() || env("LUMRA_TEST_SSH_PORT").empty() || road.sshDir.empty()) {
    return std::nullopt;
  }
  road.sshPort = std::stoi(env("LUMRA_TEST_SSH_PORT"));
  return road;
}

// range(0): each direction's delay in microseconds of a relay in front of the SSH server, 0 for
// none.
void BM_MySqlThroughTunnelBesideSshL(benchmark::State& state) {
  std::optional<bench::SshForwardRoad> road = sshServerToMySql();
  if (!available() || !road) {
    state.SkipWithError("no MariaDB test server, ODBC driver registration or SSH test server");
    return;
  }
  setenv("LUMRA_MYSQL_ODBC_DRIVER", env("LUMRA_TEST_ODBC_MARIADB_DRIVER").c_str(), 1);
  std::unique_ptr<bench::DelayRelay> relay;
  if (state.range(0) > 0) {
    relay = std::make_unique<bench::DelayRelay>(bench::DelayRelaySettings{
        road->sshHost, road->sshPort, std::chrono::microseconds(state.range(0))});
    road->sshPort = relay->port();
  }
  std::optional<ssh::SshProxy> tunnel = bench::startTestTunnel(state, *road, road->sshPort);
  if (!tunnel) return;
  const bench::OpenSshForward openSsh(*road);
  if (!openSsh.ready()) {
    state.SkipWithError("ssh -L did not start");
    tunnel->stop();
    return;
  }
  const std::string viaTunnel = std::to_string(tunnel->localPort());
  const std::string viaSshL = std::to_string(openSsh.port());
  std::string script;
  for (int i = 0; i < kScriptStatements; ++i) script += "SELECT 1;\n";
  const RunPlace place;
  std::vector<double> tunnelled;
  std::vector<double> tunnelledRuns;
  std::vector<double> sshL;
  std::vector<double> client;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!runThroughDriver(0, viaTunnel)) {
      state.SkipWithError("the driver's statements through the tunnel failed");
      break;
    }
    tunnelled.push_back(secondsSince(start));
    const std::optional<double> run = runSeconds(state, place, script, viaTunnel);
    if (!run) break;
    tunnelledRuns.push_back(*run);
    start = Clock::now();
    if (!runThroughDriver(0, viaSshL)) {
      state.SkipWithError("the driver's statements through ssh -L failed");
      break;
    }
    sshL.push_back(secondsSince(start));
    start = Clock::now();
    const std::optional<ChildOutcome> printed = readThroughClient(script, false, viaSshL);
    if (!printed || !printed->report.ok) {
      state.SkipWithError("the mariadb client through ssh -L failed");
      break;
    }
    client.push_back(secondsSince(start));
    state.SetIterationTime(tunnelled.back());
  }
  tunnel->stop();
  if (client.empty()) return;
  const double theirs = bench::median(client);
  state.counters["tunnel_s"] = bench::median(tunnelled);
  state.counters["tunnel_run_s"] = bench::median(tunnelledRuns);
  state.counters["ssh_l_s"] = bench::median(sshL);
  state.counters["mariadb_s"] = theirs;
  state.counters["tunnel_over_mariadb"] = bench::median(tunnelled) / theirs;
  state.counters["tunnel_run_over_mariadb"] = bench::median(tunnelledRuns) / theirs;
  state.counters["ssh_l_over_mariadb"] = bench::median(sshL) / theirs;
}

}  // namespace

BENCHMARK(BM_MySqlDriverCapped)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MariadbClient, stored, false)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MariadbClient, quick, true)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The rows on loopback and through the relay, then the script on both.
void onEachRoad(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({200'000, 0})
      ->Args({200'000, 5'000})
      ->Args({0, 0})
      ->Args({0, 5'000})
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
}
BENCHMARK(BM_MySqlOverDelayedRoad)->Apply(onEachRoad);
BENCHMARK(BM_MySqlRunOverDelayedRoad)->Apply(onEachRoad);
BENCHMARK(BM_MySqlThroughTunnelBesideSshL)
    ->Arg(0)
    ->Arg(5'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

BENCHMARK_MAIN();
