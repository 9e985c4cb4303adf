#pragma once
// The display forms of the chart data values, for diagnostics (nothing reads them back).
//
// An alternative shows as its name and its fields at precedence 11, separated by blanks, in
// parentheses at precedence 11 or more: "ChartDataKeyN (-5.0) 0.0", "BucketKey (Just
// (ChartDataKeyN 0.0 10.0)) Nothing", "ChartDataAccN (NumberV 3.5) (NumberV 7.25) (Just (NumberV
// 1.0)) (Just (NumberV 2.5)) 2", "CDSFailed NoHistogram (Just 1)". Pairs show as "(a,b)" and lists
// as "[a,b]" with their elements at precedence 0, so a bucket shows as "(3,[(1,ChartDataAccT
// 3)])"; a bucket map as "fromList " and the list of its (key, bucket) pairs in traversal order.
// Threads: pure functions.
#include <string>

#include "ChartData/ChartDataTypes.hpp"

namespace lumra::chartdata {

std::string showsPrecChartDataKey(int precedence, const ChartDataKey& key);
std::string showsPrecBucketKey(int precedence, const BucketKey& key);
std::string showsPrecChartDataAccumulator(int precedence, const ChartDataAccumulator& accumulator);
// "(rowCount,[(index,accumulator),...])" at every precedence.
std::string showBucketEntry(const BucketEntry& entry);
// "fromList [(key,bucket),...]", in parentheses at precedence 11 or more.
std::string showsPrecBucketMap(int precedence, const BucketMap& buckets);
// "CompleteChartDataTable " + the map, the chart and the schema list, each at precedence 11.
std::string showsPrecCompleteChartDataTable(int precedence, const CompleteChartDataTable& table);
std::string showPivotFailedStatus(PivotFailedStatus status);
std::string showsPrecPivotStatus(int precedence, const PivotStatus& state);
// "ChartParams {cfDim1 = ..., cfDim2 = ..., cfAgg = [...]}", in parentheses at 11 or more.
std::string showsPrecChartParams(int precedence, const ChartParams& params);

}  // namespace lumra::chartdata
