#pragma once
// The chart data answer kept beside a result as pivot.json, through the result cache's side-file
// writer (temporary file, then rename, so a reader never sees half a document).
// Threads: as the result cache: any thread; a write replaces the file whole.
#include <optional>

#include "Cache/ResultCache.hpp"
#include "ChartData/ChartDataTypes.hpp"

namespace lumra::chartdata {

// Throws cache::CacheIoError; the previous document then stays whole.
void writeChartDataFile(const cache::ResultCache& cache, const entity::Bid& bid,
                        const ChartDataResponse& response);
// Absent when there is no pivot.json or it holds null. Throws cache::ResultCacheParseError for a
// document that does not parse or read, and ChartDataError("unrecognized pivot status type") for
// a job state that names no state.
std::optional<ChartDataResponse> readChartDataFile(const cache::ResultCache& cache,
                                                   const entity::Bid& bid);

}  // namespace lumra::chartdata
