// One run of a one-million-row, eight-column select through the run executor (driver stream,
// cell conversion, the cache store and the column statistics, each on its own thread, up to the
// written stats.json), beside its two halves measured in the same process: the driver's stream
// into cells alone, and the cache store of the same number of generated rows alone.
//
// Then scripts of 100 to 10,000 statements, each created and executed as a run, beside psql -f of
// the same script file on the same server: "select 1;" (a result and its statistics stored per
// statement) and "insert into ... values (1);" (no result set, the statistics still written, as in
// a pasted dump). The cost per statement stays flat when nothing the executor does per statement
// grows with the number of statements. `--benchmark_filter=Script` runs only these; the cache
// lives under $TMPDIR (or /tmp), which must be on the disk for figures a user would see (not a
// tmpfs). Beside them, the same scripts in a run cancelled before it starts: every statement
// ends at once without the database or the cache, so what remains is the executor's own
// bookkeeping of each step, free of the server's and the disk's noise. And the parts of a
// statement one by one (BM_StatementPart): its query through the driver alone, its row stored,
// its stats.json written, the removal of its result folder that a later prune pays, and its
// statistics computed, so that the script's cost per statement can be broken down.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent.
// Reported: the time of each, rows/s, the run's time over the slower half (the goal is at most
// 1.3), and the process's peak resident set size after each (flat from 100k to 1M rows when
// memory does not grow with the rows; the run benchmarks go last). For the scripts: microseconds
// per statement, that figure over the one of the first script of its kind that ran (the
// 100-statement one; the goal is at most 1.2 at 10,000), and the run's time over psql's for the
// same script.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Cache/ResultCache.hpp"
#include "PgBenchSelects.hpp"
#include "PgServerEnv.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/QueryCells.hpp"
#include "ScratchFolder.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsJson.hpp"
#include "StatsServices.hpp"

