#pragma once
// The column statistics as the stats answer carries them: histograms refitted to at most
// kStatsAnswerBins buckets and text counters cut to the kStatsAnswerBins most frequent. The
// stored statistics stay as they are.
// Threads: pure functions.
#include <cstdint>

#include "Stats/StatsTypes.hpp"

namespace lumra::client {

inline constexpr std::int64_t kStatsAnswerBins = 100;

// The same kind of result with only its histogram (number, date) or its counters (text) reduced;
// every other field, the top lists included, is copied.
stats::ColumnResult reduceColumnResult(const stats::ColumnResult& result);
// The same row count, every column result reduced, in order.
stats::ResultStats reduceResultStats(const stats::ResultStats& stored);

}  // namespace lumra::client
