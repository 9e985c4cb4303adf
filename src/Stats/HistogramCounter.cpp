#include "Stats/HistogramCounter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Stats/NumberBuckets.hpp"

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

// The first exponent from e up at which both -magnitude and +magnitude get an index.
std::int64_t exponentThatFits(std::int64_t e, double magnitude) {
  while (!checkedBucketIndex(e, magnitude) || !checkedBucketIndex(e, -magnitude)) ++e;
  return e;
}

double largestMagnitude(const ValueCounts& counts) {
  double m = 0;
  for (const auto& [v, c] : counts) m = std::max(m, std::fabs(v));
  return m;
}

// Whether every bucket of b keeps an index when moved to exponent t.
bool bucketsFitAt(const BucketCounter& b, std::int64_t t) {
  const std::int64_t d = t - b.exponent;
  for (const auto& [k, c] : b.counts) {
    if (!checkedBucketIndex(d, static_cast<double>(k))) return false;
  }
  return true;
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
  if (!index) {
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
    e = clampedCeiling(std::log(gap) / std::log(10.0), kMinChosenExponent, kMaxChosenExponent);
  }
  e = exponentThatFits(e, largestMagnitude(exact->counts));
  BucketCounter b;
  b.exponent = e;
  b.lowest = *checkedBucketIndex(e, values.front());
  b.counts.reserve(values.size());
  for (const auto& [v, c] : exact->counts) addToBucket(b, *checkedBucketIndex(e, v), c);
  return b;
}

HistogramCounter reBucket(std::int64_t newExponent, HistogramCounter counter) {
  const BucketCounter& old = bucketed(counter, "don't apply reBucket to exact values");
  const std::int64_t d = newExponent - old.exponent;
  const auto moved = [&](std::int64_t k) {
    const auto index = checkedBucketIndex(d, static_cast<double>(k));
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
    if (exact->counts.empty()) return BucketCounter{};
    counter = firstRebucket(std::move(counter));
  }
  const auto& b = std::get<BucketCounter>(counter);
  if (b.counts.empty()) return counter;
  std::int64_t t = b.exponent;
  if (b.counts.size() > 1) {
    double lowEdge = std::numeric_limits<double>::infinity();
    double highEdge = -std::numeric_limits<double>::infinity();
    for (const auto& [k, c] : b.counts) {
      const double edge = scaleByPowerOfTen(-b.exponent, static_cast<double>(k));
      lowEdge = std::min(lowEdge, edge);
      highEdge = std::max(highEdge, edge);
    }
    const double q = std::log((highEdge - lowEdge) / static_cast<double>(n)) / std::log(10.0);
    t = clampedCeiling(q, kMinChosenExponent, kMaxChosenExponent);
    while (!bucketsFitAt(b, t)) ++t;
  }
  HistogramCounter existing = reBucket(t, std::move(counter));
  const auto& spread = std::get<BucketCounter>(existing);
  std::int64_t hi = spread.lowest;
  for (const auto& [k, c] : spread.counts) hi = std::max(hi, k);
  const std::int64_t lo = spread.lowest;
  return rebucketToLimit(n, fillBucketRange(std::move(existing), lo, hi));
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
  const double w = width.toDouble();
  if (width.negative() || !std::isfinite(w) || w == 0.0) {
    throw StatsError("histogram width out of range: " + width.toText());
  }
  const auto e = checkedNearest(std::log(w) / std::log(10.0));
  if (!e) throw StatsError("histogram width out of range: " + width.toText());
  BucketCounter b;
  b.exponent = *e;
  b.counts.reserve(bins.size());
  for (const auto& bin : bins) {
    const auto k = checkedNearest(scaleByPowerOfTen(*e, storedBound(bin.lower)));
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
