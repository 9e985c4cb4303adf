// A two-dimension chart (a number column by a date column, two metrics) over one million rows
// read from a result cache file, beside the time to read the same rows from the file alone, in
// the same run (and pair by pair in BM_ChartBesideRead, whose "lumra_over_read" is the figure with
// a goal). The column statistics are computed once beforehand, as the result's stats.json holds
// them. Both report rows/s and the process's peak resident set ("peakRssKiB").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BesidePeer.hpp"
#include "Cache/ResultSource.hpp"
#include "CachedRows.hpp"
#include "ChartData/ChartDataJob.hpp"
#include "PeakRss.hpp"
#include "ScratchFolder.hpp"
#include "Stats/ResultStatsFold.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;

std::vector<entity::Column> columns() {
  using entity::ColumnKind;
  return {{"price", ColumnKind::NumberT},
          {"at", ColumnKind::DateT},
          {"city", ColumnKind::TextT},
          {"qty", ColumnKind::NumberT}};
}

cache::CacheRow makeRow(std::int64_t i) {
  const entity::UtcTime t = entity::UtcTime{} + std::chrono::seconds(1'500'000'000 + i * 37);
  return {entity::NumberF{static_cast<double>(i * 7919 % 1'000'003) * 0.01}, entity::DateF{t},
          i % 10 == 0 ? entity::Field{entity::NullF{}}
                      : entity::Field{entity::TextF{"city " + std::to_string(i % 50)}},
          entity::NumberF{static_cast<double>(i % 20)}};
}

fs::path storedRows(std::int64_t rows) {
  const fs::path dir = lumra::bench::scratchFolder("chartdata-bench");
  const fs::path path = dir / ("rows-" + std::to_string(rows) + ".sqlite3");
  if (fs::exists(path)) return path;
  bench::storeGeneratedRows(path, columns(), rows, makeRow);
  return path;
}

stats::ResultStats statsOf(const fs::path& path) {
  stats::ResultStatsFold fold = stats::computeResultStats(columns());
  bench::forEachCachedRow(path, columns(), [&](const cache::CacheRow& row) { fold.push(row); });
  return std::move(fold).finish();
}

// Every batch of the stored rows pulled and dropped; the number of rows.
std::int64_t readAlone(const fs::path& path) {
  return bench::forEachCachedRow(path, columns(), [](const cache::CacheRow&) {});
}

void BM_ReadRows(benchmark::State& state) {
  const fs::path path = storedRows(state.range(0));
  for (auto _ : state) {
    if (readAlone(path) != state.range(0)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportPeakRss(state);
}
BENCHMARK(BM_ReadRows)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The chart of the benchmarks: price by time, the quantity's figures and the city's count.
const chartdata::ChartParams kParams{entity::ChartDim{"price", 0},
                                     entity::ChartDim{"at", 1},
                                     {entity::ChartDim{"qty", 3}, entity::ChartDim{"city", 2}}};

// The chart's buckets over the stored rows.
std::size_t chartOf(const fs::path& path, const stats::ResultStats& resultStats) {
  const entity::UtcTime t{};
  const entity::Chart chart{entity::Bid("chartchartcharta"),
                            entity::DatasetId{entity::Bid("datasetdatasetda")},
                            {},
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            t,
                            t};
  auto stream = cache::sourceAllRows(path, columns());
  const auto outcome = chartdata::computeChartData(*stream, columns(), chart, kParams, resultStats);
  const auto* table = std::get_if<chartdata::CompleteChartDataTable>(&outcome);
  if (table == nullptr) std::abort();
  return table->buckets.size();
}

void BM_TwoDimensionChart(benchmark::State& state) {
  const fs::path path = storedRows(state.range(0));
  const stats::ResultStats resultStats = statsOf(path);
  std::size_t buckets = 0;
  for (auto _ : state) buckets = chartOf(path, resultStats);
  state.counters["buckets"] = static_cast<double>(buckets);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  reportPeakRss(state);
}
BENCHMARK(BM_TwoDimensionChart)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The chart beside the read alone, a pair per iteration, each timed in the thread's processor
// time, so that both halves of a pair meet the same machine. Reported: the medians ("lumra_s",
// "read_s") and their ratio "lumra_over_read" (the goal is at most 1.1).
void BM_ChartBesideRead(benchmark::State& state) {
  const fs::path path = storedRows(kRows);
  const stats::ResultStats resultStats = statsOf(path);
  std::vector<double> alone;
  std::vector<double> charted;
  for (auto _ : state) {
    const double start = bench::threadCpuSeconds();
    if (readAlone(path) != kRows) std::abort();
    const double middle = bench::threadCpuSeconds();
    benchmark::DoNotOptimize(chartOf(path, resultStats));
    alone.push_back(middle - start);
    charted.push_back(bench::threadCpuSeconds() - middle);
  }
  bench::reportBesidePeer(state, charted, alone, "read");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ChartBesideRead)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
