#pragma once
// The per-kind folds of the column statistics: each takes one optional value per row (absent
// for a null cell), keeps constant-size running state plus a histogram or value counts bounded
// by kHistogramLimit, and finishes into its folded state; the finishing steps turn a folded
// state into the column's result (average, variance, null count, median, cardinality, top 5).
//
// A fold is used once: push every row's value, then finish() once. push(value) is pushValue for
// a value and pushNull for none, inline, so that no optional crosses a call for every cell (GCC 12
// passes one through memory it has just written in pieces, and the read of it stalls).
// Threads: a fold belongs to the thread that drives it; the functions are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Stats/CombineSinks.hpp"
#include "Stats/NumberMoments.hpp"
#include "Stats/StatsTypes.hpp"
#include "Stats/TextKey.hpp"
#include "Support/FlatMap.hpp"
#include "Support/TextHash.hpp"

namespace lumra::stats {

// The most distinct values or buckets a column's histogram keeps, and distinct texts counted.
inline constexpr std::int64_t kHistogramLimit = 1000;
// The length of the top lists.
inline constexpr std::int64_t kTopCount = 5;

// Reduces a stream to its first value combined with every later one by step(accumulated, new);
// absent for an empty stream.
template <class T, class Step>
class FirstValueSink {
 public:
  explicit FirstValueSink(Step step) : step_(std::move(step)) {}
  void push(const T& value) { acc_ = acc_ ? step_(*acc_, value) : value; }
  std::optional<T> finish() const { return acc_; }

 private:
  Step step_;
  std::optional<T> acc_;
};

// The smaller and larger of two doubles as the number fold keeps them: on equal values the
// minimum keeps the accumulated one and the maximum takes the new one; with NaN the minimum
// takes the new value and the maximum keeps the accumulated one.
inline double smallerOf(double acc, double v) { return acc <= v ? acc : v; }
inline double largerOf(double acc, double v) { return acc <= v ? v : acc; }

// The steps of the running minimum and maximum, as FirstValueSink takes them.
struct SmallerNumber {
  double operator()(double acc, double v) const { return smallerOf(acc, v); }
};
struct LargerNumber {
  double operator()(double acc, double v) const { return largerOf(acc, v); }
};
// Whether a is not after b. Two instants outside a leap second (nearly every one) order as their
// time points do, which spares the comparison of each's day and time of day for every value.
inline bool notAfter(Timestamp a, Timestamp b) noexcept {
  if (!a.isLeapSecond() && !b.isLeapSecond()) {
    return static_cast<const support::UtcInstant&>(a) <= static_cast<const support::UtcInstant&>(b);
  }
  return a <= b;
}

// On equal timestamps the minimum keeps the accumulated one and the maximum takes the new one.
struct EarlierTimestamp {
  Timestamp operator()(Timestamp acc, Timestamp v) const { return notAfter(acc, v) ? acc : v; }
};
struct LaterTimestamp {
  Timestamp operator()(Timestamp acc, Timestamp v) const { return notAfter(acc, v) ? v : acc; }
};

// The number of elements pushed.
class CountSink {
 public:
  template <class T>
  void push(const T&) {
    ++count_;
  }
  std::int64_t finish() const { return count_; }

 private:
  std::int64_t count_ = 0;
};

// The count, sums, mean and variance of the values (Stats/NumberMoments.hpp).
class MomentsSink {
 public:
  void push(double value) { moments_.add(value); }
  NumberMoments finish() const { return moments_; }

 private:
  NumberMoments moments_;
};
// The number of bins of an exact histogram (width 0, Exact) or of present counters.
std::optional<std::int64_t> numberCardinality(const Buckets& buckets);
std::optional<std::int64_t> dateCardinality(const DBuckets& buckets);
std::optional<std::int64_t> textCardinality(const std::optional<TCounters>& counters);

// The count of a histogram sink's last key, inside the sink's own counts, which a move takes
// along: a copy of the sink counts in counts of its own, and starts without one.
class LastCount {
 public:
  LastCount() = default;
  LastCount(const LastCount&) noexcept {}
  LastCount& operator=(const LastCount&) noexcept {
    count_ = nullptr;
    return *this;
  }
  LastCount(LastCount&&) noexcept = default;
  LastCount& operator=(LastCount&&) noexcept = default;

  std::int64_t* get() const noexcept { return count_; }
  void set(std::int64_t* count) noexcept { count_ = count; }

 private:
  std::int64_t* count_ = nullptr;
};

// The number histogram of a column's values: exact until the (limit + 1)-th distinct value,
// then buckets widened to stay within the limit.
class NumberHistogramSink {
 public:
  explicit NumberHistogramSink(std::int64_t limit) : limit_(limit) {}
  // Requires: value is finite.
  void push(double value);
  HistogramCounter finish() && { return std::move(counter_); }

