/*
 * Ties the JSON form of ResultStats to the cache's stats file: the writer hands over a finished
 * Json value, the reader hands over its parsing function.
 */
#include "Stats/ResultStatsFile.hpp"

#include "Stats/StatsJson.hpp"

namespace lumra::stats {

void writeResultStatsFile(const cache::ResultCache& cache, const entity::Bid& bid,
                          const ResultStats& stats) {
  cache.writeStatsFile(bid, resultStatsToJSON(stats));
}

std::optional<ResultStats> readResultStatsFile(const cache::ResultCache& cache,
                                               const entity::Bid& bid) {
  return cache.readStatsFile(bid, resultStatsFromJSON);
}

}  // namespace lumra::stats
