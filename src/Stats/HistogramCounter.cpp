#include "Stats/HistogramCounter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Stats/NumberBuckets.hpp"
#include "Support/NumberLiteral.hpp"

namespace lumra::stats {

namespace {

// Exponents far outside what doubles need; a width chosen from the data is clamped to them.
constexpr std::int64_t kMinChosenExponent = -1100;
constexpr std::int64_t kMaxChosenExponent = 400;

BucketCounter& bucketed(HistogramCounter& counter, const char* misuse) {
  if (auto* b = std::get_if<BucketCounter>(&counter)) return *b;
  throw StatsError(misuse);
}

void addToBucket(BucketCounter& b, std::int64_t k, std::int64_t c) {
  auto [it, inserted] = b.counts.try_emplace(k, c);
  if (!inserted) {
    it->second += c;
    return;
  }
  if (b.bucketCount == 0 || k < b.lowest) b.lowest = k;
  ++b.bucketCount;
}

// log10((high - low) / n) as ln over ln(10.0); where high - low passes the largest double (two
// values of opposite signs near it), from the halves instead, and where the quotient falls below
// the normal doubles (two subnormal values), whose digits it loses down to 0, from the difference
// and n apart.
double decimalLog(double difference, double high, double low, std::int64_t n) {
  const double count = static_cast<double>(n);
  if (!std::isfinite(difference)) {
    return (std::log((high / 2 - low / 2) / count) + std::log(2.0)) / std::log(10.0);
  }
  const double quotient = difference / count;
  if (quotient < std::numeric_limits<double>::min()) {
    return (std::log(difference) - std::log(count)) / std::log(10.0);
  }
  return std::log(quotient) / std::log(10.0);
}

// The first exponent from e up at which both -magnitude and +magnitude get an index, and whose
// width is no narrower than the spacing of the doubles at magnitude (spacingExponent).
std::int64_t exponentThatFits(std::int64_t e, double magnitude) {
  e = std::max(e, spacingExponent(magnitude));
  while (!checkedBucketIndex(e, magnitude) || !checkedBucketIndex(e, -magnitude)) ++e;
  return e;
}

// Whether the bucket k of exponent e, which holds x, is no narrower than the spacing of the
// doubles at x. Within 2^52 buckets of zero it is, as long as 10^e is no narrower than the
// subnormals' spacing (a normal x is then below 2^52 * 10^e, so its spacing, 2^-52 of its binary
// magnitude, is below 10^e): only larger indexes cost a look at x's own spacing.
bool wideEnoughAt(std::int64_t e, std::int64_t k, double x) {
  constexpr std::int64_t kPlainIndexes = std::int64_t{1} << 52;
  return (k < kPlainIndexes && k > -kPlainIndexes && e >= kFinestBucketExponent) ||
         spacingExponent(std::fabs(x)) <= e;
}

double largestMagnitude(const ValueCounts& counts) {
  double m = 0;
  for (const auto& [v, c] : counts) m = std::max(m, std::fabs(v));
  return m;
}

// counts in buckets at the first exponent from e up at which every value gets an index.
BucketCounter bucketValues(std::int64_t e, const ValueCounts& counts) {
  BucketCounter b;
  b.exponent = exponentThatFits(e, largestMagnitude(counts));
  b.counts.reserve(counts.size());
  for (const auto& [v, c] : counts) addToBucket(b, *checkedBucketIndex(b.exponent, v), c);
  return b;
}

// The largest key of b's counts (b.lowest when it has none), as b.lowest is the smallest.
std::int64_t highestIndex(const BucketCounter& b) {
  std::int64_t hi = b.lowest;
  for (const auto& [k, c] : b.counts) hi = std::max(hi, k);
  return hi;
}

// The exponent of at most n buckets over the range low..high: ceil(log10((high - low) / n)).
std::int64_t exponentForRange(double low, double high, std::int64_t n) {
  return clampedCeiling(decimalLog(high - low, high, low, n), kMinChosenExponent,
                        kMaxChosenExponent);
}

// b widened tenfold while its lowest and highest bucket lie more than n apart, then with a bucket
// at every index between them: at most n buckets, whatever exponent b came with. An exponent
// chosen too narrow (by rounding, or at the edges of the doubles) costs a few passes over at most
// n + 1 buckets, never a bucket for every index of a span it did not foresee.
BucketCounter contiguousWithin(std::int64_t n, BucketCounter b) {
  for (;;) {
    const std::int64_t lo = b.lowest;
    const std::int64_t hi = highestIndex(b);
    if (hi - lo < n) return std::get<BucketCounter>(fillBucketRange(std::move(b), lo, hi));
    b = std::get<BucketCounter>(reBucket(b.exponent + 1, std::move(b)));
  }
}

Decimal bucketBound(std::int64_t k, std::int64_t e) {
  const auto magnitude = k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
  return Decimal::fromParts(k < 0, std::to_string(magnitude), e);
}

double storedBound(const Decimal& bound) {
  const double x = bound.toDouble();
  if (!std::isfinite(x)) throw StatsError("histogram bound out of range: " + bound.toText());
  return x == 0.0 ? 0.0 : x;
}

// The exponent of a stored width: exact for the powers of ten the counters choose (whose bounds
// may pass the largest double), otherwise nearest(ln(w) / ln(10.0)).
std::optional<std::int64_t> widthExponent(const Decimal& width) {
  if (width.negative() || width.isZero()) return std::nullopt;
  if (width.coefficient() == "1") {
    const std::int64_t e = width.exponent();
    if (e < kMinChosenExponent || e > kMaxChosenExponent) return std::nullopt;
    return e;
  }
  const double w = width.toDouble();
  if (!std::isfinite(w) || w == 0.0) return std::nullopt;
  return checkedNearest(std::log(w) / std::log(10.0));
}

// The key of a stored lower bound at exponent e: exact where the bound is a multiple of 10^e (as
// the counters write them), otherwise the nearest integer of bound / 10^e.
std::optional<std::int64_t> boundKey(const Decimal& bound, std::int64_t e) {
  const std::int64_t shift = bound.exponent() - e;
  if (shift >= 0) {
    const auto limit = static_cast<__int128>(kMaxBucketIndexMagnitude) - 1;
    const std::optional<__int128> key =
        support::floorOfScaledDigits(bound.negative(), bound.coefficient(), shift, limit);
    if (!key || *key < -limit) return std::nullopt;
    return static_cast<std::int64_t>(*key);
  }
  return checkedNearest(scaleByPowerOfTen(e, storedBound(bound)));
}

}  // namespace

HistogramCounter insertValue(HistogramCounter counter, double x, std::int64_t c) {
  if (!std::isfinite(x)) return counter;
  if (x == 0.0) x = 0.0;  // -0.0 and +0.0 are one value
  if (auto* exact = std::get_if<ExactCounter>(&counter)) {
    auto [it, inserted] = exact->counts.try_emplace(x, c);
    if (inserted) {
      ++exact->distinct;
    } else {
      it->second += c;
    }
    return counter;
  }
  auto& b = std::get<BucketCounter>(counter);
  auto index = checkedBucketIndex(b.exponent, x);
  if (!index || !wideEnoughAt(b.exponent, *index, x)) {
    const std::int64_t wider = exponentThatFits(b.exponent + 1, std::fabs(x));
    counter = reBucket(wider, std::move(counter));
    index = checkedBucketIndex(std::get<BucketCounter>(counter).exponent, x);
  }
  addToBucket(std::get<BucketCounter>(counter), *index, c);
  return counter;
}

HistogramCounter endpointInsert(HistogramCounter counter, std::int64_t k, std::int64_t c) {
  addToBucket(bucketed(counter, "don't call endpoint insert with exact values"), k, c);
  return counter;
}

HistogramCounter firstRebucket(HistogramCounter counter) {
  auto* exact = std::get_if<ExactCounter>(&counter);
  if (!exact) throw StatsError("don't apply firstRebucket to bucketed values");
  if (exact->counts.empty()) return BucketCounter{};
  std::vector<double> values;
  values.reserve(exact->counts.size());
  for (const auto& [v, c] : exact->counts) values.push_back(v);
  std::sort(values.begin(), values.end());
  std::int64_t e = 1;
  if (values.size() > 1) {
    double gap = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < values.size(); ++i) gap = std::min(gap, values[i] - values[i - 1]);
    e = clampedCeiling(decimalLog(gap, values.back(), values.front(), 1), kMinChosenExponent,
                       kMaxChosenExponent);
  }
  return bucketValues(e, exact->counts);
}

