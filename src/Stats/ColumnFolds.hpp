#pragma once
// The per-kind folds of the column statistics: each takes one optional value per row (absent
// for a null cell), keeps constant-size running state plus a histogram or value counts bounded
// by kHistogramLimit, and finishes into its folded state; the finishing steps turn a folded
// state into the column's result (average, variance, null count, median, cardinality, top 5).
//
// A fold is used once: push every row's value, then finish() once.
// Threads: a fold belongs to the thread that drives it; the functions are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Stats/StatsTypes.hpp"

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

// sum / n; absent with the sum.
std::optional<double> averageOf(std::optional<double> sum, std::int64_t n);
// The population variance, evaluated as ((sumSq - (sum * sum) / n) / n) in that order, not
// clamped; absent when either sum is.
std::optional<double> varianceOf(std::optional<double> sum, std::optional<double> sumOfSquares,
                                 std::int64_t n);
// The number of bins of an exact histogram (width 0, Exact) or of present counters.
std::optional<std::int64_t> numberCardinality(const Buckets& buckets);
std::optional<std::int64_t> dateCardinality(const DBuckets& buckets);
std::optional<std::int64_t> textCardinality(const std::optional<TCounters>& counters);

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
};

// The counts of a text column's distinct values, or absent once a (limit + 1)-th distinct value
// arrives; counters ordered by count descending, then text ascending.
class TextCountersSink {
 public:
  explicit TextCountersSink(std::int64_t limit) : limit_(limit) {}
  void push(std::string_view value);
  std::optional<TCounters> finish() &&;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::int64_t limit_;
  bool gaveUp_ = false;
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> counts_;
};

// NaN and the infinities count only in the total (so as nulls); -0.0 goes into the histogram
// as +0.0 while the minimum, maximum and sum see it as it is.
class NumberFold {
 public:
  void push(std::optional<double> value);
  NumberFoldedStat finish() &&;

 private:
  std::int64_t total_ = 0;
  std::int64_t counted_ = 0;
  NumberHistogramSink histogram_{kHistogramLimit};
  std::optional<double> min_;
  std::optional<double> max_;
  std::optional<double> sum_;
  std::optional<double> sumSq_;
};

class DateFold {
 public:
  void push(std::optional<Timestamp> value);
  DateFoldedStat finish() &&;

 private:
  std::int64_t total_ = 0;
  std::int64_t counted_ = 0;
  DateHistogramSink histogram_{kHistogramLimit};
  std::optional<Timestamp> min_;
  std::optional<Timestamp> max_;
};

class TextFold {
 public:
  void push(std::optional<std::string_view> value);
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
