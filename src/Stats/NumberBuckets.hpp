#pragma once
// The arithmetic of number buckets whose width is a power of ten, 10^e: the power itself (as a
// double and as an exact decimal), scaling a value onto the bucket grid, the index of the bucket
// that holds a value and that bucket's bounds. The statistics histograms and the chart data
// engine bucket with these same routines, so a value lands in the same bucket everywhere.
// Threads: pure functions.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// Bucket indexes stay below this magnitude, far enough inside int64 that neighbours and ranges
// of indexes never overflow.
inline constexpr double kMaxBucketIndexMagnitude = 4611686018427387904.0;  // 2^62

// x^n by repeated squaring in this fixed order (for large n the last bit depends on it):
// square while n is even; keep the pending factor for odd steps. n = 0 gives 1.0.
// Throws StatsError("Negative exponent") for n < 0.
double powerDouble(double x, std::int64_t n);
// The same steps on exact decimals: (c, k)^n = (c^n, k * n). Requires: n >= 1.
Decimal powerDecimal(const Decimal& x, std::int64_t n);

// x / 10^k for k > 0 (a true division), x * 10^-k for k < 0, x for k = 0; the power comes from
// powerDouble(10, |k|). Throws StatsError("Negative exponent") for the most negative k.
double scaleByPowerOfTen(std::int64_t k, double x);

namespace detail {

// 10^0 .. 10^22, the powers of ten a double holds exactly (the odd factor 5^22 is below 2^53).
inline constexpr std::int64_t kExactDoublePowers = 23;
inline constexpr auto kDoublePowersOfTen = [] {
  std::array<double, kExactDoublePowers> powers{};
  powers[0] = 1.0;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10.0;
  return powers;
}();
inline constexpr double kExactIntegerBound = 9007199254740992.0;  // 2^53
// The relative error of an index's estimate stays far below this (see checkedBucketIndex).
inline constexpr double kEstimateTolerance = 0x1p-40;

}  // namespace detail

// The index i of the bucket of width 10^e that holds x: i * 10^e <= d < (i + 1) * 10^e exactly,
// for d the shortest decimal of x (the text pages and exports write for it), so a bucket's
// decimal bounds hold every value counted in it, at any magnitude (and, read back as doubles,
// lower <= x <= upper). nullopt when |i| would reach kMaxBucketIndexMagnitude, and for NaN and
// the infinities.
std::optional<std::int64_t> checkedBucketIndex(std::int64_t e, double x);

// checkedBucketIndex(e, x) into index, or false (index unchanged) where it gives none: for the
// histograms and the chart, which bucket every value. Inline for the common case, a fraction
// scaled by a power a double holds exactly whose estimate lies far from an integer, which floors
// to the index by checkedBucketIndex's own operations; every other value takes checkedBucketIndex.
// (The index comes back through a reference since GCC 12 builds an optional returned from either
// of two paths in memory, stalling the read of it on every value.)
inline bool bucketIndexInto(std::int64_t e, double x, std::int64_t& index) {
  if (e > -detail::kExactDoublePowers && e < detail::kExactDoublePowers && std::isfinite(x) &&
      x != 0.0 && !(e >= 0 && std::trunc(x) == x)) {
    const double power = detail::kDoublePowersOfTen[static_cast<std::size_t>(e < 0 ? -e : e)];
    const double q = e >= 0 ? x / power : x * power;
    if (std::fabs(q) < detail::kExactIntegerBound) {
      const double below = std::floor(q);
      const double tolerance = std::fabs(q) * detail::kEstimateTolerance;
      if (q - below > tolerance && below + 1.0 - q > tolerance) {
        index = static_cast<std::int64_t>(below);
        return true;
      }
    }
  }
  const std::optional<std::int64_t> full = checkedBucketIndex(e, x);
  if (!full) return false;
  index = *full;
  return true;
}

std::optional<std::int64_t> movedBucketIndex(std::int64_t d, std::int64_t k);
// The double nearest to k * 10^e, held to the finite doubles (a bound beyond the largest double
// is that double, which still holds every value of its bucket).
double bucketBoundDouble(std::int64_t k, std::int64_t e);
// The same, saturated at +-kMaxBucketIndexMagnitude (NaN gives 0), for callers that only key
// values (the chart engine); the histograms raise their exponent instead of saturating.
std::int64_t bucketIndex(std::int64_t e, double x);

// The nearest integer to q, ties to even; nullopt outside kMaxBucketIndexMagnitude or for NaN.
std::optional<std::int64_t> checkedNearest(double q);
// ceil(q) (truncate, then add 1 when below q), clamped to [lo, hi]; NaN gives lo.
std::int64_t clampedCeiling(double q, std::int64_t lo, std::int64_t hi);

// The smallest e whose 10^e is no narrower than the spacing of the doubles at magnitude (at the
// subnormals, of the smallest double): finer buckets there would have bounds that read back as
// one double, with values counted in a bucket whose bounds, as doubles, hold them less well than
// its neighbour's. -15 at 1, 0 at 2^52, -323 at the subnormals. Requires: magnitude >= 0, finite.
std::int64_t spacingExponent(double magnitude);
// spacingExponent at the subnormals, the smallest it gives.
inline constexpr std::int64_t kFinestBucketExponent = -323;

// 10^e exactly as a decimal (1 for e = 0).
Decimal decimalBucketWidth(std::int64_t e);

// The bounds of the bucket that holds x: (x, x) for an exact counter; for a bucketed counter
// of exponent e with i = checkedBucketIndex(e, x), (bucketBoundDouble(i, e), bucketBoundDouble(i +
// 1, e)), and (x, x) when there is no such i (an infinity, NaN, a value beyond the grid), so
// that the bounds always contain x. Only the exponent is read.
std::pair<double, double> numericBucketBounds(const HistogramCounter& counter, double x);

}  // namespace lumra::stats
