#pragma once
// Generated rows written to a result cache file batch by batch, so memory stays flat in the
// number of rows, for the benchmarks that store or read cache files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Cache/ResultSource.hpp"
#include "Cache/ResultStore.hpp"

namespace lumra::bench {

// Writes makeRow(0) .. makeRow(rows - 1) under `columns` to a new cache file at `path`, in
// batches of `batch` rows. Aborts when the store refuses a batch: a benchmark on a half-written
// file would measure nothing. Throws what cache::ResultStore::create or finish throw.
template <class MakeRow>
void storeGeneratedRows(const std::filesystem::path& path,
                        const std::vector<entity::Column>& columns, std::int64_t rows,
                        MakeRow&& makeRow, std::size_t batch = 1000) {
  cache::ResultStore store = cache::ResultStore::create(path, columns);
  std::vector<cache::CacheRow> pending;
  for (std::int64_t i = 0; i < rows;) {
    pending.clear();
    for (std::size_t k = 0; k < batch && i < rows; ++k, ++i) pending.push_back(makeRow(i));
    if (store.append(pending)) std::abort();
  }
  store.finish();
}

// Pulls every batch of the cache file at `path` under `columns` and hands each row to visit;
// the number of rows. Aborts when a pull fails: the figure of a cut read would mean nothing.
template <class Visit>
std::int64_t forEachCachedRow(const std::filesystem::path& path,
                              const std::vector<entity::Column>& columns, Visit&& visit) {
  auto stream = cache::sourceAllRows(path, columns);
  std::int64_t rows = 0;
  for (;;) {
    auto pulled = stream->next();
    if (pulled.isFailure()) std::abort();
    if (!pulled.result()) break;
    for (const auto& row : *pulled.result()) visit(row);
    rows += static_cast<std::int64_t>(pulled.result()->size());
  }
  return rows;
}

}  // namespace lumra::bench
