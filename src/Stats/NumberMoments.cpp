#include "Stats/NumberMoments.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace lumra::stats {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// Values from here up are summed scaled down; 2^-900 * 2^-80 is still a normal double, so the
// scaling is exact, and 2^63 values of at most the largest double, scaled, stay below it.
constexpr double kLargeValue = 0x1p-900;
constexpr double kLargeScale = 0x1p-80;
constexpr int kLargeShift = 80;
// Powers of two beyond these give 0 or an infinity from any double.
constexpr std::int64_t kWidestShift = 4200;
// The integer sum keeps below 2^126 when it is moved to a finer power of two (one bit to spare
// for the sign), and a value enters it at most this many binary orders above that power, so
// that its term stays below 2^117.
constexpr int kFixedBits = 126;
constexpr std::int64_t kFixedReach = 64;
constexpr std::int64_t kProductReach = 64;
constexpr int kMantissaBits = 52;
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << kMantissaBits) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kMantissaBits;
// The exponent field less this is the binary exponent of the significand's last bit.
constexpr std::int64_t kExponentBias = 1023 + kMantissaBits;
// The exponent fields of kLargeValue and of the infinities and NaN.
constexpr std::int64_t kLargeField = 1023 - 900;
constexpr std::int64_t kInfiniteField = 0x7FF;
// Blocks of values up to this magnitude sum and deviate within range.
constexpr double kBlockMagnitude = 0x1p+1000;
// The least binary exponent whose power of two has a reciprocal among the doubles.
constexpr std::int64_t kNormalScale = -1022;

double held(double x) noexcept { return std::clamp(x, -kLargest, kLargest); }

// x * 2^shift, rounded once: a product with the power itself where it is a normal double (one
// multiplication, where ldexp is a call per value).
double scaled(double x, std::int64_t shift) noexcept {
  if (shift == 0) return x;
  if (shift >= -1022 && shift <= 1023) {
    return x * std::bit_cast<double>(static_cast<std::uint64_t>(shift + 1023) << 52);
  }
  return std::ldexp(x, static_cast<int>(std::clamp(shift, -kWidestShift, kWidestShift)));
}

// The binary exponent of a finite nonzero x, as ilogb gives it.
std::int64_t binaryExponent(double x) noexcept {
  const auto field = static_cast<std::int64_t>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7FF);
  return field != 0 ? field - 1023 : std::ilogb(x);
}

// s + e == a + b exactly (Knuth's two-sum), for finite a and b whose sum does not overflow.
struct TwoSum {
  double s;
  double e;
};
TwoSum twoSum(double a, double b) noexcept {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// (high, low) + x as a sum of two doubles again, high the nearest double to the whole.
void addToPair(double& high, double& low, double x) noexcept {
  const TwoSum sum = twoSum(high, x);
  const TwoSum renormalised = twoSum(sum.s, sum.e + low);
  high = renormalised.s;
  low = renormalised.e;
}

// (ah + al) - (bh + bl) to the nearest double or so; an infinity when it passes the largest.
double pairDifference(double ah, double al, double bh, double bl) noexcept {
  const TwoSum d = twoSum(ah, -bh);
  if (!std::isfinite(d.s)) return d.s;
  return d.s + (d.e + (al - bl));
}

// The bits below the sign of |v|: 0 for 0.
int magnitudeBits(__int128 v) noexcept {
  const auto u = static_cast<unsigned __int128>(v < 0 ? -v : v);
  const auto high = static_cast<std::uint64_t>(u >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(u));
}

}  // namespace

void ExactSum::Partials::add(double x) {
  // Each partial takes what it can of x exactly; what it cannot (lo) stays as a partial of its
  // own, and the rest moves on to the larger partials.
  // Without branches on the data, which a processor could not foresee.
  std::size_t kept = 0;
  for (const double term : terms) {
    const bool termLarger = std::fabs(x) < std::fabs(term);
    const double big = termLarger ? term : x;
    const double little = termLarger ? x : term;
    const double hi = big + little;
    const double lo = little - (hi - big);
    terms[kept] = lo;
    kept += lo != 0 ? 1 : 0;
    x = hi;
  }
  terms.resize(kept + 1);
  terms[kept] = x;
}

