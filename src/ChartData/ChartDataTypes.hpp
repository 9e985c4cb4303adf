#pragma once
// The values of chart data: the key of one dimension cell (ChartDataKey) and of one pivot-table
// cell (BucketKey), the running summary of one metric column in one bucket
// (ChartDataAccumulator), the bucket map, the complete table, the job state (PivotStatus) and the
// answer the chart-data route sends and stores as pivot.json (ChartDataResponse).
//
// Keys compare with IEEE equality (NaN equals nothing) and order by their lower bounds; the null
// key comes after every other. The bucket map uses its own equality in which NaN bounds equal
// each other, so every NaN cell of a dimension lands in one bucket and cannot defeat the
// cardinality limit.
// Threads: plain immutable values; every function here is pure.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Entity/Types/ChartConfigurations.hpp"
#include "Entity/Types/Column.hpp"
#include "Stats/NumberMoments.hpp"
#include "Support/Error.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::chartdata {

using Timestamp = support::UtcTime;

// A fault of the data or of the caller that abandons a computation: rows that disagree with the
// schema or the statistics ("ChartData type mismatch", "Value/stats result type mismatch"), an
// index beyond a row, or keys of different kinds ordered against each other ("ChartData key type
// mismatch").
class ChartDataError : public support::Error {
 public:
  explicit ChartDataError(const std::string& message)
      : support::Error(support::ErrorKind::Internal, message) {}
};

struct ChartDataKeyN {
  double lower = 0;
  double upper = 0;
  friend bool operator==(const ChartDataKeyN&, const ChartDataKeyN&) = default;
};
struct ChartDataKeyD {
  Timestamp lower{};
  Timestamp upper{};
  friend bool operator==(const ChartDataKeyD&, const ChartDataKeyD&) = default;
};
struct ChartDataKeyT {
  std::string text;  // the cell's stats::textKey: the text, or its kept prefix and identity
  friend bool operator==(const ChartDataKeyT&, const ChartDataKeyT&) = default;
};
struct ChartDataKeyNull {
  friend bool operator==(const ChartDataKeyNull&, const ChartDataKeyNull&) = default;
};
// Alternatives in tag order; == is IEEE on number bounds.
using ChartDataKey = std::variant<ChartDataKeyN, ChartDataKeyD, ChartDataKeyT, ChartDataKeyNull>;

struct BucketKey {
  std::optional<ChartDataKey> dim1;
  std::optional<ChartDataKey> dim2;
  friend bool operator==(const BucketKey&, const BucketKey&) = default;
};

// Lower bounds decide (NaN is never less-or-equal, either side); any key <= the null key, the
// null key <= only itself. Throws ChartDataError("ChartData key type mismatch") for two non-null
// keys of different kinds.
bool keyLessOrEqual(const ChartDataKey& a, const ChartDataKey& b);
// First keys, then (when the first keys are equal) second keys; an absent key comes first.
bool bucketKeyLessOrEqual(const BucketKey& a, const BucketKey& b);

// The salted hashes: combine(h, x) = h * 16777619 ^ x (mod 2^64); number bounds by bit pattern
// (-0.0 as 0.0), dates by whole milliseconds since 1970, texts by 32-bit FNV-1 over their UTF-16
// code units, a present optional key salted with 0x5555555555555555 first.
inline constexpr std::uint64_t kDefaultHashSalt = 0xDC36D1615B7400A4ull;
std::uint64_t hashChartDataKey(std::uint64_t salt, const ChartDataKey& key);
std::uint64_t hashBucketKey(std::uint64_t salt, const BucketKey& key);

// The bucket map's hash and equality: those above, except that every NaN bound is one value.
struct BucketKeyHash {
  std::size_t operator()(const BucketKey& key) const noexcept;
};
struct BucketKeyMapEqual {
  bool operator()(const BucketKey& a, const BucketKey& b) const noexcept;
};

struct ChartDataAccN {
  stats::NumberMoments values;  // the count, sum ("sum"), sum of squares ("ssq"), mean, variance
  std::optional<double> min;    // of the values other than NaN
  std::optional<double> max;
  friend bool operator==(const ChartDataAccN&, const ChartDataAccN&) = default;
};
// A date text (entity::DateTextF) has no place among min and max: it is counted apart.
struct ChartDataAccD {
  std::optional<Timestamp> min;
  std::optional<Timestamp> max;
  std::int64_t valueCount = 0;
  std::int64_t unplacedCount = 0;
  friend bool operator==(const ChartDataAccD&, const ChartDataAccD&) = default;
};
struct ChartDataAccT {
  std::int64_t valueCount = 0;
  friend bool operator==(const ChartDataAccT&, const ChartDataAccT&) = default;
};
using ChartDataAccumulator = std::variant<ChartDataAccN, ChartDataAccD, ChartDataAccT>;

// The number of non-null cells an accumulator was given.
inline std::int64_t valueCountOf(const ChartDataAccN& acc) { return acc.values.count(); }
inline std::int64_t valueCountOf(const ChartDataAccD& acc) { return acc.valueCount; }
inline std::int64_t valueCountOf(const ChartDataAccT& acc) { return acc.valueCount; }

// One pivot-table cell: every row placed in it (null cells included) and one accumulator per
// metric column, paired with the column's index, in the metric column list's order.
struct BucketEntry {
  std::int64_t rowCount = 0;
  std::vector<std::pair<std::int64_t, ChartDataAccumulator>> metrics;
  friend bool operator==(const BucketEntry&, const BucketEntry&) = default;
};
using BucketMap = std::unordered_map<BucketKey, BucketEntry, BucketKeyHash, BucketKeyMapEqual>;

// A row whose date dimension holds a date text (entity::DateTextF) has no place on a time axis: it
// is in no bucket, and counted in unplacedCount.
struct CompleteChartDataTable {
  BucketMap buckets;
  entity::Chart chart;
  entity::Schema schema;
  std::int64_t unplacedCount = 0;
  // The maps hold the same keys, each with an equal bucket, whatever the order of insertion.
  friend bool operator==(const CompleteChartDataTable&, const CompleteChartDataTable&) = default;
};

enum class PivotFailedStatus { CacheError, CardinalityLimit, NoHistogram, InvalidConfig };
struct CDSRunning {
  friend bool operator==(const CDSRunning&, const CDSRunning&) = default;
};
struct CDSComplete {
  friend bool operator==(const CDSComplete&, const CDSComplete&) = default;
};
struct CDSFailed {
  PivotFailedStatus status = PivotFailedStatus::CacheError;
  std::optional<std::int64_t> index;  // the dimension column the failure concerns
  friend bool operator==(const CDSFailed&, const CDSFailed&) = default;
};
using PivotStatus = std::variant<CDSRunning, CDSComplete, CDSFailed>;

// What the chart-data job computes with: the dimensions and the metric columns (name and index)
// of a configuration that has a first dimension.
struct ChartParams {
  entity::ChartDim cfDim1;
  std::optional<entity::ChartDim> cfDim2;
  std::vector<entity::ChartDim> cfAgg;
  friend bool operator==(const ChartParams&, const ChartParams&) = default;
};

// The "chartdata" route's request body.
struct ChartDataParams {
  entity::Chart chart;
  entity::Schema schema;
};

// The chart data answer: the route's body and pivot.json.
struct ChartDataResponse {
  PivotStatus state;
  std::optional<entity::Chart> chart;
  std::optional<entity::Schema> schema;
  std::optional<CompleteChartDataTable> table;
};

}  // namespace lumra::chartdata
