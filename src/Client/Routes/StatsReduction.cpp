/*
 * Shrinks column statistics for an answer by working on copies. reduceResultStats walks the
 * columns and hands each to reduceColumnResult, which dispatches on the kind of column to one of
 * the reduce overloads.
 */
#include "Client/Routes/StatsReduction.hpp"

#include <utility>

#include "Stats/DateBuckets.hpp"
#include "Stats/HistogramCounter.hpp"
#include "Stats/TopK.hpp"

namespace lumra::client {

namespace {

stats::ColumnResult reduce(stats::NumberColumnResult column) {
  column.result.numberStatResultBuckets =
      stats::fitStoredBuckets(kStatsAnswerBins, column.result.numberStatResultBuckets);
  return column;
}

stats::ColumnResult reduce(stats::DateColumnResult column) {
  // Width and bins are computed from the old buckets first and then replaced together, since bins
  // only make sense with their own width.
  stats::DBuckets& buckets = column.result.dateStatResultBuckets;
  auto [width, bins] = stats::dateBucketsFields(kStatsAnswerBins, buckets.width, buckets.bins);
  buckets = stats::DBuckets{width, std::move(bins)};
  return column;
}

stats::ColumnResult reduce(stats::TextColumnResult column) {
  std::optional<stats::TCounters>& counters = column.result.textStatResultCounters;
  // Absent counters stay absent instead of becoming an empty list.
  if (counters) {
    counters->counters = stats::textTopCounters(kStatsAnswerBins, std::move(counters->counters));
  }
  return column;
}

}  // namespace

stats::ColumnResult reduceColumnResult(const stats::ColumnResult& result) {
  // Taking the alternative by value makes the copy that reduce may change and move from; a
  // reference to the stored one could not be moved out of.
  return std::visit([](auto column) { return reduce(std::move(column)); }, result);
}

stats::ResultStats reduceResultStats(const stats::ResultStats& stored) {
  stats::ResultStats reduced;
  reduced.resultStatsRowCount = stored.resultStatsRowCount;
  reduced.resultStatsColumnStats.reserve(stored.resultStatsColumnStats.size());
  for (const stats::ColumnResult& column : stored.resultStatsColumnStats) {
    reduced.resultStatsColumnStats.push_back(reduceColumnResult(column));
  }
  return reduced;
}

}  // namespace lumra::client
