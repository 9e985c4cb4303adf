#include "Stats/Quantile.hpp"

#include <cmath>
#include <limits>

#include "Support/Json/ExactNumber.hpp"

namespace lumra::stats {

namespace {

using support::decimalToRational;

mpq_class fromCount(std::int64_t c) { return mpq_class(mpz_class(std::to_string(c), 10)); }

// L + (j / (k + 1)) * (U - L), the j-th of k values placed evenly strictly inside [L, U].
mpq_class placedValue(const NumberBin& bin, const mpq_class& j) {
  const mpq_class lower = decimalToRational(bin.lower);
  const mpq_class upper = decimalToRational(bin.upper);
  return mpq_class(lower + mpq_class(j / (fromCount(bin.count) + 1)) * (upper - lower));
}

mpq_class betweenBins(const NumberBin& x, const NumberBin& y, const mpq_class& t) {
  const mpq_class last = placedValue(x, fromCount(x.count));
  const mpq_class first = placedValue(y, mpq_class(1));
  return mpq_class(last + t * (first - last));
}

// The exact value rounded once to a double, then as the shortest decimal. A value beyond the
// double range becomes the largest finite double of its sign, since a decimal has no infinity.
Decimal finish(const mpq_class& value) {
  double d = support::rationalToDouble(value);
  if (std::isinf(d)) d = std::copysign(std::numeric_limits<double>::max(), d);
  return Decimal::fromDouble(d);
}

}  // namespace

Decimal valueAtRank(const Decimal& rank, const std::vector<NumberBin>& bins) {
  mpq_class r = decimalToRational(rank);
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const NumberBin& bin = bins[i];
    const mpq_class d = r - fromCount(bin.count);
    if (sgn(d) <= 0) return finish(placedValue(bin, r));
    if (d < 1) {
      if (i + 1 == bins.size()) return bin.upper;
      return finish(betweenBins(bin, bins[i + 1], d));
    }
    r = d;
  }
  return Decimal();
}

Decimal histogramQuantile(const Decimal& p, std::int64_t n, const std::vector<NumberBin>& bins) {
  const mpq_class rank = decimalToRational(p) * (fromCount(n) - 1) + 1;
  // The rank as an exact decimal: p is a decimal and n an integer, so the denominator is a power
  // of ten and the value is c / 10^k with k = -exponent(p).
  const std::int64_t scale = p.exponent() < 0 ? -p.exponent() : 0;
  mpz_class tenToScale;
  mpz_ui_pow_ui(tenToScale.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  const mpq_class scaled = rank * tenToScale;
  const mpz_class coefficient = scaled.get_num();
  const bool negative = sgn(coefficient) < 0;
  const Decimal rankDecimal =
      Decimal::fromParts(negative, mpz_class(abs(coefficient)).get_str(), -scale);
  return valueAtRank(rankDecimal, bins);
}

std::optional<Median> histogramMedian(std::int64_t count, const Buckets& histogram) {
  if (histogram.bins.empty()) return std::nullopt;
  static const Decimal kOneHalf = Decimal::fromParts(false, "5", -1);
  return Median{!histogram.width.isZero() && !histogram.width.negative(),
                histogramQuantile(kOneHalf, count, histogram.bins)};
}

double medianBetweenBins(const Decimal& l1, const Decimal& u1, std::int64_t k1, const Decimal& l2,
                         const Decimal& u2, std::int64_t k2, const Decimal& t) {
  return support::rationalToDouble(betweenBins({l1, u1, k1}, {l2, u2, k2}, decimalToRational(t)));
}

}  // namespace lumra::stats