 private:
  std::int64_t limit_;
  HistogramCounter counter_ = ExactCounter{};
  // The count of the last value's key (its bits while exact, its bucket's index once bucketed),
  // while no key has been added since: the counts move when one is. A run of equal values, or of
  // values in one bucket, then costs a comparison each where it cost a lookup.
  LastCount lastCount_;
  std::uint64_t lastKey_ = 0;
};

// The date histogram of a column's values: one bucket per distinct timestamp, widened through
// the widths while it holds more than the limit (never past Century).
class DateHistogramSink {
 public:
  explicit DateHistogramSink(std::int64_t limit) : limit_(limit) {}
  void push(Timestamp value);
  DateCounter finish() && { return std::move(counter_); }

 private:
  std::int64_t limit_;
  DateCounter counter_;
  // The count of the last value's bucket, while no bucket has been added since (the counts move
  // when one is), and once two values in a row fell in that bucket its span in ticks: a value
  // within it, outside a leap second, then costs a comparison where it cost its calendar and a
  // lookup.
  LastCount lastCount_;
  Timestamp lastStart_{};
  std::int64_t lastFrom_ = 0;
  std::int64_t lastTo_ = 0;  // lastFrom_ or less: the span is not known
};

// The counts of a text column's distinct values, or absent once a (limit + 1)-th distinct value
// arrives; counters ordered by count descending, then text ascending. Values are counted by their
// textKey and shown as their keptText (Stats/TextKey.hpp).
class TextCountersSink {
 public:
  explicit TextCountersSink(std::int64_t limit) : limit_(limit) {}
  void push(std::string_view value);
  std::optional<TCounters> finish() &&;

 private:
  std::int64_t limit_;
  bool gaveUp_ = false;
  boost::unordered_flat_map<std::string, std::int64_t, support::TextHash, support::TextEqual>
      counts_;
};

// NaN and the infinities count only in the total (so as nulls); -0.0 goes into the histogram
// as +0.0 while the minimum and maximum see it as it is.
// The counted values run through four sinks side by side: histogram, minimum, maximum and the
// moments (count, sums, mean, variance).
class NumberFold {
 public:
  void push(std::optional<double> value) { value ? pushValue(*value) : pushNull(); }
  void pushValue(double value);
  void pushNull() noexcept { ++total_; }
  NumberFoldedStat finish() &&;

 private:
  std::int64_t total_ = 0;
  CombinedSink<double, NumberHistogramSink, FirstValueSink<double, SmallerNumber>,
               FirstValueSink<double, LargerNumber>, MomentsSink>
      sinks_{NumberHistogramSink{kHistogramLimit},
             FirstValueSink<double, SmallerNumber>{SmallerNumber{}},
             FirstValueSink<double, LargerNumber>{LargerNumber{}}, MomentsSink{}};
};

// The values no range or bin can place, an infinite date (support::kInfiniteFuture, kInfinitePast)
// and a date text (pushUnplaced), are counted apart: neither nulls nor in the bins. The other
// present values run through four sinks side by side: histogram, minimum, maximum, count.
class DateFold {
 public:
  void push(std::optional<Timestamp> value) { value ? pushValue(*value) : pushNull(); }
  void pushValue(Timestamp value);
  void pushNull() noexcept { ++total_; }
  // A date column's value that is no instant (entity::DateTextF).
  void pushUnplaced();
  DateFoldedStat finish() &&;

 private:
  std::int64_t total_ = 0;
  std::int64_t unplaced_ = 0;
  CombinedSink<Timestamp, DateHistogramSink, FirstValueSink<Timestamp, EarlierTimestamp>,
               FirstValueSink<Timestamp, LaterTimestamp>, CountSink>
      sinks_{DateHistogramSink{kHistogramLimit},
             FirstValueSink<Timestamp, EarlierTimestamp>{EarlierTimestamp{}},
             FirstValueSink<Timestamp, LaterTimestamp>{LaterTimestamp{}}, CountSink{}};
};

class TextFold {
 public:
  void push(std::optional<std::string_view> value) { value ? pushValue(*value) : pushNull(); }
  void pushValue(std::string_view value);
  void pushNull() noexcept { ++total_; }
  TextFoldedStat finish() &&;

 private:
  std::int64_t total_ = 0;
  std::int64_t counted_ = 0;
  TextCountersSink counters_{kHistogramLimit};
};

NumberStatResult numberStatResultFold(NumberFoldedStat folded);
DateStatResult dateStatResultFold(DateFoldedStat folded);
TextStatResult textStatResultFold(TextFoldedStat folded);

}  // namespace lumra::stats
