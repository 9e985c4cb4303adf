// Storing and reading back one million rows of eight mixed columns through the result cache,
// beside the same rows loaded by the sqlite3 command-line tool's .import of a CSV file.
// Rows are generated batch by batch, so memory stays flat in the number of rows: every benchmark
// reports the process's peak resident set ("peakRssKiB"); run one benchmark per process (with
// --benchmark_filter) to compare the store of 100,000 rows with that of 1,000,000.
// The files live in a scratch folder of its own (ScratchFolder.hpp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Cache/ResultSource.hpp"
#include "Cache/ResultStore.hpp"
#include "CachedRows.hpp"
#include "PeakRss.hpp"
#include "ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;

constexpr std::size_t kBatch = 1000;

std::vector<entity::Column> columns() {
  using entity::ColumnKind;
  return {{"a", ColumnKind::TextT}, {"b", ColumnKind::NumberT}, {"c", ColumnKind::DateT},
          {"d", ColumnKind::TextT}, {"e", ColumnKind::NumberT}, {"f", ColumnKind::DateT},
          {"g", ColumnKind::TextT}, {"h", ColumnKind::NumberT}};
}

cache::CacheRow makeRow(std::int64_t i) {
  const entity::UtcTime t = entity::UtcTime{} + std::chrono::microseconds(i * 1'000'003);
  return {entity::TextF{"name " + std::to_string(i * 7919 % 100'003)},
          entity::NumberF{static_cast<double>(i) * 0.5},
          entity::DateF{t},
          i % 10 == 0 ? entity::Field{entity::NullF{}} : entity::Field{entity::TextF{"x"}},
          entity::NumberF{static_cast<double>(i % 977)},
          entity::DateF{t + std::chrono::hours(1)},
          entity::TextF{"some longer text value for the row " + std::to_string(i)},
          i % 7 == 0 ? entity::Field{entity::NullF{}} : entity::Field{entity::NumberF{-1.25}}};
}

fs::path benchDir() { return lumra::bench::scratchFolder("cache-bench"); }

void storeRows(const fs::path& path, std::int64_t rows = kRows) {
  bench::storeGeneratedRows(path, columns(), rows, makeRow, kBatch);
}

// Row generation is timed too, as the CSV parsing of .import is.
void BM_StoreRows(benchmark::State& state) {
  const fs::path path = benchDir() / ("store-" + std::to_string(state.range(0)) + ".sqlite3");
  for (auto _ : state) storeRows(path, state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  reportPeakRss(state);
  fs::remove(path);
}
BENCHMARK(BM_StoreRows)
    ->Arg(100'000)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ReadAllRows(benchmark::State& state) {
  const fs::path path = benchDir() / "store.sqlite3";
  if (!fs::exists(path)) storeRows(path);
  for (auto _ : state) {
    auto stream = cache::sourceAllRows(path, columns());
    std::int64_t rows = 0;
    while (true) {
      auto pulled = stream->next();
      if (pulled.isFailure() || !pulled.result()) break;
      rows += static_cast<std::int64_t>(pulled.result()->size());
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  reportPeakRss(state);
}
BENCHMARK(BM_ReadAllRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void dropIndex(const fs::path& path, std::int64_t column) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string drop = "DROP INDEX IF EXISTS c" + std::to_string(column) + "_index_ASC;";
  sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The readers' connections kept between pages, as the result cache keeps them.
cache::ReaderPool& readers() {
  static cache::ReaderPool pool;
  return pool;
}

// The million-row file the page benchmarks read, stored by the first of them.
fs::path storedFile() {
  const fs::path path = benchDir() / "store.sqlite3";
  if (!fs::exists(path)) storeRows(path);
  return path;
}

// A maker of sort indexes that makes none, so that a page is read by a scan every time.
struct NoMaker final : cache::SortIndexMaker {
  void startMaking(const fs::path&, std::size_t, std::int64_t) noexcept override {}
};

// The first batch of a page of 100 rows, read as the result cache reads it (by a scan, while its
// index is not there, when maker is given).
void pullPage(const fs::path& path, const cache::CacheQuery& query,
              cache::SortIndexMaker* maker = nullptr) {
  auto stream = cache::sourcePageRows(path, columns(), kRows, query, {}, &readers(), maker);
  auto pulled = stream->next();
  if (pulled.isFailure() || !pulled.result() || pulled.result()->size() != 100) std::abort();
  benchmark::DoNotOptimize(pulled);
}

// The first page of 100 rows on a column, 1 (a text) or 3 (a date) as range 2 says. Range 0: 1
// when every page first builds the column's index (dropped outside the timing), 0 when it is
// there already, 2 when the page is read by a scan without it (as the cache reads the first
// pages while it makes the index). Range 1: 1 for a descending page (read as the mirrored
// ascending window at the far end), 0 for ascending.
void BM_SortedFirstPage(benchmark::State& state) {
  const fs::path path = storedFile();
  const bool scan = state.range(0) == 2;
  const bool buildIndex = state.range(0) != 0;
  const cache::SortOrder order =
      state.range(1) != 0 ? cache::SortOrder::SortDesc : cache::SortOrder::SortAsc;
  const std::int64_t column = state.range(2);
  for (auto _ : state) {
    if (buildIndex) {
      state.PauseTiming();
      dropIndex(path, column);
      state.ResumeTiming();
    }
    NoMaker noMaker;
    pullPage(path, {cache::ColNum{column}, order, cache::NullOrder::NullsLast, 100, 0},
             scan ? &noMaker : nullptr);
  }
  reportPeakRss(state);
}
BENCHMARK(BM_SortedFirstPage)
    ->Args({2, 1, 1})
    ->Args({2, 1, 3})
    ->Args({1, 1, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 1})
    ->Args({1, 1, 3})
    ->Args({0, 1, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The first page of 100 rows requested 200 times: what a page request costs beyond its rows.
// Range 0: 0 in row order, 1 sorted by a text column (its index made before the timing).
void BM_PageAgain(benchmark::State& state) {
  const fs::path path = storedFile();
  const cache::CacheQuery query =
      state.range(0) == 0 ? cache::CacheQuery{cache::RowID{}, cache::SortOrder::SortAsc,
                                              cache::NullOrder::NullsLast, 100, 0}
                          : cache::CacheQuery{cache::ColNum{1}, cache::SortOrder::SortAsc,
                                              cache::NullOrder::NullsLast, 100, 0};
  pullPage(path, query);
  for (auto _ : state) pullPage(path, query);
}
BENCHMARK(BM_PageAgain)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->UseRealTime();

// A script's 2,000 statements of one row each, stored as results of their own (a folder, the
// file made, its row stored, finished), as a run stores them. Range 0: 1 when each new file is
// written from its table's template (the first store keeps it), 0 for the plain way.
void BM_OneRowStores(benchmark::State& state) {
  constexpr int kStatements = 2000;
  const std::vector<entity::Column> oneNumber{{"?column?", entity::ColumnKind::NumberT}};
  const std::vector<cache::CacheRow> row{{entity::NumberF{1}}};
  const fs::path root = benchDir() / "one-row-stores";
  for (auto _ : state) {
    cache::StoreTemplates templates;
    for (int i = 0; i < kStatements; ++i) {
      const fs::path dir = root / std::to_string(i);
      fs::create_directories(dir);
      cache::ResultStore store = cache::ResultStore::create(
          dir / "results.sqlite3", oneNumber, state.range(0) != 0 ? &templates : nullptr);
      if (store.append(row)) std::abort();
      store.finish();
    }
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  // Seconds per statement, printed with its SI prefix ("40u": 40 microseconds).
  state.counters["per_statement"] = benchmark::Counter(
      kStatements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneRowStores)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

std::string csvField(const entity::Field& f) {
  if (const auto* t = std::get_if<entity::TextF>(&f)) return "\"" + t->text + "\"";
  if (const auto* n = std::get_if<entity::NumberF>(&f)) return std::to_string(n->number);
  if (const auto* d = std::get_if<entity::DateF>(&f))
    return std::to_string(cache::utcTimeToMicros(d->time));
  return "";
}

// The same rows through `sqlite3 -cmd ".import --csv"`; the CSV file is written outside the
// timed loop.
void BM_Sqlite3CliImport(benchmark::State& state) {
  const fs::path dir = benchDir();
  const fs::path csv = dir / "rows.csv";
  if (!fs::exists(csv)) {
    std::ofstream out(csv);
    for (std::int64_t i = 0; i < kRows; ++i) {
      const cache::CacheRow row = makeRow(i);
      for (std::size_t c = 0; c < row.size(); ++c) out << (c ? "," : "") << csvField(row[c]);
      out << '\n';
    }
  }
  const fs::path db = dir / "import.sqlite3";
  const std::string command = "sqlite3 " + db.string() +
                              " 'CREATE TABLE cache (c1 TEXT,c2 REAL,c3 INTEGER,c4 TEXT,c5 REAL,"
                              "c6 INTEGER,c7 TEXT,c8 REAL);' '.import --csv " +
                              csv.string() + " cache'";
  for (auto _ : state) {
    fs::remove(db);
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 .import failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
// Real time: the work happens in the child process.
BENCHMARK(BM_Sqlite3CliImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
