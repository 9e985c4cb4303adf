#pragma once
// The adaptive number histogram: it counts every distinct value exactly (ExactCounter) until
// there are more than its limit, then counts buckets of width 10^e (BucketCounter) and widens
// them tenfold whenever there are again too many. Also the refit to a few contiguous buckets
// (for sharing and charts) and the conversions to and from the stored Buckets.
//
// Every operation takes its counter by value and returns the new one: pass std::move(counter)
// to update in place without copying the maps.
// -0.0 is counted as +0.0, and values that are NaN or infinite are never counted, so one
// histogram never holds two bins with the bound 0. An exponent is raised before any value
// would get a bucket index beyond kMaxBucketIndexMagnitude.
// Threads: pure functions.
#include <cstdint>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// c more occurrences of x: a new or raised key of an exact counter, or c more in x's bucket.
// NaN and the infinities leave the counter unchanged.
HistogramCounter insertValue(HistogramCounter counter, double x, std::int64_t c);
// c more at bucket k (a new key raises the bucket count and may lower the lowest index).
// Throws StatsError("don't call endpoint insert with exact values") for an exact counter.
HistogramCounter endpointInsert(HistogramCounter counter, std::int64_t k, std::int64_t c);
// The bucketed counter of an exact one: exponent ceil(ln(g) / ln(10.0)) for the smallest gap g
// between distinct values (1 for a single value), raised while the largest value would not get
// an index; every value added with its count. An empty exact counter gives the empty bucketed
// counter. Throws StatsError("don't apply firstRebucket to bucketed values").
HistogramCounter firstRebucket(HistogramCounter counter);
// The bucketed counter re-bucketed to 10^newExponent: bucket k moves to bucketIndex(newExponent
// - e, k), counts that land together add up. Throws StatsError("don't apply reBucket to exact
// values"), or StatsError when a narrower width would push an index out of range.
HistogramCounter reBucket(std::int64_t newExponent, HistogramCounter counter);
// At most n distinct values or buckets: an exact counter above n goes through firstRebucket,
// a bucketed one above n widens tenfold until it fits. A limit below 2 acts as 2 (a counter
// with values on both sides of zero never fits in one bucket).
HistogramCounter rebucketToLimit(std::int64_t n, HistogramCounter counter);

// The counter with a bucket (count 0 where it was absent) at every index lo..hi.
// Throws StatsError("don't call endpoint insert with exact values") for an exact counter.
// Requires: lo <= hi.
HistogramCounter fillBucketRange(HistogramCounter counter, std::int64_t lo, std::int64_t hi);
// At most n contiguous buckets of width 10^t, t = ceil(log10(range / n)) for the range of the data,
// widened tenfold while more than n buckets would span it: an exact counter is always bucketed,
// from its values themselves (a single value as firstRebucket buckets it); a bucketed counter is
// never made narrower than it is (a bucket's values are gone, so it cannot be split). An empty
// counter gives the empty bucketed counter. A limit below 2 acts as 2. Time and memory stay bounded
// by n (and the at most kMaxBucketIndexMagnitude-wide span of indexes) at every magnitude a double
// has.
HistogramCounter fitBuckets(std::int64_t n, HistogramCounter counter);

// The stored form: width 0 and one bin (v, v, count) per distinct value ascending, each bound
// the shortest decimal of v; or width 10^e and one bin (k * 10^e, (k + 1) * 10^e, count) per
// bucket ascending (count-0 buckets included).
Buckets bucketsFromCounter(const HistogramCounter& counter);
// The counter of stored fields: width 0 (any representation) gives an exact counter of the
// lower bounds as doubles; any other width w the bucketed counter of exponent nearest(ln(w) /
// ln(10.0)) whose keys are the nearest integers of lower / 10^e. A later bin with the same key
// replaces an earlier one; the lowest index of no bins is 0. Throws StatsError for a width that
// is negative or not finite as a double, or a bound whose key would be out of range.
HistogramCounter bucketsFieldsToCounter(const Decimal& width, const std::vector<NumberBin>& bins);
HistogramCounter bucketsToCounter(const Buckets& buckets);
// bucketsFromCounter(fitBuckets(n, bucketsToCounter(buckets))).
Buckets fitStoredBuckets(std::int64_t n, const Buckets& buckets);

}  // namespace lumra::stats
