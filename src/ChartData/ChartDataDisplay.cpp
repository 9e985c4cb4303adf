/*
 * Builds diagnostic strings for chart data by nesting: keys and accumulators are rendered first,
 * then bucket entries, the bucket map and finally the whole table. Each precedence-taking function
 * passes kArg to values that stand as constructor arguments and 0 to values already delimited by a
 * pair, list or record. The support helpers add the parentheses, so the functions here only choose
 * the precedence and the order of the parts.
 */
#include "ChartData/ChartDataDisplay.hpp"

#include <type_traits>
#include <variant>
#include <vector>

#include "Entity/Model/ChartDisplay.hpp"
#include "Entity/Types/ChartConfigurations.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::chartdata {

namespace {

using support::displayConstructor;
using support::displayInt;
using support::displayOptional;
// Used wherever a value follows a constructor name, so that a compound argument is wrapped and
// cannot be read as several arguments.
constexpr int kArg = support::kArgumentPrecedence;

// Takes the value before the precedence, the reverse of the entity function, so that it can be
// handed to displayOptional as it is; date does the same.
std::string number(double value, int precedence) {
  return entity::showsPrecNumberV(precedence, entity::NumberV{value});
}
std::string date(const Timestamp& value, int precedence) {
  return entity::showsPrecDateV(precedence, entity::DateV{value});
}
std::string optionalKey(const std::optional<ChartDataKey>& key) {
  return displayOptional(
      key, [](const ChartDataKey& k, int p) { return showsPrecChartDataKey(p, k); }, kArg);
}
// Adds its own parentheses, so callers render both parts at precedence 0 and need no further
// wrapping.
std::string pair(const std::string& first, const std::string& second) {
  return "(" + first + "," + second + ")";
}

}  // namespace

// The constructor name depends on the alternative held. The last branch has no fields, so it
// ignores the precedence and is never wrapped.
std::string showsPrecChartDataKey(int precedence, const ChartDataKey& key) {
  return std::visit(
      [&](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ChartDataKeyN>) {
          return displayConstructor(
              "ChartDataKeyN",
              {support::displayDouble(k.lower, kArg), support::displayDouble(k.upper, kArg)},
              precedence);
        } else if constexpr (std::is_same_v<K, ChartDataKeyD>) {
          return displayConstructor("ChartDataKeyD", {date(k.lower, kArg), date(k.upper, kArg)},
                                    precedence);
        } else if constexpr (std::is_same_v<K, ChartDataKeyT>) {
          return displayConstructor(
              "ChartDataKeyT", {entity::showsPrecTextV(kArg, entity::TextV{k.text})}, precedence);
        } else {
          return "ChartDataKeyNull";
        }
      },
      key);
}

std::string showsPrecBucketKey(int precedence, const BucketKey& key) {
  return displayConstructor("BucketKey", {optionalKey(key.dim1), optionalKey(key.dim2)},
                            precedence);
}

std::string showsPrecChartDataAccumulator(int precedence, const ChartDataAccumulator& accumulator) {
  return std::visit(
      [&](const auto& acc) -> std::string {
        using A = std::decay_t<decltype(acc)>;
        // Worked out before the branches because each accumulator kind ends with its value count.
        const std::string count = displayInt(valueCountOf(acc), kArg);
        if constexpr (std::is_same_v<A, ChartDataAccN>) {
          // The sums come from the moments and are always present, while the extremes are optional
          // and show as Nothing until a value has set them.
          return displayConstructor(
              "ChartDataAccN",
              {number(acc.values.sum(), kArg), number(acc.values.sumOfSquares(), kArg),
               displayOptional(acc.min, number, kArg), displayOptional(acc.max, number, kArg),
               count},
              precedence);
        } else if constexpr (std::is_same_v<A, ChartDataAccD>) {
          return displayConstructor(
              "ChartDataAccD",
              {displayOptional(acc.min, date, kArg), displayOptional(acc.max, date, kArg), count},
              precedence);
        } else {
          return displayConstructor("ChartDataAccT", {count}, precedence);
        }
      },
      accumulator);
}

std::string showBucketEntry(const BucketEntry& entry) {
  const std::string metrics = support::displayList(entry.metrics, [](const auto& metric, int) {
    // An index of 1 with a text accumulator of three values gives "(1,ChartDataAccT 3)": the pair
    // delimits the accumulator, so it is rendered at 0 without parentheses of its own.
    return pair(displayInt(metric.first), showsPrecChartDataAccumulator(0, metric.second));
  });
  return pair(displayInt(entry.rowCount), metrics);
}

std::string showsPrecBucketMap(int precedence, const BucketMap& buckets) {
  const std::string list = support::displayList(buckets, [](const auto& bucket, int) {
    return pair(showsPrecBucketKey(0, bucket.first), showBucketEntry(bucket.second));
  });
  // The words "fromList" and the list form an application, so they are wrapped as a unit when the
  // map is itself an argument, as it is in the complete table.
  return support::wrapAtArgument("fromList " + list, precedence);
}

std::string showsPrecCompleteChartDataTable(int precedence, const CompleteChartDataTable& table) {
  const std::string schema = support::displayList(
      table.schema, [](const entity::Column& c, int p) { return entity::showsPrecColumn(p, c); });
  return displayConstructor(
      "CompleteChartDataTable",
      {showsPrecBucketMap(kArg, table.buckets), entity::showsPrecChart(kArg, table.chart), schema},
      precedence);
}

std::string showPivotFailedStatus(PivotFailedStatus status) {
  switch (status) {
    case PivotFailedStatus::CacheError:
      return "CacheError";
    case PivotFailedStatus::CardinalityLimit:
      return "CardinalityLimit";
    case PivotFailedStatus::NoHistogram:
      return "NoHistogram";
    case PivotFailedStatus::InvalidConfig:
      return "InvalidConfig";
  }
  // Reached only by a value outside the named enumerators, since each of those returns above.
  return "CacheError";
}

std::string showsPrecPivotStatus(int precedence, const PivotStatus& state) {
  if (std::holds_alternative<CDSRunning>(state)) return "CDSRunning";
  if (std::holds_alternative<CDSComplete>(state)) return "CDSComplete";
  // The two states without fields have returned by now, so the variant must hold a failure;
  // std::get would throw for any other alternative. A failure without an index shows as "CDSFailed
  // CacheError Nothing".
  const CDSFailed& failed = std::get<CDSFailed>(state);
  return displayConstructor(
      "CDSFailed",
      {showPivotFailedStatus(failed.status),
       displayOptional(
           failed.index, [](std::int64_t i, int p) { return displayInt(i, p); }, kArg)},
      precedence);
}

std::string showsPrecChartParams(int precedence, const ChartParams& params) {
  const auto dim = [](const entity::ChartDim& d, int p) { return entity::showsPrecChartDim(p, d); };
  support::RecordDisplay display("ChartParams");
  // Record fields are rendered at precedence 0 because the field name and the separators delimit
  // them. The outer precedence matters only in finish, which closes the record.
  display.field("cfDim1", entity::showsPrecChartDim(0, params.cfDim1))
      .field("cfDim2", displayOptional(params.cfDim2, dim, 0))
      .field("cfAgg", support::displayList(params.cfAgg, dim));
  return display.finish(precedence);
}

}  // namespace lumra::chartdata
