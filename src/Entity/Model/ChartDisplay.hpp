#pragma once
// The display forms of the chart and snapshot records, for diagnostics: "Chart {chartBid = Bid
// \"...\", chartDatasetBid = DatasetKey {unDatasetKey = Bid \"...\"}, chartConfig =
// ChartConfiguration {...}, chartTitle = Just \"t\", ...}", each label the record's name followed
// by the field's name with a capital, absent values as Nothing, present optional ones as "Just "
// and the value at precedence 11, times as "2016-01-02 03:04:05.25 UTC". The whole is in
// parentheses at precedence 11 or more. The configuration shows as showsPrecChartConfiguration
// (Entity/Types/ChartConfigurations.hpp) does. Nothing reads these texts back.
// Threads: pure functions.
#include <span>
#include <string>

#include "Entity/Model/EntityRecords.hpp"

namespace lumra::entity {

std::string showsPrecChart(int precedence, const Chart& chart);
std::string showChart(const Chart& chart);
// "[" + the displays at precedence 0 joined by "," + "]".
std::string showListChart(std::span<const Chart> charts);

std::string showsPrecSnapshot(int precedence, const Snapshot& snapshot);
std::string showSnapshot(const Snapshot& snapshot);
std::string showListSnapshot(std::span<const Snapshot> snapshots);

}  // namespace lumra::entity
