#include "Stats/NumberBuckets.hpp"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "Support/Json/ExactNumber.hpp"
#include "Support/NumberLiteral.hpp"

namespace lumra::stats {

namespace {

// Powers of ten from powerDouble, kept once: the same bits as squaring again for every value.
constexpr std::int64_t kCachedPowers = 400;

// The powers of ten an int64 holds; those a double holds exactly (detail::kDoublePowersOfTen)
// run past them.
constexpr std::int64_t kExactPowers = 19;
constexpr auto kPowersOfTen = [] {
  std::array<std::int64_t, kExactPowers> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();
using detail::kDoublePowersOfTen;
using detail::kEstimateTolerance;
using detail::kExactDoublePowers;
using detail::kExactIntegerBound;
constexpr auto kLargestBucketIndex = static_cast<std::int64_t>(kMaxBucketIndexMagnitude) - 1;

std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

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
  // A power a double holds exactly comes out the same however it is multiplied up, so the table
  // built by multiplying by ten gives powerDouble's bits: read from it without the cache's guard,
  // for the bucket of every value.
  if (k > 0 && k < kExactDoublePowers) return x / kDoublePowersOfTen[static_cast<std::size_t>(k)];
  if (k < 0 && k > -kExactDoublePowers) return x * kDoublePowersOfTen[static_cast<std::size_t>(-k)];
  if (k > 0) return x / powerOfTen(k);
  if (k == 0) return x;
  if (k == std::numeric_limits<std::int64_t>::min()) throw StatsError("Negative exponent");
  return x * powerOfTen(-k);
}

std::optional<std::int64_t> checkedBucketIndex(std::int64_t e, double x) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x == 0.0) return 0;
  // An integer below 2^53 is its own shortest decimal: floored by exact integer division.
  if (e >= 0 && std::fabs(x) < kExactIntegerBound && std::trunc(x) == x) {
    return movedBucketIndex(e, static_cast<std::int64_t>(x));
  }
  // The estimate: its relative error (the power, exact or by repeated squaring, one rounding, the
  // shortest decimal beside the double) stays far below kEstimateTolerance, so an estimate that
  // far from an integer floors to the exact index.
  const double q = scaleByPowerOfTen(e, x);
  if (std::fabs(q) < kExactIntegerBound) {
    const double below = std::floor(q);
    const double tolerance = std::fabs(q) * kEstimateTolerance;
    if (q - below > tolerance && below + 1.0 - q > tolerance) {
      return static_cast<std::int64_t>(below);
    }
  }
  const support::ShortestDigits digits = support::shortestDigits(std::fabs(x));
  const std::optional<__int128> index = support::floorOfScaledDigits(
      x < 0, digits.digits, digits.exponent - e, kLargestBucketIndex + 1);
  if (!index || *index > kLargestBucketIndex || *index < -kLargestBucketIndex) return std::nullopt;
  return static_cast<std::int64_t>(*index);
}

std::optional<std::int64_t> movedBucketIndex(std::int64_t d, std::int64_t k) {
  if (d >= 0) {
    if (d >= kExactPowers) return k < 0 ? -1 : 0;
    return floorDivide(k, kPowersOfTen[static_cast<std::size_t>(d)]);
  }
  if (k == 0) return 0;
  if (d <= -kExactPowers) return std::nullopt;
  const std::int64_t scale = kPowersOfTen[static_cast<std::size_t>(-d)];
  if (k > kLargestBucketIndex / scale || k < -kLargestBucketIndex / scale) return std::nullopt;
  return k * scale;
}

double bucketBoundDouble(std::int64_t k, std::int64_t e) {
  double bound = 0.0;
  // Both factors exact: one correctly rounded operation.
  if (std::fabs(static_cast<double>(k)) < kExactIntegerBound && e > -kExactDoublePowers &&
      e < kExactDoublePowers) {
    const double power = kDoublePowersOfTen[static_cast<std::size_t>(std::abs(e))];
    bound = e >= 0 ? static_cast<double>(k) * power : static_cast<double>(k) / power;
  } else {
    const auto magnitude =
        k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
    bound = Decimal::fromParts(k < 0, std::to_string(magnitude), e).toDouble();
  }
  const double largest = std::numeric_limits<double>::max();
  return std::clamp(bound, -largest, largest);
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

std::int64_t spacingExponent(double magnitude) {
  // The spacing is 2^p, p = q - 52 for q the binary exponent of the magnitude (of the smallest
  // normal double below it), and 10^e >= 2^p from e = ceil(p * log10(2)); no power of two but
  // 2^0 is a power of ten, so the product is an integer only at p = 0, where it is exact.
  constexpr int kSubnormalBinaryExponent = std::numeric_limits<double>::min_exponent - 1;
  const int q = magnitude >= std::numeric_limits<double>::min() ? std::ilogb(magnitude)
                                                                : kSubnormalBinaryExponent;
  const int p = q - (std::numeric_limits<double>::digits - 1);
  return static_cast<std::int64_t>(std::ceil(p * std::log10(2.0)));
}

Decimal decimalBucketWidth(std::int64_t e) { return Decimal::fromParts(false, "1", e); }

std::pair<double, double> numericBucketBounds(const HistogramCounter& counter, double x) {
  if (std::holds_alternative<ExactCounter>(counter)) return {x, x};
  const std::int64_t e = std::get<BucketCounter>(counter).exponent;
  // Off the grid (an infinity, NaN, or a finite value beyond the saturated indexes) a bucket's
  // bounds would be those of the edge index, which no such row holds: it is a bucket of its own.
  const std::optional<std::int64_t> index = checkedBucketIndex(e, x);
  if (!index) return {x, x};
  return {bucketBoundDouble(*index, e), bucketBoundDouble(*index + 1, e)};
}

}  // namespace lumra::stats
