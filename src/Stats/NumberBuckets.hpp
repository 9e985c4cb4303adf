#pragma once
// The arithmetic of number buckets whose width is a power of ten, 10^e: the power itself (as a
// double and as an exact decimal), scaling a value onto the bucket grid, the index of the bucket
// that holds a value and that bucket's bounds. The statistics histograms and the chart data
// engine bucket with these same routines, so a value lands in the same bucket everywhere.
// Threads: pure functions.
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

// The index i of the bucket of width 10^e that holds x: i * 10^e <= d < (i + 1) * 10^e exactly,
// for d the shortest decimal of x (the text pages and exports write for it), so a bucket's
// decimal bounds hold every value counted in it, at any magnitude (and, read back as doubles,
// lower <= x <= upper). nullopt when |i| would reach kMaxBucketIndexMagnitude, and for NaN and
// the infinities.
std::optional<std::int64_t> checkedBucketIndex(std::int64_t e, double x);
// The index at exponent e + d of bucket k at exponent e: floor(k / 10^d) for d >= 0, k * 10^-d
// for d < 0; nullopt when that passes kMaxBucketIndexMagnitude.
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
