#pragma once
// The running count, sum, sum of squares, mean and population variance of a stream of doubles,
// for the number statistics and the chart bars alike. Plain addition in row order loses every
// value added before a much larger one of the other sign, and the variance figured from the sum
// of squares cancels to nothing (or overflows) for values that lie close together far from zero:
// here the sum is kept exactly and never overflows on the way, and the variance comes from
// blocks of a few values, each figured in two passes around its own centre, joined by Chan's merge
// around a mean kept to twice a double's precision (values at the edges of the doubles join one by
// one, by Welford's update), so each is as close to the exact figure as a double allows, in any
// order and at every magnitude. The sum of squares alone is plain addition, as the chart bars show
// it.
//
// A finite figure beyond the largest double is that double of its sign, as a decimal beyond a
// double reads (the sum and the variance; the mean of finite values is always within range). A
// NaN or an infinity among the values makes the sum what plain addition would make it (NaN, or
// the infinity) and the variance NaN.
// Threads: a plain value; the functions are pure.
#include <array>
#include <cstdint>
#include <vector>

namespace lumra::stats {

// A sum of doubles kept exactly, as a few doubles that do not overlap (Shewchuk's partials),
// and read to the nearest double. In two parts, so that no partial overflows: values from
// 2^-900 up are summed scaled by 2^-80 (exactly), smaller ones as they are; the parts meet only
// when the sum is read. A sum holds at most about 40 partials per part, whatever the values.
// The values of the first part go first into a 128-bit integer count of one power of two, the
// finest any of them needed: while it can hold their sum (a column's values lie within a few
// dozen binary orders of each other), each costs an integer addition rather than a pass over
// the partials, and it moves into them, exactly, only when it cannot.
class ExactSum {
 public:
  // The sum of count values whose value() is sum and whose quotient(count) is mean (figures read
  // back; to within a rounding where the sum was held to the largest double).
  static ExactSum figured(double sum, double mean, double count);

  void add(double x);
  void merge(const ExactSum& other);
  // The sum to the nearest double (see above); 0 for no value.
  double value() const;
  // The sum divided by n, taken before the sum is held to the largest double: within range for
  // finite values. Requires: n > 0.
  double quotient(double n) const;

 private:
  struct Partials {
    std::vector<double> terms;  // ascending in magnitude, none overlapping another
    void add(double x);
    double value() const noexcept;
    friend bool operator==(const Partials&, const Partials&) = default;
  };
  // Adds a value of at least 2^-900 into fixed_, or, where fixed_ cannot take it, moves fixed_
  // into large_ first. Requires: x is finite and |x| >= 2^-900.
  void addLarge(double x);
  // Moves fixed_ into large_, leaving it 0.
  void spill();
  // The sum with nothing left in fixed_, for reading.
  ExactSum spilled() const;
  // The unscaled sum of both parts, an infinity when it passes the largest double.
  // Requires: fixed_ is 0.
  double unheld() const noexcept;

  Partials large_;  // the values of at least 2^-900, times 2^-80, that fixed_ has handed on
  Partials small_;  // the others
  // More of the first part's values, unscaled: fixed_ * 2^fixedExponent_.
  __int128 fixed_ = 0;
  std::int64_t fixedExponent_ = 0;
  bool nan_ = false;
  bool positiveInfinity_ = false;
  bool negativeInfinity_ = false;
};

class NumberMoments {
 public:
  // The moments whose figures are these (a chart bar read back): count values, their sum, their
  // sum of squares, their mean (absent from older files: NaN) and their variance (NaN when it was
  // not a number). Further values merge into them as into the values they stand for.
  static NumberMoments fromFigures(std::int64_t count, double sum, double sumOfSquares, double mean,
                                   double variance);

  void add(double x);
  // The moments of both streams together.
  void merge(const NumberMoments& other);

  std::int64_t count() const noexcept { return count_; }
  // 0 for no value.
  double sum() const { return sum_.value(); }
  double sumOfSquares() const noexcept { return sumOfSquares_; }
  // NaN for no value.
  double mean() const;
  // The population variance (divided by the count); never negative; NaN for no value.
  double variance() const;

  // Whether the two give the same figures (a NaN equal to a NaN), as a bar read back gives those
  // it was written with.
  friend bool operator==(const NumberMoments& a, const NumberMoments& b);

 private:
  // Whether the variance is still figured, or is past the largest double (which no later value
  // can bring back: the spread only grows faster than the count), or undefined (a NaN or an
  // infinity among the values).
  enum class Spread { Figured, Beyond, Undefined };

  // Values wait in a block of this many before their spread joins the figured one: the block's
  // own mean and spread come from two passes over it, which take no division per value, and join
  // by one merge, where a value's own update took two divisions and the pair arithmetic of the
  // mean.
  static constexpr int kBlockValues = 16;

  // Merges the moments of count values of mean (meanHigh, meanLow) whose variance is
  // scaledVariance * 2^(2 * scale).
  void mergeSpread(std::int64_t count, double meanHigh, double meanLow, double scaledVariance,
                   std::int64_t scale) noexcept;
  // The spread of one more finite value, merged on its own.
  void addToSpread(double x) noexcept;
  // Merges the spread of the values waiting in block_, leaving none.
  void foldBlock() noexcept;
  // This with no value waiting in block_, for reading the variance or merging.
  NumberMoments folded() const;

  std::int64_t count_ = 0;
  ExactSum sum_;
  double sumOfSquares_ = 0;
  Spread spread_ = Spread::Figured;
  // The values whose deviations the figured spread holds; count_ less those waiting in block_
  // while the spread is figured.
  std::int64_t spreadCount_ = 0;
  // The mean as an unevaluated sum of two doubles, and the variance as scaledVariance_ *
  // 2^(2 * scale_), the scale following the largest deviation met so that the scaled figure
  // neither overflows nor loses its digits below the normal doubles.
  double meanHigh_ = 0;
  double meanLow_ = 0;
  double scaledVariance_ = 0;
  std::int64_t scale_ = 0;
  // Finite values not yet in the spread, in arrival order.
  int blockCount_ = 0;
  std::array<double, kBlockValues> block_{};
};

}  // namespace lumra::stats
