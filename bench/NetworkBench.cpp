// A PostgreSQL server across a network: whole runs through the run executor (the driver, the
// cache store and the statistics, up to the written stats.json) over a relay on loopback that
// delays each direction (bench/Relay: 5 ms and 20 ms, round trips of 10 and 40 ms) and straight
// on loopback, each beside psql doing the same work over the same road in the same iteration:
//   - results of 200,000 and 1,000,000 rows of four columns, beside psql -At -c reading them;
//   - scripts of 200 short statements (selects, inserts, and the selects inside the user's own
//     BEGIN ... COMMIT), beside psql -f of the same file;
//   - an aggregate that PostgreSQL plans in parallel (10,000,000 rows of 1,000 keys grouped by
//     the key modulo 10), beside psql -c;
//   - on loopback, the whole run of 1,000,000 rows of eight columns beside psql's \copy of the
//     same select, the floor of a client that keeps every row.
// Loopback's round trip (some 0.05 ms) hides what each round trip costs; the relay shows it.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent; needs psql on the PATH. The
// aggregate's table (lumra_bench_aggregate, about 350 MB) is made at the start and dropped at the
// end. Each benchmark alternates the two in each of its iterations, so both see the same load.
// Reported: the median seconds of each (lumra_s, psql_s) and their ratio (lumra_over_psql; the
// goals: 1.2 for the results, 1.5 for the scripts, 1.1 for the aggregate and 1.5 for the eight
// columns over \copy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BesidePeer.hpp"
#include "Cache/ResultCache.hpp"
#include "PgBenchSelects.hpp"
#include "PgServerEnv.hpp"
#include "PsqlPeer.hpp"
#include "Relay/DelayRelay.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "ScratchFolder.hpp"
#include "Sql/Connect/Connect.hpp"
#include "StatsServices.hpp"

namespace {

using namespace lumra;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAggregateTable = "lumra_bench_aggregate";
constexpr std::string_view kScriptTable = "lumra_bench_network_script";
constexpr std::int64_t kScriptStatements = 200;

std::string aggregateQuery() {
  return "select k % 10, count(*), avg(id) from " + std::string(kAggregateTable) + " group by 1";
}

enum class Script : std::int64_t { Selects, Inserts, SelectsInTransaction };

std::string scriptText(Script kind) {
  std::string text = kind == Script::SelectsInTransaction ? "begin;\n" : "";
  for (std::int64_t i = 0; i < kScriptStatements; ++i) {
    text += kind == Script::Inserts ? "insert into " + std::string(kScriptTable) + " values (1);\n"
                                    : std::string("select 1;\n");
  }
  if (kind == Script::SelectsInTransaction) text += "commit;\n";
  return text;
}

struct Bench {
  sql::ConnectionInfo server;
  std::filesystem::path root;
  std::unique_ptr<cache::ResultCache> cache;
};
Bench* shared = nullptr;

run::RunServices services() { return bench::servicesWithStats(shared->cache.get()); }

// The server's settings with its port replaced by the relay's, or as they are without one.
sql::ConnectionInfo through(const std::unique_ptr<bench::DelayRelay>& relay) {
  sql::ConnectionInfo info = shared->server;
  if (relay) {
    info.ciHost = "127.0.0.1";
    info.ciPort = std::to_string(relay->port());
  }
  return info;
}

// What one run of a text through the executor came to.
struct Ran {
  double seconds = 0;  // from the start of the connect to the end of the last statement
  std::optional<std::string> failure;  // the first statement's that did not succeed, if any
};

// Connects and runs the text through the executor, as the lumra server runs a posted query on a
// connection the front end opens, then removes its results; nullopt when it cannot connect.
std::optional<Ran> runText(const sql::ConnectionInfo& info, const std::string& text) {
  const Clock::time_point start = Clock::now();
  sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info);
  if (!std::holds_alternative<sql::Connection>(connected)) return std::nullopt;
  sql::Connection connection = std::get<sql::Connection>(std::move(connected));
  run::RunRegistry registry;
  auto cell = registry.newCell(run::createRun({}, entity::DBType::DBPostgres,
                                              entity::UserId{entity::newRandomBid()},
                                              entity::QueryId{entity::newRandomBid()}, text));
  run::ExecuteResult result = run::executeRun(connection, {}, services(), *cell);
  Ran ran{std::chrono::duration<double>(Clock::now() - start).count(), std::nullopt};
  if (result.connection) result.connection->cClose();
  for (const auto& [key, dataset] : cell->read()->rsDatasets) {
    if (dataset.state != entity::DatasetState::DSSuccess && !ran.failure) {
      ran.failure = dataset.message.value_or("a statement did not succeed");
    }
    shared->cache->removeResult(dataset.bid);
  }
  return ran;
}

