// One run of a one-million-row, eight-column select through the run executor (driver stream,
// cell conversion, the cache store and the column statistics, each on its own thread, up to the
// written stats.json), beside its two halves measured in the same process: the driver's stream
// into cells alone, and the cache store of the same number of generated rows alone.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent.
// Reported: the time of each, rows/s, the run's time over the slower half (the goal is at most
// 1.3), and the process's peak resident set size after each (flat from 100k to 1M rows when
// memory does not grow with the rows; the run benchmarks go last).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "Cache/ResultCache.hpp"
#include "PgServerEnv.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/QueryCells.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsJson.hpp"

namespace {

using namespace lumra;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 1'000'000;

std::string benchQuery(std::int64_t rows) {
  return "select g::int8 as id, 'name ' || (g % 100003) as name, (g * 0.25)::numeric(14,2) as "
         "amount, (g % 977)::float8 / 7 as score, date '2000-01-01' + (g % 10000)::int as day, "
         "timestamptz '2020-01-01 00:00:00+00' + g * interval '1 second' as at, g % 2 = 0 as "
         "flag, case when g % 10 = 0 then null else 'some longer text value ' || g end as note "
         "from generate_series(1, " +
         std::to_string(rows) + ") g";
}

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
  const run::RunServices services{
      shared->cache.get(),
      run::foldingStats(
          [](std::span<const entity::Column> columns) {
            return stats::computeResultStats(columns);
          },
          [](const stats::ResultStats& result) { return stats::resultStatsToJSON(result); })};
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

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info = lumra::bench::postgresServerFromEnv();
  if (!info) {
    std::cerr << "bench_run needs LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE "
                 "(bash scripts/test-postgres.sh start <dir> && source <dir>/env)\n";
    return 1;
  }
  sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, *info);
  if (!std::holds_alternative<sql::Connection>(connected)) {
    std::cerr << "cannot connect to the test server\n";
    return 1;
  }
  Bench state{std::get<sql::Connection>(connected),
              std::filesystem::temp_directory_path() / "lumra-run-bench", nullptr};
  std::filesystem::remove_all(state.root);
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  state.connection.cClose();
  std::filesystem::remove_all(state.root);
  return 0;
}
