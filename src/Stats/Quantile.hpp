#pragma once
// The median of a number column read off its histogram. The values of a bin (L, U, count c) are
// taken to lie evenly strictly inside it, the j-th at L + j / (c + 1) * (U - L); the value at a
// rank is interpolated between those positions, across two neighbouring bins where the rank
// falls between them. All of it is exact rational arithmetic, rounded once to a double and
// written back as the shortest decimal.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <vector>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// The value at the 1-based rank among the values the bins describe, walking the bins in the
// given order: inside a bin the interpolated in-bin value; between a bin and the next the line
// between the bin's last and the next bin's first value; after the last bin (by less than one)
// that bin's upper bound exactly; the decimal 0 for no bins or a rank past them all.
Decimal valueAtRank(const Decimal& rank, const std::vector<NumberBin>& bins);
// valueAtRank(p * (n - 1) + 1, bins), the rank in exact decimals.
Decimal histogramQuantile(const Decimal& p, std::int64_t n, const std::vector<NumberBin>& bins);
// Absent for a histogram without bins; otherwise the quantile 1/2 for count values, estimated
// when the width is not zero (compared exactly).
std::optional<Median> histogramMedian(std::int64_t count, const Buckets& histogram);

// The point t of the way from the last value of bin X (L1, U1, k1) to the first value of the
// next bin Y (L2, U2, k2), exact and rounded once to the nearest double, ties to even.
double medianBetweenBins(const Decimal& l1, const Decimal& u1, std::int64_t k1, const Decimal& l2,
                         const Decimal& u2, std::int64_t k2, const Decimal& t);

}  // namespace lumra::stats
