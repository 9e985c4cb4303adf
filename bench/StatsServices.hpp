#pragma once
// The run executor's services as the lumra server gives them: results stored in the cache and
// their column statistics computed and written beside them.
#include <span>

#include "Cache/ResultCache.hpp"
#include "Run/ExecuteRun.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsJson.hpp"

namespace lumra::bench {

// Requires: cache outlives every run given the services.
inline run::RunServices servicesWithStats(const cache::ResultCache* cache) {
  return run::RunServices{cache, run::foldingStats(
                                     [](std::span<const entity::Column> columns) {
                                       return stats::computeResultStats(columns);
                                     },
                                     [](const stats::ResultStats& result) {
                                       return stats::resultStatsToJSON(result);
                                     })};
}

}  // namespace lumra::bench
