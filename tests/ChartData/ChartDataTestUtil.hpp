#pragma once
// Small builders for the chart data tests: a chart record, cells, and statistics folded from
// rows the way the result's statistics are.
#include <string>
#include <variant>
#include <vector>

#include "ChartData/ChartAccumulator.hpp"
#include "ChartData/ChartDataTypes.hpp"
#include "Entity/Types/Field.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::chartdata::test {

inline support::UtcTime at(const std::string& text) {
  return std::get<support::UtcTime>(support::parseUtcTime(text));
}

inline entity::Chart sampleChart(entity::ChartConfiguration config = {}) {
  const support::UtcTime t = at("2016-03-01T13:05:09Z");
  return entity::Chart{entity::Bid("chartchartcharta"),
                       entity::DatasetId{entity::Bid("datasetdatasetda")},
                       std::move(config),
                       "title",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       t,
                       t};
}

inline entity::Field num(double x) { return entity::NumberF{x}; }
inline entity::Field text(std::string s) { return entity::TextF{std::move(s)}; }
inline entity::Field date(const std::string& s) { return entity::DateF{at(s)}; }
inline entity::Field null() { return entity::NullF{}; }

// The number accumulator of values, added in their order as a bucket's rows are.
inline ChartDataAccN numbers(std::initializer_list<double> values) {
  ChartDataAccumulator acc = ChartDataAccN{};
  for (const double v : values) accumulateCell(entity::NumberF{v}, acc);
  return std::get<ChartDataAccN>(acc);
}

inline stats::ResultStats foldStats(const entity::Schema& schema,
                                    const std::vector<std::vector<entity::Field>>& rows) {
  stats::ResultStatsFold fold = stats::computeResultStats(schema);
  for (const auto& row : rows) fold.push(row);
  return std::move(fold).finish();
}

}  // namespace lumra::chartdata::test