namespace {

using namespace lumra;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 1'000'000;

std::string benchQuery(std::int64_t rows) { return bench::eightColumnSelect(rows); }

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Bench {
  sql::Connection connection;
  std::filesystem::path root;
  std::unique_ptr<cache::ResultCache> cache;
  // Seconds of the last run of each half, for the run's ratio.
  double streamSeconds = 0;
  double storeSeconds = 0;
  // For the scripts, by (statements, kind): psql's seconds; by kind: the run's microseconds per
  // statement of the first script that ran.
  std::map<std::pair<std::int64_t, std::int64_t>, double> psqlSeconds{};
  std::map<std::int64_t, double> firstMicrosPerStatement{};
};
Bench* shared = nullptr;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_DriverStreamToCells(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    const auto start = Clock::now();
    sql::ResourceScope scope;
    run::QueryCells query = run::queryCells(shared->connection.cRaw.rcQuery, benchQuery(rows));
    auto result = query.result(scope);
    if (result.isFailure()) {
      state.SkipWithError(result.failure().message.c_str());
      return;
    }
    std::int64_t seen = 0;
    for (;;) {
      auto batch = result.result().rows->next();
      if (batch.isFailure() || !batch.result()) break;
      seen += static_cast<std::int64_t>(batch.result()->size());
    }
    result.result().rows.reset();
    scope.cleanup();
    if (seen != rows) state.SkipWithError("short stream");
    shared->streamSeconds = seconds(Clock::now() - start);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_CacheStoreAlone(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const entity::Schema columns{
      {"id", entity::ColumnKind::NumberT},     {"name", entity::ColumnKind::TextT},
      {"amount", entity::ColumnKind::NumberT}, {"score", entity::ColumnKind::NumberT},
      {"day", entity::ColumnKind::DateT},      {"at", entity::ColumnKind::DateT},
      {"flag", entity::ColumnKind::NumberT},   {"note", entity::ColumnKind::TextT}};
  for (auto _ : state) {
    const auto start = Clock::now();
    cache::ResultWriter writer = shared->cache->writeResultRows(entity::newRandomBid(), columns);
    std::vector<run::CellRow> batch;
    for (std::int64_t g = 1; g <= rows; ++g) {
      const entity::UtcTime at{std::chrono::seconds{1'577'836'800 + g}};
      batch.push_back({entity::NumberF{static_cast<double>(g)},
                       entity::TextF{"name " + std::to_string(g % 100003)},
                       entity::NumberF{g * 0.25}, entity::NumberF{(g % 977) / 7.0},
                       entity::DateF{at}, entity::DateF{at}, entity::NumberF{g % 2 == 0 ? 1.0 : 0},
                       g % 10 == 0 ? entity::Field{entity::NullF{}}
                                   : entity::Field{entity::TextF{"some longer text value " +
                                                                 std::to_string(g)}}});
      if (batch.size() == 1000 || g == rows) {
        if (writer.append(batch)) state.SkipWithError("store refused a row");
        batch.clear();
      }
    }
    writer.finish();
    shared->storeSeconds = seconds(Clock::now() - start);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_WholeRun(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  run::RunRegistry registry;
  const run::RunServices services = bench::servicesWithStats(shared->cache.get());
  double runSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto cell = registry.newCell(
        run::createRun({}, entity::DBType::DBPostgres, entity::UserId{entity::newRandomBid()},
                       entity::QueryId{entity::newRandomBid()}, benchQuery(rows)));
    run::ExecuteResult result = run::executeRun(shared->connection, {}, services, *cell);
    runSeconds = seconds(Clock::now() - start);
    const auto finished = cell->read();
    const entity::Dataset& dataset = finished->rsDatasets.begin()->second;
    if (dataset.state != entity::DatasetState::DSSuccess || dataset.rowCount != rows) {
      state.SkipWithError(dataset.message.value_or("the run did not succeed").c_str());
    }
    shared->cache->removeResult(dataset.bid);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  const double slower = std::max(shared->streamSeconds, shared->storeSeconds);
  if (slower > 0) state.counters["run_over_slower_half"] = runSeconds / slower;
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

constexpr std::int64_t kSelectScript = 0;
constexpr std::int64_t kInsertScript = 1;
constexpr std::string_view kScriptTable = "lumra_bench_script";

std::string scriptText(std::int64_t statements, std::int64_t kind) {
  const std::string statement = kind == kSelectScript
                                    ? std::string("select 1;\n")
                                    : "insert into " + std::string(kScriptTable) + " values (1);\n";
  std::string text;
  for (std::int64_t i = 0; i < statements; ++i) text += statement;
  return text;
}

run::RunServices scriptServices() { return bench::servicesWithStats(shared->cache.get()); }

// Runs the text through the executor; the message of the first statement that did not
// succeed, if any. The results are removed afterwards.
std::optional<std::string> runScript(const std::string& text, const run::RunServices& services,
                                     double* took) {
  run::RunRegistry registry;
  const auto start = Clock::now();
  auto cell = registry.newCell(run::createRun({}, entity::DBType::DBPostgres,
                                              entity::UserId{entity::newRandomBid()},
                                              entity::QueryId{entity::newRandomBid()}, text));
  run::executeRun(shared->connection, {}, services, *cell);
  if (took) *took = seconds(Clock::now() - start);
  std::optional<std::string> failure;
  const auto finished = cell->read();
  for (const auto& [key, dataset] : finished->rsDatasets) {
    if (dataset.state != entity::DatasetState::DSSuccess && !failure) {
      failure = dataset.message.value_or("a statement did not succeed");
    }
    shared->cache->removeResult(dataset.bid);
  }
  return failure;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

void BM_PsqlScript(benchmark::State& state) {
  const std::int64_t statements = state.range(0);
  const std::int64_t kind = state.range(1);
  const std::filesystem::path script =
      shared->root / ("script-" + std::to_string(statements) + "-" + std::to_string(kind) + ".sql");
  std::filesystem::create_directories(shared->root);
  std::ofstream(script) << scriptText(statements, kind);
  const auto info = lumra::bench::postgresServerFromEnv();
  // The password travels in the environment, never on the command line.
  setenv("PGPASSWORD", info->ciPassword->c_str(), 1);
  const std::string command = "psql -X -q -v ON_ERROR_STOP=1 -h " + quoted(*info->ciHost) + " -p " +
                              quoted(*info->ciPort) + " -U " + quoted(*info->ciUser) + " -d " +
                              quoted(*info->ciDatabase) + " -f " + quoted(script.string()) +
                              " > /dev/null";
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("psql failed");
    const double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    total += took;
  }
  const double each = total / static_cast<double>(state.iterations());
  shared->psqlSeconds[{statements, kind}] = each;
  state.counters["us_per_statement"] = each * 1e6 / static_cast<double>(statements);
}

void BM_CancelledScriptRun(benchmark::State& state) {
  const std::int64_t statements = state.range(0);
  const std::string text = scriptText(statements, kSelectScript);
  const run::RunServices services = scriptServices();
  for (auto _ : state) {
    run::RunRegistry registry;
    auto cell = registry.newCell(run::createRun({}, entity::DBType::DBPostgres,
                                                entity::UserId{entity::newRandomBid()},
                                                entity::QueryId{entity::newRandomBid()}, text));
    cell->read()->rsCancel->signal();
    const auto start = Clock::now();
    run::executeRun(shared->connection, {}, services, *cell);
    state.SetIterationTime(seconds(Clock::now() - start));
    const auto finished = cell->read();
    for (const auto& [key, dataset] : finished->rsDatasets) {
      if (dataset.state != entity::DatasetState::DSCanceled) {
        state.SkipWithError("a statement of the cancelled run was not cancelled");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * statements);
}

void BM_ScriptRun(benchmark::State& state) {
  const std::int64_t statements = state.range(0);
  const std::int64_t kind = state.range(1);
  const std::string text = scriptText(statements, kind);
  const run::RunServices services = scriptServices();
  double total = 0;
  for (auto _ : state) {
    double took = 0;
    if (const auto failure = runScript(text, services, &took)) {
      state.SkipWithError(failure->c_str());
    }
    state.SetIterationTime(took);
    total += took;
  }
  const double each = total / static_cast<double>(state.iterations());
  const double micros = each * 1e6 / static_cast<double>(statements);
  const double first = shared->firstMicrosPerStatement.try_emplace(kind, micros).first->second;
  state.counters["us_per_statement"] = micros;
  state.counters["over_first_script"] = micros / first;
  const auto psql = shared->psqlSeconds.find({statements, kind});
  if (psql != shared->psqlSeconds.end()) state.counters["over_psql"] = each / psql->second;
}

constexpr std::int64_t kQueryPart = 0;
constexpr std::int64_t kRowsPart = 1;
constexpr std::int64_t kStatsPart = 2;
constexpr std::int64_t kRemovePart = 3;
constexpr std::int64_t kFoldPart = 4;
// The peer of the removal: it looks for what an earlier removal of the same name left before every
// rename, where the cache's removal looks only after a rename that found it.
constexpr std::int64_t kFormerRemovePart = 5;
constexpr std::int64_t kPartRepeats = 2000;

// The stats.json document of one statement of the script: one row of one number column for the
// select, no columns for the insert.
support::Json scriptStatsDocument(std::int64_t kind) {
  entity::Schema columns;
  if (kind == kSelectScript) columns.push_back({"?column?", entity::ColumnKind::NumberT});
  stats::ResultStatsFold fold = stats::computeResultStats(columns);
  if (kind == kSelectScript) fold.push(std::vector<entity::Field>{entity::NumberF{1}});
  return stats::resultStatsToJSON(std::move(fold).finish());
}

// One part of what a statement of a script costs, repeated kPartRepeats times: its query through
// the driver alone (sent, its rows read, closed), its row stored as a result of its own (the
// result folder, results.sqlite3 made, filled and closed), its stats.json written, the removal
// of such a result folder (paid later, by the prune after a run), and its statistics computed
// (the fold over its row and the document, in memory); beside the removal, its peer that looks
// before every rename (kFormerRemovePart). Range 0: the part, range 1: the kind of script.
void BM_StatementPart(benchmark::State& state) {
  const std::int64_t part = state.range(0);
  const std::int64_t kind = state.range(1);
  const std::string statement = kind == kSelectScript
                                    ? "select 1;"
                                    : "insert into " + std::string(kScriptTable) + " values (1);";
  const entity::Schema columns{{"?column?", entity::ColumnKind::NumberT}};
  const support::Json document = scriptStatsDocument(kind);
  const cache::ResultCache& cache = *shared->cache;
  double total = 0;
  for (auto _ : state) {
    std::vector<entity::Bid> bids;
    for (std::int64_t i = 0; i < kPartRepeats; ++i) bids.push_back(entity::newRandomBid());
    if (part == kRemovePart || part == kFormerRemovePart) {
      for (const entity::Bid& bid : bids) cache.writeStatsFile(bid, document);
    }
    const auto start = Clock::now();
    for (const entity::Bid& bid : bids) {
      if (part == kQueryPart) {
        sql::ResourceScope scope;
        run::QueryCells query = run::queryCells(shared->connection.cRaw.rcQuery, statement);
        auto result = query.result(scope);
        if (result.isFailure()) {
          state.SkipWithError(result.failure().message.c_str());
          return;
        }
        while (true) {
          auto batch = result.result().rows->next();
          if (batch.isFailure() || !batch.result()) break;
        }
        result.result().rows.reset();
        scope.cleanup();
      } else if (part == kRowsPart) {
        cache::ResultWriter writer = cache.writeResultRows(bid, columns);
        const std::vector<run::CellRow> row{{entity::NumberF{1}}};
        if (writer.append(row)) state.SkipWithError("store refused a row");
        writer.finish();
      } else if (part == kStatsPart) {
        cache.writeStatsFile(bid, document);
      } else if (part == kFoldPart) {
        benchmark::DoNotOptimize(scriptStatsDocument(kind));
      } else if (part == kFormerRemovePart) {
        std::error_code ignored;
        std::filesystem::remove_all(cache.root() / (".removing-" + bid.text()), ignored);
        cache.removeResult(bid);
      } else {
        cache.removeResult(bid);
      }
    }
    const double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    total += took;
    if (part == kRowsPart || part == kStatsPart) {
      for (const entity::Bid& bid : bids) cache.removeResult(bid);
    }
  }
  state.counters["us_per_statement"] =
      total * 1e6 / static_cast<double>(state.iterations() * kPartRepeats);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info = lumra::bench::postgresServerOrSay("bench_run");
  if (!info) return 1;
  sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, *info);
  if (!std::holds_alternative<sql::Connection>(connected)) {
    std::cerr << "cannot connect to the test server\n";
    return 1;
  }
  Bench state{std::get<sql::Connection>(connected),
              lumra::bench::scratchFolder("run-bench") / "cache", nullptr};
  state.cache = std::make_unique<cache::ResultCache>(state.root, 20, [](support::Json) {});
  shared = &state;

  for (const std::int64_t rows : {std::int64_t{100'000}, kRows}) {
    benchmark::RegisterBenchmark("BM_DriverStreamToCells", BM_DriverStreamToCells)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("BM_CacheStoreAlone", BM_CacheStoreAlone)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("BM_WholeRun", BM_WholeRun)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  }
  for (const std::int64_t kind : {kSelectScript, kInsertScript}) {
    for (const std::int64_t statements : {std::int64_t{100}, std::int64_t{500}, std::int64_t{1000},
                                          std::int64_t{2000}, std::int64_t{10'000}}) {
      const int iterations = statements <= 1000 ? 5 : 2;
      benchmark::RegisterBenchmark("BM_PsqlScript", BM_PsqlScript)
          ->Args({statements, kind})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(iterations);
      benchmark::RegisterBenchmark("BM_ScriptRun", BM_ScriptRun)
          ->Args({statements, kind})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(iterations);
    }
  }
  for (const std::int64_t kind : {kSelectScript, kInsertScript}) {
    for (const std::int64_t part :
         {kQueryPart, kRowsPart, kStatsPart, kRemovePart, kFormerRemovePart, kFoldPart}) {
      if (part == kRowsPart && kind == kInsertScript) continue;  // no result set to store
      benchmark::RegisterBenchmark("BM_StatementPart", BM_StatementPart)
          ->Args({part, kind})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
    }
  }
  for (const std::int64_t statements :
       {std::int64_t{100}, std::int64_t{1000}, std::int64_t{10'000}}) {
    benchmark::RegisterBenchmark("BM_CancelledScriptRun", BM_CancelledScriptRun)
        ->Arg(statements)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  const run::RunServices services = scriptServices();
  const std::string table(kScriptTable);
  if (const auto failure =
          runScript("create table if not exists " + table + " (n int)", services, nullptr)) {
    std::cerr << "cannot create " << table << ": " << *failure << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  runScript("drop table if exists " + table, services, nullptr);
  state.connection.cClose();
  return 0;
}
