#pragma once
// The records of the column statistics: what a result's statistics hold (ResultStats and the
// column results, histograms, bins, counters and medians), the folded states the per-kind folds
// hand to their finishing steps, and the running states of the number and date histograms.
//
// Decimals are support::JsonNumber (exact, normalised, compared by value); timestamps are
// support::UtcTime. Every record is a plain value: operations build new values (moving their
// arguments where they consume them) and nothing refers to anything outside itself.
// Threads: values may be shared freely; none is changed after it is built.
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Entity/Types/Field.hpp"
#include "Support/Error.hpp"
#include "Support/FlatMap.hpp"
#include "Support/Json/Json.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::stats {

using Decimal = support::JsonNumber;
using Timestamp = support::UtcTime;

// A fault of the calling code (a histogram operation handed the wrong kind of state) or data
// the statistics cannot place; it ends the statistics computation in which it arises.
class StatsError : public support::Error {
 public:
  explicit StatsError(const std::string& message)
      : support::Error(support::ErrorKind::Internal, message) {}
};

// The width of a date histogram's bins, from the narrowest to the widest; the order is the
// enumerators' order, and their positions 0 to 8 are the enumeration's.
enum class WidthD { Exact, Second, Minute, Hour, Day, Month, Year, Decade, Century };
inline constexpr int kWidthDCount = 9;
inline constexpr WidthD kMinWidthD = WidthD::Exact;
inline constexpr WidthD kMaxWidthD = WidthD::Century;

// The next coarser width. Throws StatsError for Century, which has none ("succ{WidthD}: tried to
// take `succ' of last tag in enumeration").
WidthD nextWidth(WidthD width);
// The next finer width. Throws StatsError for Exact, which has none ("pred{WidthD}: tried to
// take `pred' of first tag in enumeration").
WidthD previousWidth(WidthD width);
// The position, 0 for Exact to 8 for Century.
std::int64_t widthDIndex(WidthD width) noexcept;
// The width at position n. Throws StatsError for n outside 0..8 ("toEnum{WidthD}: tag (9) is
// outside of enumeration's range (0,8)").
WidthD widthDFromIndex(std::int64_t n);

// Runs of widths in position order. From `from` up to Century; from `from` up to `to` (empty
// when `to` is finer); from, then and on with their step up to Century or down to Exact; the
// same stopping at `to` (empty when `from` already lies beyond it in the step's direction). A
// step of zero would repeat `from` for ever and gives it once.
std::vector<WidthD> widthsFrom(WidthD from);
std::vector<WidthD> widthsFromTo(WidthD from, WidthD to);
std::vector<WidthD> widthsFromThen(WidthD from, WidthD then);
std::vector<WidthD> widthsFromThenTo(WidthD from, WidthD then, WidthD to);
// "exact", "second", ... "century".
std::string_view widthDText(WidthD width) noexcept;
// The width whose text is exactly text (case-sensitive, untrimmed); nullopt otherwise.
std::optional<WidthD> widthDFromText(std::string_view text) noexcept;

// One bin: lower bound, upper bound and the number of values in it. In an exact histogram both
// bounds are the counted value; otherwise the bin covers [lower, upper).
template <class Bound>
struct HistBin {
  Bound lower{};
  Bound upper{};
  std::int64_t count = 0;
  friend bool operator==(const HistBin&, const HistBin&) = default;
};
using NumberBin = HistBin<Decimal>;
using DateBin = HistBin<Timestamp>;

// A counted value and how often it occurred.
template <class Value>
struct Counter {
  Value value{};
  std::int64_t count = 0;
  friend bool operator==(const Counter&, const Counter&) = default;
};
using NumberCounter = Counter<Decimal>;
using DateCounterEntry = Counter<entity::DateV>;
using TextCounter = Counter<entity::TextV>;

