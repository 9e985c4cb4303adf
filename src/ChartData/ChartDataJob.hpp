#pragma once
// The chart-data job: one pass over a cached result's rows that places every row in the bucket
// named by its dimension keys and feeds each metric cell to that bucket's accumulator.
//
// The "chartdata" route (which owns the map of running jobs, answers 409 for a second job over a
// dataset and stores the answer as pivot.json) calls, in this order:
//   1. chartParamsFromConfiguration on its request thread: nullopt is refused with 400 "Invalid
//      chart config found" and starts no job;
//   2. runChartDataJob on the job's worker thread: it never throws, so the worker always gets an
//      answer to store and always leaves the running map.
// Threads: every function works only on its arguments and keeps no state; the row stream and the
// failure log are used on the calling thread alone, so jobs over different streams run at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Cache/ResultSource.hpp"
#include "ChartData/ChartDataTypes.hpp"
#include "Stats/StatsTypes.hpp"

namespace lumra::chartdata {

// The job's parameters: the first dimension, the second, and every metric as (name, index) in
// configuration order. nullopt when there is no first dimension or any dimension or metric index
// is negative or not below columnCount (the schema's length; absent for a request without a
// schema, whose indexes the job checks against the statistics).
std::optional<ChartParams> chartParamsFromConfiguration(
    const entity::ChartConfiguration& configuration, std::optional<std::size_t> columnCount);

// cfAgg without later repeats (equal name and index), stably sorted by column index.
std::vector<entity::ChartDim> metricColumns(const std::vector<entity::ChartDim>& cfAgg);

// The complete table, or the failed state: NoHistogram or CardinalityLimit from the dimensions
// (no row read), InvalidConfig with the index when an index lies outside the schema or the
// statistics, CacheError when the stream fails (the buckets so far are dropped). An empty schema
// stands for a result without rows: indexes are checked against the statistics alone and no row
// is read, so the table has no buckets.
// Throws ChartDataError when rows disagree with the schema or the statistics (a cell of the wrong
// kind, a row too short for an index), and whatever the stream throws.
using ChartDataOutcome = std::variant<CompleteChartDataTable, CDSFailed>;
ChartDataOutcome computeChartData(cache::CacheRowStream& rows, const entity::Schema& schema,
                                  const entity::Chart& chart, const ChartParams& params,
                                  const stats::ResultStats& stats);

// The finished answer of an outcome: CDSComplete with the table, or the failed state with a table
// of no buckets; both carry the chart and the schema, in the answer and in its table.
ChartDataResponse chartDataAnswer(ChartDataOutcome outcome, const entity::Chart& chart,
                                  const entity::Schema& schema);
// The constant answer while a job runs: CDSRunning, no chart, schema or table.
ChartDataResponse runningChartDataAnswer();

// Told why a job was abandoned (the exception's text), on the job's thread.
using ChartJobFailureLog = std::function<void(const std::string& message)>;

// The job body for the route's worker thread: computeChartData over rows (null: the result has
// no rows file, a CacheError) turned into the finished answer. Anything thrown is caught, handed
// to log and answered as CDSFailed{CacheError, no index}. Never throws.
ChartDataResponse runChartDataJob(std::unique_ptr<cache::CacheRowStream> rows,
                                  const entity::Schema& schema, const entity::Chart& chart,
                                  const ChartParams& params, const stats::ResultStats& stats,
                                  const ChartJobFailureLog& log) noexcept;

}  // namespace lumra::chartdata
