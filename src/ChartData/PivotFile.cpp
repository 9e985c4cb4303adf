/*
 * Joins the chart data answer's JSON conversions to the result cache's pivot file functions, which
 * do the file work, so errors from either pass straight to the caller.
 */
#include "ChartData/PivotFile.hpp"

#include "ChartData/ChartDataJson.hpp"

namespace lumra::chartdata {

void writeChartDataFile(const cache::ResultCache& cache, const entity::Bid& bid,
                        const ChartDataResponse& response) {
  cache.writePivotFile(bid, chartDataResponseToJSON(response));
}

std::optional<ChartDataResponse> readChartDataFile(const cache::ResultCache& cache,
                                                   const entity::Bid& bid) {
  return cache.readPivotFile(bid, chartDataResponseFromJSON);
}

}  // namespace lumra::chartdata