// The seconds of runText (psql's own connect is part of its time too), or nullopt after marking
// the benchmark failed when a statement did not succeed.
std::optional<double> runSeconds(benchmark::State& state, const sql::ConnectionInfo& info,
                                 const std::string& text) {
  const std::optional<Ran> ran = runText(info, text);
  if (!ran) {
    state.SkipWithError("cannot connect to the test server");
    return std::nullopt;
  }
  if (ran->failure) {
    state.SkipWithError(ran->failure->c_str());
    return std::nullopt;
  }
  return ran->seconds;
}

// Each iteration runs text through the executor, then psql with psqlArgs, over the relay of
// range(1) microseconds (none for 0).
void compareWithPsql(benchmark::State& state, const std::string& text,
                     const std::vector<std::string>& psqlArgs) {
  const std::chrono::microseconds delay(state.range(1));
  std::unique_ptr<bench::DelayRelay> relay;
  if (delay.count() > 0) {
    relay = std::make_unique<bench::DelayRelay>(bench::DelayRelaySettings{
        *shared->server.ciHost, std::stoi(*shared->server.ciPort), delay});
  }
  const sql::ConnectionInfo info = through(relay);
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const std::optional<double> lumra = runSeconds(state, info, text);
    const std::optional<double> psql = bench::psqlSeconds(info, psqlArgs);
    if (!lumra) return;
    if (!psql) {
      state.SkipWithError("psql failed");
      return;
    }
    state.SetIterationTime(*lumra);
    ours.push_back(*lumra);
    theirs.push_back(*psql);
  }
  bench::reportBesidePeer(state, ours, theirs, "psql");
}

void BM_ResultOverPsql(benchmark::State& state) {
  const std::string query = bench::fourColumnSelect(state.range(0));
  compareWithPsql(state, query, {"-A", "-t", "-c", query});
}

void BM_ScriptOverPsqlFile(benchmark::State& state) {
  const auto kind = static_cast<Script>(state.range(0));
  const std::string text = scriptText(kind);
  const std::filesystem::path file =
      shared->root / ("script-" + std::to_string(state.range(0)) + ".sql");
  std::ofstream(file) << text;
  compareWithPsql(state, text, {"-v", "ON_ERROR_STOP=1", "-f", file.string()});
}

void BM_AggregateOverPsql(benchmark::State& state) {
  const std::string query = aggregateQuery();
  compareWithPsql(state, query, {"-A", "-t", "-c", query});
}

void BM_EightColumnsOverPsqlCopy(benchmark::State& state) {
  const std::string query = bench::eightColumnSelect(state.range(0));
  compareWithPsql(state, query, {"-c", "\\copy (" + query + ") to '/dev/null'"});
}

// Runs a setup statement through the executor on loopback; false after saying why it failed.
bool setUp(const std::string& sql) {
  const std::optional<Ran> ran = runText(shared->server, sql);
  if (!ran) return false;
  if (ran->failure) {
    std::cerr << sql.substr(0, 80) << ": " << *ran->failure << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerOrSay("bench_network");
  if (!info) return 1;
  Bench state{*info, bench::scratchFolder("network-bench"), nullptr};
  state.cache =
      std::make_unique<cache::ResultCache>(state.root / "cache", 20, [](support::Json) {});
  shared = &state;

  constexpr std::int64_t kFiveMs = 5'000;
  constexpr std::int64_t kTwentyMs = 20'000;
  for (const std::int64_t delay : {std::int64_t{0}, kFiveMs, kTwentyMs}) {
    for (const std::int64_t rows : {std::int64_t{200'000}, std::int64_t{1'000'000}}) {
      benchmark::RegisterBenchmark("BM_ResultOverPsql", BM_ResultOverPsql)
          ->Args({rows, delay})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
    }
    for (const Script kind : {Script::Selects, Script::Inserts, Script::SelectsInTransaction}) {
      benchmark::RegisterBenchmark("BM_ScriptOverPsqlFile", BM_ScriptOverPsqlFile)
          ->Args({static_cast<std::int64_t>(kind), delay})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
    }
    benchmark::RegisterBenchmark("BM_AggregateOverPsql", BM_AggregateOverPsql)
        ->Args({0, delay})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("BM_EightColumnsOverPsqlCopy", BM_EightColumnsOverPsqlCopy)
      ->Args({1'000'000, 0})
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string aggregate(kAggregateTable);
  const std::string script(kScriptTable);
  if (!setUp("create unlogged table if not exists " + script + " (n int)") ||
      !setUp("drop table if exists " + aggregate) ||
      !setUp("create unlogged table " + aggregate +
             " as select g as id, g % 1000 as k from generate_series(1, 10000000) g") ||
      !setUp("analyze " + aggregate)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setUp("drop table if exists " + aggregate);
  setUp("drop table if exists " + script);
  return 0;
}