// The histogram of a number column: width 0 (any representation) while every distinct value is
// counted exactly, otherwise the bucket width 10^e; bins ascending by lower bound.
struct Buckets {
  Decimal width;
  std::vector<NumberBin> bins;
  friend bool operator==(const Buckets&, const Buckets&) = default;
};

// The histogram of a date column; every bin spans one step of the width (Exact: equal bounds).
struct DBuckets {
  WidthD width = WidthD::Exact;
  std::vector<DateBin> bins;
  friend bool operator==(const DBuckets&, const DBuckets&) = default;
};

// The counts of a text column's distinct values.
struct TCounters {
  std::vector<TextCounter> counters;
  friend bool operator==(const TCounters&, const TCounters&) = default;
};

// The median of a number column; estimated when it was read off a bucketed histogram.
struct Median {
  bool estimated = false;
  Decimal median;
  friend bool operator==(const Median&, const Median&) = default;
};

struct NumberStatResult {
  std::optional<double> numberStatResultSum;
  std::optional<double> numberStatResultMin;
  std::optional<double> numberStatResultMax;
  std::optional<double> numberStatResultAverage;
  std::optional<double> numberStatResultVariance;
  std::int64_t numberStatResultNullCount = 0;
  Buckets numberStatResultBuckets;
  std::optional<Median> numberStatResultMedian;
  std::optional<std::int64_t> numberStatResultCardinality;
  std::optional<std::vector<NumberCounter>> numberStatResultTopK;
  friend bool operator==(const NumberStatResult&, const NumberStatResult&) = default;
};

// The values the range and histogram cannot place (a date text, an infinite date) are counted in
// dateStatResultUnplacedCount, neither among the nulls nor in the bins.
struct DateStatResult {
  std::optional<Timestamp> dateStatResultMin;
  std::optional<Timestamp> dateStatResultMax;
  std::int64_t dateStatResultNullCount = 0;
  std::int64_t dateStatResultUnplacedCount = 0;  // JSON member "unplacedCount"
  DBuckets dateStatResultBuckets;
  std::optional<std::int64_t> dateStatResultCardinality;
  std::optional<std::vector<DateCounterEntry>> dateStatResultTopK;
  friend bool operator==(const DateStatResult&, const DateStatResult&) = default;
};

struct TextStatResult {
  std::int64_t textStatResultNullCount = 0;
  std::optional<TCounters> textStatResultCounters;  // JSON member "histogram"
  std::optional<std::int64_t> textStatResultCardinality;
  std::optional<std::vector<TextCounter>> textStatResultTopK;
  friend bool operator==(const TextStatResult&, const TextStatResult&) = default;
};

struct NumberColumnResult {
  NumberStatResult result;
  friend bool operator==(const NumberColumnResult&, const NumberColumnResult&) = default;
};
struct DateColumnResult {
  DateStatResult result;
  friend bool operator==(const DateColumnResult&, const DateColumnResult&) = default;
};
struct TextColumnResult {
  TextStatResult result;
  friend bool operator==(const TextColumnResult&, const TextColumnResult&) = default;
};
using ColumnResult = std::variant<NumberColumnResult, DateColumnResult, TextColumnResult>;

// The statistics of a whole result: its row count and one column result per column, in order.
struct ResultStats {
  std::int64_t resultStatsRowCount = 0;
  std::vector<ColumnResult> resultStatsColumnStats;
  friend bool operator==(const ResultStats&, const ResultStats&) = default;
};

// Keys of the exact number map: doubles by bit pattern (the histograms hold no NaN and count
// -0.0 as +0.0, so bit equality is value equality there). Inline, as the map calls them for every
// value counted.
struct DoubleBitsHash {
  std::size_t operator()(double v) const noexcept {
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(v) * 0x9e3779b97f4a7c15ULL);
  }
};
struct DoubleBitsEqual {
  bool operator()(double a, double b) const noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
};
// The running counts are open-addressed maps: a lookup probes one group of slots, where a node
// map divides by its prime bucket count and follows a pointer for every value. Iteration order is
// unspecified in both; every reading of the counts sorts them or sums them.
using ValueCounts =
    boost::unordered_flat_map<double, std::int64_t, DoubleBitsHash, DoubleBitsEqual>;
