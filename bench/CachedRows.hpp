#pragma once
// Generated rows written to a result cache file batch by batch, so memory stays flat in the
// number of rows, for the benchmarks that store or read cache files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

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

}  // namespace lumra::bench