HistogramCounter reBucket(std::int64_t newExponent, HistogramCounter counter) {
  const BucketCounter& old = bucketed(counter, "don't apply reBucket to exact values");
  const std::int64_t d = newExponent - old.exponent;
  const auto moved = [&](std::int64_t k) {
    const auto index = movedBucketIndex(d, k);
    if (!index)
      throw StatsError("bucket index out of range at exponent " + std::to_string(newExponent));
    return *index;
  };
  BucketCounter b;
  b.exponent = newExponent;
  b.lowest = moved(old.lowest);
  b.counts.reserve(old.counts.size());
  for (const auto& [k, c] : old.counts) addToBucket(b, moved(k), c);
  return b;
}

HistogramCounter rebucketToLimit(std::int64_t n, HistogramCounter counter) {
  n = std::max<std::int64_t>(n, 2);
  for (;;) {
    if (const auto* exact = std::get_if<ExactCounter>(&counter)) {
      if (exact->distinct <= n) return counter;
      counter = firstRebucket(std::move(counter));
      continue;
    }
    const auto& b = std::get<BucketCounter>(counter);
    if (b.bucketCount <= n) return counter;
    const std::int64_t wider = b.exponent + 1;
    counter = reBucket(wider, std::move(counter));
  }
}

HistogramCounter fillBucketRange(HistogramCounter counter, std::int64_t lo, std::int64_t hi) {
  BucketCounter& b = bucketed(counter, "don't call endpoint insert with exact values");
  for (std::int64_t i = lo; i <= hi; ++i) addToBucket(b, i, 0);
  return counter;
}

