#pragma once
// A result's statistics in its cache directory as "stats.json".
// Threads: as the ResultCache operations they call.
#include <optional>

#include "Cache/ResultCache.hpp"
#include "Entity/Types/Bid.hpp"
#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// Replaces the result's stats.json with resultStatsToJSON(stats) (temporary file, then
// rename). Throws cache::CacheIoError.
void writeResultStatsFile(const cache::ResultCache& cache, const entity::Bid& bid,
                          const ResultStats& stats);
// The stored statistics, or nullopt when the result has none. Throws cache::ResultCacheParseError
// ("Error in <path>: <text>") for a file that does not read as ResultStats.
std::optional<ResultStats> readResultStatsFile(const cache::ResultCache& cache,
                                               const entity::Bid& bid);

}  // namespace lumra::stats
