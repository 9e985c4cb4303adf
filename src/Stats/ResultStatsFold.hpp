#pragma once
// The statistics of a whole result in one pass over its rows: computeResultStats(columns)
// gives a consumer; push every row in result order, then finish() once for the ResultStats (the
// row count and one ColumnResult per column, in column order). Nothing of a row is kept after
// push() returns: each column holds its fold's running state, the row counter one integer.
//
//   ResultStatsFold fold = computeResultStats(columns);
//   for (const CacheRow& row : batch) fold.push(row);   // for every batch of the stream
//   ResultStats stats = std::move(fold).finish();        // then resultStatsToJSON(stats)
//
// Failures end the computation (no ResultStats): a cell of another kind than its column throws
// entity::FieldTypeError ("value: wrong type"); a row with fewer cells than there are columns
// throws StatsError; the folds' own StatsError pass through.
// Threads: a fold belongs to the thread that drives the row stream; nothing is shared.
#include <cstdint>
#include <span>
#include <vector>

#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Stats/ColumnFolds.hpp"
#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

class ResultStatsFold {
 public:
  explicit ResultStatsFold(std::span<const entity::Column> columns);

  // Hands each column its cell. Throws as described above; after a throw the fold must not be
  // used further.
  void push(std::span<const entity::Field> row);
  // The statistics of the rows pushed. Requires: called once, after the last push().
  ResultStats finish() &&;

  std::int64_t rowCount() const noexcept { return rowCount_; }

 private:
  // A fold and the column whose cells it takes.
  template <class Fold>
  struct Placed {
    std::size_t column = 0;
    Fold fold;
  };

  std::int64_t rowCount_ = 0;
  // The columns' kinds in column order; each kind's folds apart, in column order too, so that a
  // row's cells reach their folds without a dispatch on the fold's kind for every cell.
  std::vector<entity::ColumnKind> kinds_;
  std::vector<Placed<NumberFold>> numbers_;
  std::vector<Placed<DateFold>> dates_;
  std::vector<Placed<TextFold>> texts_;
};

inline ResultStatsFold computeResultStats(std::span<const entity::Column> columns) {
  return ResultStatsFold(columns);
}

}  // namespace lumra::stats
