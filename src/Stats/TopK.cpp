/*
 * Derives top lists from finished histograms. Exact number and date bins become counters first,
 * while text counters are passed on as they are; topCounters sorts and cuts.
 */
#include "Stats/TopK.hpp"

namespace lumra::stats {

std::optional<std::vector<NumberCounter>> numberTopK(std::int64_t k, const Buckets& histogram) {
  // Tested before k: a bucketed histogram gives nullopt even for k = 0, where an exact one gives
  // an empty list.
  if (!histogram.width.isZero()) return std::nullopt;
  if (k <= 0) return std::vector<NumberCounter>{};
  std::vector<NumberCounter> counters;
  counters.reserve(histogram.bins.size());
  // In an exact histogram both bounds are the counted value, so the lower one serves.
  for (const auto& bin : histogram.bins) counters.push_back({bin.lower, bin.count});
  return topCounters(k, std::move(counters));
}

std::optional<std::vector<DateCounterEntry>> dateTopK(std::int64_t k, const DBuckets& histogram) {
  if (histogram.width != WidthD::Exact) return std::nullopt;
  if (k <= 0) return std::vector<DateCounterEntry>{};
  std::vector<DateCounterEntry> counters;
  counters.reserve(histogram.bins.size());
  for (const auto& bin : histogram.bins) counters.push_back({entity::DateV{bin.lower}, bin.count});
  return topCounters(k, std::move(counters));
}

std::optional<std::vector<TextCounter>> textTopK(std::int64_t k,
                                                 const std::optional<TCounters>& counters) {
  if (!counters) return std::nullopt;
  return textTopCounters(k, counters->counters);
}

}  // namespace lumra::stats