HistogramCounter fitBuckets(std::int64_t n, HistogramCounter counter) {
  n = std::max<std::int64_t>(n, 2);
  if (const auto* exact = std::get_if<ExactCounter>(&counter)) {
    if (exact->counts.size() < 2) return firstRebucket(std::move(counter));
    // The values are still there: the width comes from their own range, so that their bucketing
    // does not hang on how the rounding of their closest gap chose a first width.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const auto& [v, c] : exact->counts) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
    return contiguousWithin(n, bucketValues(exponentForRange(low, high, n), exact->counts));
  }
  const auto& b = std::get<BucketCounter>(counter);
  if (b.counts.size() < 2) return counter;
  const std::int64_t hi = highestIndex(b);
  const double low = bucketBoundDouble(b.lowest, b.exponent);
  const double high = bucketBoundDouble(hi, b.exponent);
  // A bucket cannot be split (its values are gone), nor be narrower than the spacing of the
  // doubles it spans.
  const double outermost =
      std::max(std::fabs(low), std::fabs(bucketBoundDouble(hi + 1, b.exponent)));
  const std::int64_t t =
      std::max({exponentForRange(low, high, n), b.exponent, spacingExponent(outermost)});
  return contiguousWithin(n, std::get<BucketCounter>(reBucket(t, std::move(counter))));
}

Buckets bucketsFromCounter(const HistogramCounter& counter) {
  Buckets out;
  if (const auto* exact = std::get_if<ExactCounter>(&counter)) {
    std::vector<std::pair<double, std::int64_t>> entries(exact->counts.begin(),
                                                         exact->counts.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out.bins.reserve(entries.size());
    for (const auto& [v, c] : entries) {
      const Decimal d = Decimal::fromDouble(v);
      out.bins.push_back({d, d, c});
    }
    return out;
  }
  const auto& b = std::get<BucketCounter>(counter);
  out.width = decimalBucketWidth(b.exponent);
  std::vector<std::pair<std::int64_t, std::int64_t>> entries(b.counts.begin(), b.counts.end());
  std::sort(entries.begin(), entries.end());
  out.bins.reserve(entries.size());
  for (const auto& [k, c] : entries) {
    out.bins.push_back({bucketBound(k, b.exponent), bucketBound(k + 1, b.exponent), c});
  }
  return out;
}

HistogramCounter bucketsFieldsToCounter(const Decimal& width, const std::vector<NumberBin>& bins) {
  if (width.isZero()) {
    ExactCounter exact;
    exact.counts.reserve(bins.size());
    for (const auto& bin : bins) exact.counts.insert_or_assign(storedBound(bin.lower), bin.count);
    exact.distinct = static_cast<std::int64_t>(exact.counts.size());
    return exact;
  }
  const std::optional<std::int64_t> e = widthExponent(width);
  if (!e) throw StatsError("histogram width out of range: " + width.toText());
  BucketCounter b;
  b.exponent = *e;
  b.counts.reserve(bins.size());
  for (const auto& bin : bins) {
    const auto k = boundKey(bin.lower, *e);
    if (!k) throw StatsError("histogram bound out of range: " + bin.lower.toText());
    b.counts.insert_or_assign(*k, bin.count);
  }
  b.bucketCount = static_cast<std::int64_t>(b.counts.size());
  if (!b.counts.empty()) {
    b.lowest = b.counts.begin()->first;
    for (const auto& [k, c] : b.counts) b.lowest = std::min(b.lowest, k);
  }
  return b;
}

HistogramCounter bucketsToCounter(const Buckets& buckets) {
  return bucketsFieldsToCounter(buckets.width, buckets.bins);
}

Buckets fitStoredBuckets(std::int64_t n, const Buckets& buckets) {
  return bucketsFromCounter(fitBuckets(n, bucketsToCounter(buckets)));
}

}  // namespace lumra::stats
