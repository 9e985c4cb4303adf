// Column statistics of one million rows of eight mixed columns read from a result cache file,
// beside the time to read the same rows from the file alone, in the same run (and pair by pair in
// BM_StatisticsBesideRead, whose "lumra_over_read" is the figure with a goal); and the steps of
// that read through the busy retry, beside the same with a clock read on every call. Every
// benchmark reports rows/s and the process's peak resident set ("peakRssKiB"); run one per process
// (with --benchmark_filter) and compare 100,000 with 1,000,000 rows to see that memory stays flat.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BesidePeer.hpp"
#include "Cache/CacheSql.hpp"
#include "Cache/SqliteDb.hpp"
#include "CachedRows.hpp"
#include "PeakRss.hpp"
#include "ScratchFolder.hpp"
#include "Stats/ResultStatsFold.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::size_t kBatch = 1000;

std::vector<entity::Column> columns() {
  using entity::ColumnKind;
  return {{"city", ColumnKind::TextT},  {"price", ColumnKind::NumberT}, {"at", ColumnKind::DateT},
          {"label", ColumnKind::TextT}, {"qty", ColumnKind::NumberT},   {"day", ColumnKind::DateT},
          {"note", ColumnKind::TextT},  {"ratio", ColumnKind::NumberT}};
}

// Columns of each kind that stay exact (few distinct values) and that go to buckets or give up
// counting (many), with some nulls.
cache::CacheRow makeRow(std::int64_t i) {
  const entity::UtcTime t = entity::UtcTime{} + std::chrono::seconds(1'500'000'000 + i * 37);
  const auto nullEvery = [&](std::int64_t n, entity::Field f) {
    return i % n == 0 ? entity::Field{entity::NullF{}} : f;
  };
  return {entity::TextF{"city " + std::to_string(i % 50)},
          entity::NumberF{static_cast<double>(i * 7919 % 1'000'003) * 0.01},
          entity::DateF{t},
          nullEvery(10, entity::TextF{"label " + std::to_string(i % 700)}),
          entity::NumberF{static_cast<double>(i % 20)},
          entity::DateF{entity::UtcTime{} + std::chrono::days(17'000 + i % 365)},
          entity::TextF{"note for row " + std::to_string(i)},
          nullEvery(7, entity::NumberF{static_cast<double>(i % 1000) / 7.0 - 50.0})};
}

fs::path storedRows(std::int64_t rows) {
  const fs::path dir = lumra::bench::scratchFolder("stats-bench");
  const fs::path path = dir / ("rows-" + std::to_string(rows) + ".sqlite3");
  if (fs::exists(path)) return path;
  bench::storeGeneratedRows(path, columns(), rows, makeRow, kBatch);
  return path;
}

// Pulls every batch of the stored rows and hands each to visit.
template <class Visit>
std::int64_t readRows(const fs::path& path, Visit&& visit) {
  return bench::forEachCachedRow(path, columns(), visit);
}

void BM_ReadRows(benchmark::State& state) {
  const fs::path path = storedRows(state.range(0));
  for (auto _ : state) {
    std::int64_t cells = 0;
    const std::int64_t rows = readRows(
        path, [&](const cache::CacheRow& row) { cells += static_cast<std::int64_t>(row.size()); });
    if (rows != state.range(0)) std::abort();
    benchmark::DoNotOptimize(cells);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportPeakRss(state);
}
BENCHMARK(BM_ReadRows)
    ->Arg(100'000)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ReadRowsWithStatistics(benchmark::State& state) {
  const fs::path path = storedRows(state.range(0));
  const std::vector<entity::Column> cols = columns();
  for (auto _ : state) {
    stats::ResultStatsFold fold = stats::computeResultStats(cols);
    readRows(path, [&](const cache::CacheRow& row) { fold.push(row); });
    const stats::ResultStats result = std::move(fold).finish();
    if (result.resultStatsRowCount != state.range(0)) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportPeakRss(state);
}
BENCHMARK(BM_ReadRowsWithStatistics)
    ->Arg(100'000)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The statistics beside the read alone, a pair per iteration: the rows read alone, then read again
// with their statistics folded, each timed in the thread's processor time, so that both halves of
// a pair meet the same machine. Reported: the medians ("lumra_s", "read_s") and their ratio
// "lumra_over_read" (the goal is at most 1.2).
void BM_StatisticsBesideRead(benchmark::State& state) {
  const fs::path path = storedRows(kRows);
  const std::vector<entity::Column> cols = columns();
  std::vector<double> alone;
  std::vector<double> withStatistics;
  for (auto _ : state) {
    const double start = bench::threadCpuSeconds();
    std::int64_t cells = 0;
    readRows(path,
             [&](const cache::CacheRow& row) { cells += static_cast<std::int64_t>(row.size()); });
    benchmark::DoNotOptimize(cells);
    const double middle = bench::threadCpuSeconds();
    stats::ResultStatsFold fold = stats::computeResultStats(cols);
    readRows(path, [&](const cache::CacheRow& row) { fold.push(row); });
    const stats::ResultStats result = std::move(fold).finish();
    if (result.resultStatsRowCount != kRows) std::abort();
    benchmark::DoNotOptimize(result);
    alone.push_back(middle - start);
    withStatistics.push_back(bench::threadCpuSeconds() - middle);
  }
  bench::reportBesidePeer(state, withStatistics, alone, "read");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StatisticsBesideRead)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// The loop that reads a cache file's rows, at the level of its steps: each row stepped through the
// busy retry and its cells read, as the row source does. Range 0: 1 for the retry alone, 0 for the
// retry with a clock read on every call, busy or not.
void BM_StepRows(benchmark::State& state) {
  const fs::path path = storedRows(kRows);
  const bool former = state.range(0) == 0;
  for (auto _ : state) {
    const cache::SqliteDb db = cache::SqliteDb::open(path.string(), cache::OpenMode::ReadWrite);
    cache::SqliteStatement statement = cache::SqliteStatement::prepare(db, cache::kSelectAllSql);
    std::int64_t rows = 0;
    for (;;) {
      if (former) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
      if (!cache::retryWhileBusy([&] { return statement.step(); })) break;
      for (int column = 0; column < statement.columnCount(); ++column) {
        benchmark::DoNotOptimize(statement.column(column));
      }
      ++rows;
    }
    if (rows != kRows) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StepRows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