using BucketCounts = boost::unordered_flat_map<std::int64_t, std::int64_t>;

// The running number histogram while it still counts every distinct value.
struct ExactCounter {
  std::int64_t distinct = 0;  // == counts.size()
  ValueCounts counts;
  friend bool operator==(const ExactCounter&, const ExactCounter&) = default;
};
// The running number histogram once it counts buckets of width 10^exponent: bucket k covers
// [k * 10^exponent, (k + 1) * 10^exponent).
struct BucketCounter {
  std::int64_t bucketCount = 0;  // == counts.size()
  std::int64_t exponent = 0;
  std::int64_t lowest = 0;  // the smallest key of counts (0 when empty)
  BucketCounts counts;
  friend bool operator==(const BucketCounter&, const BucketCounter&) = default;
};
using HistogramCounter = std::variant<ExactCounter, BucketCounter>;

// The date map's hash: the salt times 16777619 (wrapping), exclusive-or the whole milliseconds
// since 1970 (truncated toward zero). Computed unsigned, so the wrap-around is defined.
std::int64_t hashDateTime(std::int64_t salt, Timestamp t) noexcept;
struct TimestampHash {
  std::size_t operator()(Timestamp t) const noexcept;
};
using DateCounts = boost::unordered_flat_map<Timestamp, std::int64_t, TimestampHash>;

// The running date histogram: counts per bucket start at the current width.
struct DateCounter {
  std::int64_t bucketCount = 0;  // == counts.size()
  WidthD width = WidthD::Exact;
  DateCounts counts;
  friend bool operator==(const DateCounter&, const DateCounter&) = default;
};

// The folded states the per-kind folds hand to their finishing steps.
struct NumberFoldedStat {
  std::optional<double> numberFoldedStatSum;
  std::optional<double> numberFoldedStatMin;
  std::optional<double> numberFoldedStatMax;
  std::optional<double> numberFoldedStatSumSq;
  // The mean and the population variance as the values arrived (Stats/NumberMoments.hpp).
  std::optional<double> numberFoldedStatAverage;
  std::optional<double> numberFoldedStatVariance;
  Buckets numberFoldedStatBuckets;
  std::int64_t numberFoldedStatNonNullCount = 0;
  std::int64_t numberFoldedStatTotalCount = 0;
  friend bool operator==(const NumberFoldedStat&, const NumberFoldedStat&) = default;
};
struct DateFoldedStat {
  std::optional<Timestamp> dateFoldedStatMin;
  std::optional<Timestamp> dateFoldedStatMax;
  DBuckets dateFoldedStatBuckets;
  std::int64_t dateFoldedStatNonNullCount = 0;  // the values placed in the bins
  std::int64_t dateFoldedStatUnplacedCount = 0;
  std::int64_t dateFoldedStatTotalCount = 0;
  friend bool operator==(const DateFoldedStat&, const DateFoldedStat&) = default;
};
struct TextFoldedStat {
  std::int64_t textFoldedStatNonNullCount = 0;
  std::int64_t textFoldedStatTotalCount = 0;
  std::optional<TCounters> textFoldedStatCounters;
  friend bool operator==(const TextFoldedStat&, const TextFoldedStat&) = default;
};

// The histogram of one chart dimension.
struct NumericBuckets {
  HistogramCounter counter;
  friend bool operator==(const NumericBuckets&, const NumericBuckets&) = default;
};
struct DateBuckets {
  DBuckets buckets;
  friend bool operator==(const DateBuckets&, const DateBuckets&) = default;
};
struct TextBuckets {
  TCounters counters;
  friend bool operator==(const TextBuckets&, const TextBuckets&) = default;
};
using ColumnHistogram = std::variant<NumericBuckets, DateBuckets, TextBuckets>;

}  // namespace lumra::stats
