#pragma once
// The keys of one chart dimension's cells, numbered in the order they first appear, so that the
// chart-data job keeps its pivot table by pairs of small numbers: a row costs its cells' bucket
// (an index on the number grid, a date bucket's start, a text) and one lookup each, where a key
// built, hashed and compared for every row cost the job most of its time.
//
// A cell's key is chartDataKeyFromField's, and two cells have one number exactly when their keys
// are one key of the bucket map (BucketKeyMapEqual: NaN bounds equal, as do -0 and +0), so that
// numbered buckets are the buckets the map would hold, the first cell's key naming each.
// Threads: one thread uses a value.
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "ChartData/ChartDataTypes.hpp"
#include "Entity/Types/Field.hpp"
#include "Stats/StatsTypes.hpp"
#include "Support/FlatMap.hpp"
#include "Support/TextHash.hpp"

namespace lumra::chartdata {

class DimensionKeys {
 public:
  // Borrows histogram, which must outlive this value.
  explicit DimensionKeys(const stats::ColumnHistogram& histogram);

  // The number of cell's key: 0 for the first key met, then 1, ... Throws what
  // chartDataKeyFromField throws for the cell (ChartDataError for a cell that does not fit the
  // histogram), numbering nothing.
  std::uint32_t numberOf(const entity::Field& cell);
  // The key of a number numberOf gave. Valid until the next numberOf.
  const ChartDataKey& key(std::uint32_t number) const { return keys_[number]; }

 private:
  // The number of the key of cell, given a lookup of its bucket that missed: a key met before
  // under another bucket (an index whose bounds round to those of another) keeps its number.
  std::uint32_t numberOfNewBucket(const entity::Field& cell);

  const stats::ColumnHistogram& histogram_;
  // The exponent of a bucketed number histogram; absent for an exact one (a value is its key).
  std::optional<std::int64_t> exponent_;
  std::vector<ChartDataKey> keys_;
  // Every key's number, as the bucket map tells keys apart.
  std::unordered_map<BucketKey, std::uint32_t, BucketKeyHash, BucketKeyMapEqual> byKey_;
  // The numbers by bucket: a grid index, a number's bits (-0 as +0), a date bucket's start, a
  // text; the null key and the one of NaN and the infinities apart.
  boost::unordered_flat_map<std::int64_t, std::uint32_t> byIndex_;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> byValue_;
  boost::unordered_flat_map<stats::Timestamp, std::uint32_t, stats::TimestampHash> byStart_;
  boost::unordered_flat_map<std::string, std::uint32_t, support::TextHash, support::TextEqual>
      byText_;
  std::optional<std::uint32_t> null_;
  std::optional<std::uint32_t> notFinite_;
  // The last bucket met, which the next cell often shares (rows in time order, values that
  // change a little from row to row): a grid index, or the ticks a date bucket spans outside a
  // leap second (empty until one is met), with its number.
  std::int64_t lastIndex_ = std::numeric_limits<std::int64_t>::min();
  std::uint32_t lastIndexNumber_ = 0;
  std::int64_t lastDateFrom_ = 0;
  std::int64_t lastDateTo_ = 0;
  std::uint32_t lastDateNumber_ = 0;
};

}  // namespace lumra::chartdata
