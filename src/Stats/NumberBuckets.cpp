#include "Stats/NumberBuckets.hpp"

#include <gmpxx.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace lumra::stats {

namespace {

// Powers of ten from powerDouble, kept once: the same bits as squaring again for every value.
constexpr std::int64_t kCachedPowers = 400;

const std::array<double, kCachedPowers>& cachedPowersOfTen() {
  static const std::array<double, kCachedPowers> table = [] {
    std::array<double, kCachedPowers> t{};
    t[0] = 1.0;
    for (std::int64_t k = 1; k < kCachedPowers; ++k)
      t[static_cast<std::size_t>(k)] = powerDouble(10.0, k);
    return t;
  }();
  return table;
}

double powerOfTen(std::int64_t k) {
  if (k < kCachedPowers) return cachedPowersOfTen()[static_cast<std::size_t>(k)];
  return powerDouble(10.0, k);
}

template <class Value, class Multiply>
Value repeatedSquaring(Value x, std::int64_t n, Multiply multiply) {
  while (n % 2 == 0) {
    x = multiply(x, x);
    n /= 2;
  }
  if (n == 1) return x;
  Value z = x;
  x = multiply(x, x);
  n = (n - 1) / 2;
  for (;;) {
    while (n % 2 == 0) {
      x = multiply(x, x);
      n /= 2;
    }
    if (n == 1) return multiply(x, z);
    z = multiply(x, z);
    x = multiply(x, x);
    n = (n - 1) / 2;
  }
}

Decimal multiplyDecimals(const Decimal& a, const Decimal& b) {
  const mpz_class product =
      mpz_class(std::string(a.coefficient()), 10) * mpz_class(std::string(b.coefficient()), 10);
  return Decimal::fromParts(a.negative() != b.negative(), product.get_str(),
                            a.exponent() + b.exponent());
}

}  // namespace

double powerDouble(double x, std::int64_t n) {
  if (n < 0) throw StatsError("Negative exponent");
  if (n == 0) return 1.0;
  return repeatedSquaring(x, n, [](double a, double b) { return a * b; });
}

Decimal powerDecimal(const Decimal& x, std::int64_t n) {
  return repeatedSquaring(x, n, multiplyDecimals);
}

double scaleByPowerOfTen(std::int64_t k, double x) {
  if (k > 0) return x / powerOfTen(k);
  if (k == 0) return x;
  if (k == std::numeric_limits<std::int64_t>::min()) throw StatsError("Negative exponent");
  return x * powerOfTen(-k);
}

std::optional<std::int64_t> checkedBucketIndex(std::int64_t e, double x) {
  const double q = scaleByPowerOfTen(e, x);
  if (!(std::fabs(q) < kMaxBucketIndexMagnitude)) return std::nullopt;
  auto truncated = static_cast<std::int64_t>(q);
  if (static_cast<double>(truncated) > q) --truncated;
  return truncated;
}

std::int64_t bucketIndex(std::int64_t e, double x) {
  if (const auto index = checkedBucketIndex(e, x)) return *index;
  const double q = scaleByPowerOfTen(e, x);
  if (std::isnan(q)) return 0;
  const auto edge = static_cast<std::int64_t>(kMaxBucketIndexMagnitude);
  return q < 0 ? -edge : edge;
}

std::optional<std::int64_t> checkedNearest(double q) {
  if (!(std::fabs(q) < kMaxBucketIndexMagnitude)) return std::nullopt;
  return static_cast<std::int64_t>(std::nearbyint(q));
}

std::int64_t clampedCeiling(double q, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(q) || q <= static_cast<double>(lo)) return lo;
  if (q >= static_cast<double>(hi)) return hi;
  auto truncated = static_cast<std::int64_t>(q);
  if (static_cast<double>(truncated) < q) ++truncated;
  return truncated;
}

Decimal decimalBucketWidth(std::int64_t e) { return Decimal::fromParts(false, "1", e); }

std::pair<double, double> numericBucketBounds(const HistogramCounter& counter, double x) {
  if (std::holds_alternative<ExactCounter>(counter)) return {x, x};
  const std::int64_t e = std::get<BucketCounter>(counter).exponent;
  // Off the grid (an infinity, NaN, or a finite value beyond the saturated indexes) a bucket's
  // bounds would be those of the edge index, which no such row holds: it is a bucket of its own.
  const std::optional<std::int64_t> index = checkedBucketIndex(e, x);
  if (!index) return {x, x};
  const std::int64_t i = *index;
  return {scaleByPowerOfTen(-e, static_cast<double>(i)),
          scaleByPowerOfTen(-e, static_cast<double>(i + 1))};
}

}  // namespace lumra::stats