double ExactSum::Partials::value() const noexcept {
  if (terms.empty()) return 0;
  // From the largest partial down, until a rounding error shows; then the tie rule of the
  // rounding, as the next partial's sign decides it.
  std::size_t i = terms.size() - 1;
  double hi = terms[i];
  double lo = 0;
  while (i > 0) {
    const double x = hi;
    const double y = terms[--i];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0) break;
  }
  if (i > 0 && ((lo < 0 && terms[i - 1] < 0) || (lo > 0 && terms[i - 1] > 0))) {
    const double y = lo * 2;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

ExactSum ExactSum::figured(double sum, double mean, double count) {
  ExactSum s;
  // A sum held to the largest double stands for more: the mean, taken before the holding, says
  // how much.
  if (std::fabs(sum) == kLargest && std::fabs(mean) * count > kLargest) {
    s.large_.add(mean * kLargeScale * count);
  } else {
    s.add(sum);
  }
  return s;
}

void ExactSum::add(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto field = static_cast<std::int64_t>((bits >> kMantissaBits) & 0x7FF);
  // A finite value of at least 2^-900 (nearly every one) whose binary order lies within reach of
  // the count's goes straight in: an integer addition, without a test that depends on its sign.
  if (field >= kLargeField && field < kInfiniteField && fixed_ != 0) {
    std::uint64_t significand = (bits & kMantissaMask) | kHiddenBit;
    const int zeros = std::countr_zero(significand);
    significand >>= zeros;
    const std::int64_t shift = field - kExponentBias + zeros - fixedExponent_;
    // Within 63 binary orders the term is one 64-by-64-bit product, where a 128-bit shift by a
    // count the processor cannot foresee takes several steps.
    if (shift >= 0 && shift < kProductReach) {
      const auto magnitude = static_cast<__int128>(static_cast<unsigned __int128>(significand) *
                                                   (std::uint64_t{1} << shift));
      const __int128 sign = -static_cast<__int128>(bits >> 63);
      __int128 sum = 0;
      if (!__builtin_add_overflow(fixed_, (magnitude ^ sign) - sign, &sum)) {
        fixed_ = sum;
        return;
      }
    }
  }
  if (std::isnan(x)) {
    nan_ = true;
  } else if (std::isinf(x)) {
    (x > 0 ? positiveInfinity_ : negativeInfinity_) = true;
  } else if (std::fabs(x) >= kLargeValue) {
    addLarge(x);
  } else if (x != 0) {
    small_.add(x);
  }
}

void ExactSum::addLarge(double x) {
  // x is a normal double: its significand with the leading bit, less its trailing zeros, times a
  // power of two.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  std::uint64_t significand = (bits & kMantissaMask) | kHiddenBit;
  auto exponent = static_cast<std::int64_t>((bits >> kMantissaBits) & 0x7FF) - kExponentBias;
  const int zeros = std::countr_zero(significand);
  significand >>= zeros;
  exponent += zeros;
  if (fixed_ == 0) {
    fixedExponent_ = exponent;
  } else if (exponent < fixedExponent_) {
    const std::int64_t finer = fixedExponent_ - exponent;
    if (finer + magnitudeBits(fixed_) > kFixedBits) {
      spill();
    } else {
      fixed_ <<= finer;
    }
    fixedExponent_ = exponent;
  } else if (exponent - fixedExponent_ > kFixedReach) {
    spill();
    fixedExponent_ = exponent;
  }
  __int128 term = static_cast<__int128>(significand) << (exponent - fixedExponent_);
  if (x < 0) term = -term;
  __int128 sum = 0;
  if (__builtin_add_overflow(fixed_, term, &sum)) {
    spill();
    fixedExponent_ = exponent;
    sum = x < 0 ? -static_cast<__int128>(significand) : static_cast<__int128>(significand);
  }
  fixed_ = sum;
}

void ExactSum::spill() {
  // In pieces of 52 bits, each a double exactly; scaled as the rest of the part, which keeps
  // them exact too (the finest bit of a value of at least 2^-900 is 2^-952).
  const bool negative = fixed_ < 0;
  auto magnitude = static_cast<unsigned __int128>(negative ? -fixed_ : fixed_);
  for (std::int64_t shift = fixedExponent_ - kLargeShift; magnitude != 0; shift += kMantissaBits) {
    const auto piece = static_cast<double>(static_cast<std::uint64_t>(
        magnitude & ((static_cast<unsigned __int128>(1) << kMantissaBits) - 1)));
    if (piece != 0) large_.add(scaled(negative ? -piece : piece, shift));
    magnitude >>= kMantissaBits;
  }
  fixed_ = 0;
}

ExactSum ExactSum::spilled() const {
  ExactSum copy = *this;
  copy.spill();
  return copy;
}

void ExactSum::merge(const ExactSum& other) {
  if (other.fixed_ != 0) return merge(other.spilled());
  for (const double term : other.large_.terms) large_.add(term);
  for (const double term : other.small_.terms) small_.add(term);
  nan_ = nan_ || other.nan_;
  positiveInfinity_ = positiveInfinity_ || other.positiveInfinity_;
  negativeInfinity_ = negativeInfinity_ || other.negativeInfinity_;
}

double ExactSum::unheld() const noexcept {
  if (nan_ || (positiveInfinity_ && negativeInfinity_)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (positiveInfinity_) return std::numeric_limits<double>::infinity();
  if (negativeInfinity_) return -std::numeric_limits<double>::infinity();
  return std::ldexp(large_.value(), kLargeShift) + small_.value();
}

double ExactSum::value() const {
  if (fixed_ != 0) return spilled().value();
  const double sum = unheld();
  if (nan_ || positiveInfinity_ || negativeInfinity_) return sum;
  return held(sum);
}

double ExactSum::quotient(double n) const {
  if (fixed_ != 0) return spilled().quotient(n);
  const double sum = unheld();
  if (std::isfinite(sum) || nan_ || positiveInfinity_ || negativeInfinity_) return sum / n;
  return std::ldexp(large_.value() / n, kLargeShift) + small_.value() / n;
}

NumberMoments NumberMoments::fromFigures(std::int64_t count, double sum, double sumOfSquares,
                                         double mean, double variance) {
  NumberMoments m;
  m.count_ = count;
  m.sumOfSquares_ = sumOfSquares;
  if (count <= 0) return m;
  m.spreadCount_ = count;
  const double n = static_cast<double>(count);
  m.sum_ = ExactSum::figured(sum, mean, n);
  m.meanHigh_ = std::isfinite(mean) ? mean : m.sum_.quotient(n);
  if (std::isnan(variance) || !std::isfinite(m.meanHigh_)) {
    m.spread_ = Spread::Undefined;
  } else if (variance >= kLargest) {
    m.spread_ = Spread::Beyond;
  } else if (variance > 0) {
    m.scale_ = std::ilogb(variance) / 2;
    m.scaledVariance_ = scaled(variance, -2 * m.scale_);
  }
  return m;
}

void NumberMoments::add(double x) {
  sum_.add(x);
  sumOfSquares_ += x * x;
  ++count_;
  if (spread_ != Spread::Figured) return;
  if (!std::isfinite(x)) {
    spread_ = Spread::Undefined;
    blockCount_ = 0;
    return;
  }
  block_[static_cast<std::size_t>(blockCount_)] = x;
  if (++blockCount_ == kBlockValues) foldBlock();
}

void NumberMoments::addToSpread(double x) noexcept {
  // mergeSpread(1, x, 0, 0, 0) with what one value's mean and spread make of its steps.
  const std::int64_t before = spreadCount_;
  ++spreadCount_;
  if (spread_ != Spread::Figured) return;
  if (before == 0) {
    meanHigh_ = x;
    meanLow_ = 0;
    scaledVariance_ = 0;
    scale_ = 0;
    return;
  }
  const double d = pairDifference(x, 0, meanHigh_, meanLow_);
  if (!std::isfinite(d)) {
    spread_ = Spread::Beyond;
    return;
  }
  const double n = static_cast<double>(spreadCount_);
  const double ownShare = static_cast<double>(before) / n;
  const double otherShare = 1 / n;
  std::int64_t newScale = scaledVariance_ != 0 ? scale_ : std::numeric_limits<std::int64_t>::min();
  if (d != 0) newScale = std::max(newScale, binaryExponent(d));
  if (newScale == std::numeric_limits<std::int64_t>::min()) newScale = 0;
  const double ds = scaled(d, -newScale);
  double merged = ds * ds * ownShare * otherShare;
  if (scaledVariance_ != 0) merged += scaled(scaledVariance_, 2 * (scale_ - newScale)) * ownShare;
  scaledVariance_ = merged;
  scale_ = newScale;
  addToPair(meanHigh_, meanLow_, d * otherShare);
}

void NumberMoments::foldBlock() noexcept {
  const auto values = std::span(block_).first(static_cast<std::size_t>(blockCount_));
  blockCount_ = 0;
  if (values.empty() || spread_ != Spread::Figured) return;
  const auto count = static_cast<std::int64_t>(values.size());
  // The block's extremes, and its sum kept as two doubles for a centre within a rounding or so
  // of its mean.
  double lowest = values.front();
  double highest = values.front();
  double high = 0;
  double low = 0;
  for (const double x : values) {
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
    const TwoSum sum = twoSum(high, x);
    high = sum.s;
    low += sum.e;
  }
  // Equal values spread nowhere, whatever the roundings of their mean would make of them.
  if (lowest == highest) return mergeSpread(count, lowest, 0, 0, 0);
  // Values this large could overflow the block's sum or deviations: each joins on its own, as
  // the merge's steps bound them.
  if (std::max(-lowest, highest) > kBlockMagnitude) {
    for (const double x : values) addToSpread(x);
    return;
  }
  const auto n = static_cast<double>(count);
  const double centre = (high + low) / n;
  // The deviations from the centre, exact where a value lies within a factor of two of it, and
  // scaled by a power of two at least that of the widest, so that their squares neither overflow
  // nor fall below the normal doubles. The centre's own error drops out as the corrected
  // two-pass figure takes it: n times the squares' sum less the square of the deviations' sum,
  // over n^2, which rounds once where the deviations and their squares are exact.
  const std::int64_t scale = binaryExponent(std::max(highest - centre, centre - lowest));
  // Deviations below the normal doubles have a scale no double can undo: each joins on its own.
  if (scale < kNormalScale) {
    for (const double x : values) addToSpread(x);
    return;
  }
  const double unit = scaled(1.0, -scale);
  double squares = 0;
  double deviations = 0;
  for (const double x : values) {
    const double ds = (x - centre) * unit;
    squares += ds * ds;
    deviations += ds;
  }
  const double spread = std::max((n * squares - deviations * deviations) / (n * n), 0.0);
  const TwoSum mean = twoSum(centre, scaled(deviations / n, scale));
  mergeSpread(count, mean.s, mean.e, spread, scale);
}

NumberMoments NumberMoments::folded() const {
  NumberMoments copy = *this;
  copy.foldBlock();
  return copy;
}

void NumberMoments::merge(const NumberMoments& other) {
  if (other.count_ == 0) return;
  if (other.blockCount_ > 0) return merge(other.folded());
  foldBlock();
  sum_.merge(other.sum_);
  sumOfSquares_ += other.sumOfSquares_;
  count_ += other.count_;
  if (other.spread_ == Spread::Undefined || spread_ == Spread::Undefined) {
    spread_ = Spread::Undefined;
  } else if (other.spread_ == Spread::Beyond) {
    spread_ = Spread::Beyond;
  }
  mergeSpread(other.spreadCount_, other.meanHigh_, other.meanLow_, other.scaledVariance_,
              other.scale_);
}

void NumberMoments::mergeSpread(std::int64_t count, double meanHigh, double meanLow,
                                double scaledVariance, std::int64_t scale) noexcept {
  const std::int64_t before = spreadCount_;
  spreadCount_ += count;
  if (spread_ != Spread::Figured) return;
  if (before == 0) {
    meanHigh_ = meanHigh;
    meanLow_ = meanLow;
    scaledVariance_ = scaledVariance;
    scale_ = scale;
    return;
  }
  // A deviation d past the largest double puts the variance past it for good: it is at least
  // d^2 * n1 * n2 / n^2 >= d^2 / n, and later values shrink it at most by the factor the count
  // grows by, so it stays above d^2 / 2^63, far beyond the largest double.
  const double d = pairDifference(meanHigh, meanLow, meanHigh_, meanLow_);
  if (!std::isfinite(d)) {
    spread_ = Spread::Beyond;
    return;
  }
  const double n = static_cast<double>(spreadCount_);
  const double ownShare = static_cast<double>(before) / n;
  const double otherShare = static_cast<double>(count) / n;
  // The scale of the largest figure met (a zero variance has none), 0 while all are zero.
  std::int64_t newScale = std::numeric_limits<std::int64_t>::min();
  if (scaledVariance_ != 0) newScale = scale_;
  if (scaledVariance != 0) newScale = std::max(newScale, scale);
  if (d != 0) newScale = std::max(newScale, binaryExponent(d));
  if (newScale == std::numeric_limits<std::int64_t>::min()) newScale = 0;
  const double ds = scaled(d, -newScale);
  // Chan's merge of the two variances: each weighted by its share, plus the spread of the means.
  double merged = ds * ds * ownShare * otherShare;
  if (scaledVariance_ != 0) merged += scaled(scaledVariance_, 2 * (scale_ - newScale)) * ownShare;
  if (scaledVariance != 0) merged += scaled(scaledVariance, 2 * (scale - newScale)) * otherShare;
  scaledVariance_ = merged;
  scale_ = newScale;
  addToPair(meanHigh_, meanLow_, d * otherShare);
}

double NumberMoments::mean() const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
  return sum_.quotient(static_cast<double>(count_));
}

double NumberMoments::variance() const {
  if (blockCount_ > 0) return folded().variance();
  if (count_ == 0 || spread_ == Spread::Undefined) return std::numeric_limits<double>::quiet_NaN();
  if (spread_ == Spread::Beyond) return kLargest;
  return std::min(scaled(scaledVariance_, 2 * scale_), kLargest);
}

bool operator==(const NumberMoments& a, const NumberMoments& b) {
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.count() == b.count() && same(a.sum(), b.sum()) &&
         same(a.sumOfSquares(), b.sumOfSquares()) && same(a.mean(), b.mean()) &&
         same(a.variance(), b.variance());
}

}  // namespace lumra::stats
