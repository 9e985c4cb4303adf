#pragma once
// The most frequent values of a column: counters ordered by count, highest first, equal counts
// by the value's ascending order (decimals by exact value, timestamps chronologically, texts by
// code point with a proper prefix first), cut to a length after a stable sort of them all.
// Top lists exist only where every distinct value was counted exactly.
// Threads: pure functions.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// Higher count first; equal counts by the values' own order (<=>). UTF-8 texts compare by
// bytes, which is code-point order.
template <class Value>
std::weak_ordering counterOrder(const Counter<Value>& a, const Counter<Value>& b) {
  if (a.count != b.count)
    return a.count > b.count ? std::weak_ordering::less : std::weak_ordering::greater;
  const auto byValue = a.value <=> b.value;
  if (byValue < 0) return std::weak_ordering::less;
  if (byValue > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// The first n counters of the stably sorted list (empty for n <= 0).
template <class Value>
std::vector<Counter<Value>> topCounters(std::int64_t n, std::vector<Counter<Value>> counters) {
  if (n <= 0) return {};
  std::stable_sort(counters.begin(), counters.end(),
                   [](const auto& a, const auto& b) { return counterOrder(a, b) < 0; });
  if (static_cast<std::uint64_t>(n) < counters.size()) counters.resize(static_cast<std::size_t>(n));
  return counters;
}
inline std::vector<TextCounter> textTopCounters(std::int64_t n, std::vector<TextCounter> counters) {
  return topCounters(n, std::move(counters));
}

// Present exactly when the histogram is exact (number width 0, date width Exact, text counters
// present); then the top k of one counter per bin (its lower bound and count) or of the counters.
std::optional<std::vector<NumberCounter>> numberTopK(std::int64_t k, const Buckets& histogram);
std::optional<std::vector<DateCounterEntry>> dateTopK(std::int64_t k, const DBuckets& histogram);
std::optional<std::vector<TextCounter>> textTopK(std::int64_t k,
                                                 const std::optional<TCounters>& counters);

}  // namespace lumra::stats
