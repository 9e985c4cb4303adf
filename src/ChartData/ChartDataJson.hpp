#pragma once
// The JSON forms of chart data: keys and bucket keys, the job state, the request parameters,
// accumulators (with the null count, average and variance derived as they are written), buckets,
// the complete table and the answer that is the "chartdata" route's body and pivot.json.
//
// Writers never fail: numbers are written as the shortest decimal that reads back as the same
// double (NaN and the infinities as null), times as "2016-03-01T13:05:01.5Z", absent values as
// null. The table's buckets are written in bucket-key order.
// Readers throw support::JsonDecodeError with the failure texts of JsonDecode.hpp ("expected
// ChartDataKey, encountered Array", "key \"min\" not present", "failed to parse field dim1:
// ..."), except that a job state whose "type" names no state throws ChartDataError("unrecognized
// pivot status type"). Sorting a table whose keys mix numbers, dates and texts in one dimension
// throws ChartDataError("ChartData key type mismatch").
// Threads: pure functions.
#include <cstdint>
#include <utility>
#include <vector>

#include "ChartData/ChartDataTypes.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::chartdata {

support::Json chartDataKeyToJSON(const ChartDataKey& key);
support::Json bucketKeyToJSON(const BucketKey& key);
ChartDataKey chartDataKeyFromJSON(const support::JsonIn& in);
BucketKey bucketKeyFromJSON(const support::JsonIn& in);

support::Json pivotFailedStatusToJSON(PivotFailedStatus status);
support::Json pivotStatusToJSON(const PivotStatus& state);
PivotFailedStatus pivotFailedStatusFromJSON(const support::JsonIn& in);
PivotStatus pivotStatusFromJSON(const support::JsonIn& in);

// {"type","index","nullCount"} plus "sum", "ssq", "min", "max", "average", "variance" for numbers
// and "min", "max" for dates; nullCount is rowCount minus the value count.
support::Json accumulatorToJSON(std::int64_t rowCount,
                                const std::pair<std::int64_t, ChartDataAccumulator>& metric);
// {"bucket","count","metrics"}.
support::Json chartDataBucketToJSON(const BucketKey& key, const BucketEntry& entry);
support::Json chartDataParamsToJSON(const ChartDataParams& params);
// {"data" (buckets sorted by key),"chart","schema"}.
support::Json completeChartDataTableToJSON(const CompleteChartDataTable& table);
// {"state","chart","schema","table"}, all four always written.
support::Json chartDataResponseToJSON(const ChartDataResponse& response);

// Readers of the documents above; each reads its members by name and stops at the first failure.
// A bucket reads "count", "bucket", "metrics"; a table "chart", "schema", "data"; an accumulator
// "type", then "sum", "ssq", "min", "max" (numbers) or "min", "max" (dates), then "nullCount" and
// "index" ("min" and "max" may be missing or null). A bucket's metrics and a table's buckets are
// read at the enclosing object's path and their failures carry no "failed to parse field metrics"
// or "data" prefix. Counts and indexes are truncated toward zero and wrap modulo 2^64.
std::pair<std::int64_t, ChartDataAccumulator> accumulatorFromJSON(std::int64_t rowCount,
                                                                  const support::JsonIn& in);
std::pair<BucketKey, BucketEntry> chartDataBucketFromJSON(const support::JsonIn& in);
ChartDataParams chartDataParamsFromJSON(const support::JsonIn& in);
CompleteChartDataTable completeChartDataTableFromJSON(const support::JsonIn& in);
ChartDataResponse chartDataResponseFromJSON(const support::JsonIn& in);

// The map of the pairs. Pairs whose keys the map holds equal are merged into one bucket
// (mergeBucketEntry), so every row of the list stays counted: the infinite and NaN bounds of
// number keys are all written as null and read back as NaN, one value in the map.
BucketMap bucketMapFromList(std::vector<std::pair<BucketKey, BucketEntry>> list);

// The bucket map's pairs in ascending bucket-key order, by a stable merge sort that needs no
// consistent order (keys with NaN bounds, or equal lower bounds, still all come out).
std::vector<std::pair<BucketKey, const BucketEntry*>> sortedBuckets(const BucketMap& buckets);

}  // namespace lumra::chartdata
