#pragma once
// Chart configurations: which result columns a chart measures (metrics, each with the aggregate
// it shows), which one or two columns group the rows (dimensions), the kind of chart and its two
// axis labels. Also the lists of (configuration, optional text) pairs a queued run-query job
// carries. Each is kept in one "json" column as compact JSON text.
//
// JSON: {"metrics":[{"name","index","agg"}...],"xlabel","ylabel","chartType","dim1","dim2"}, every
// member always written, absent values as null. The chart type and aggregate texts come from one
// table each, shared by the writers and the readers.
// Threads: plain values; every function here is pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Entity/Types/JsonField.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

enum class ChartType { Bar, StackedBar, Line, Area, PercentArea, PercentBar, Table };
// The aggregate a chart shows for a metric; the enumerators' order is the positions 0..6.
enum class AggType { Sum, Count, NullCount, Min, Max, Average, Variance };

// (value, JSON text) in declaration order: "Bar", "Stacked Bar", "Line", "Area", "100% Area",
// "100% Bar", "Table".
extern const std::array<std::pair<ChartType, std::string_view>, 7> chartTypeTexts;
// "sum", "count", "nullCount", "min", "max", "average", "variance".
std::string_view aggTypeText(AggType agg) noexcept;
// The enumerator names: "StackedBar", "NullCount", ...
std::string_view showChartType(ChartType type) noexcept;
std::string_view showAggType(AggType agg) noexcept;

// The enumeration steps of AggType. Throw support::Error (Internal) with the messages
// "toEnum{AggType}: tag (7) is outside of enumeration's range (0,6)", "succ{AggType}: tried to
// take `succ' of last tag in enumeration" and "pred{AggType}: ... `pred' of first tag ...".
AggType aggTypeToEnum(std::int64_t position);
AggType aggTypeSucc(AggType agg);
AggType aggTypePred(AggType agg);

// A column that groups the rows; cdIndex is its 0-based position in the result.
struct ChartDim {
  std::string cdName;
  std::int64_t cdIndex = 0;
  friend bool operator==(const ChartDim&, const ChartDim&) = default;
};
// Dimensions are ordered by cdIndex alone: two with one index and other names are unequal yet
// neither comes first.
inline bool chartDimBefore(const ChartDim& a, const ChartDim& b) noexcept {
  return a.cdIndex < b.cdIndex;
}

struct ChartMetric {
  std::string cmName;
  std::int64_t cmIndex = 0;
  AggType cmAgg = AggType::Sum;
  friend bool operator==(const ChartMetric&, const ChartMetric&) = default;
};

struct ChartConfiguration {
  std::vector<ChartMetric> ccMetrics;
  std::optional<std::string> ccXLabel;
  std::optional<std::string> ccYLabel;
  ChartType ccChartType = ChartType::Bar;
  std::optional<ChartDim> ccDim1;
  std::optional<ChartDim> ccDim2;
  friend bool operator==(const ChartConfiguration&, const ChartConfiguration&) = default;
};

support::Json chartTypeToJSON(ChartType type);
support::Json aggTypeToJSON(AggType agg);
support::Json chartDimToJSON(const ChartDim& dim);
support::Json chartMetricToJSON(const ChartMetric& metric);
support::Json chartConfigurationToJSON(const ChartConfiguration& configuration);

// The readers look members up by name, in the order metrics, xlabel, ylabel, chartType, dim1,
// dim2 (name, index, agg inside a metric), and stop at the first failure; other members are
// ignored, a missing or null optional member is absent. Failures throw support::JsonDecodeError:
// "expected ChartConfiguration, encountered Array", "key \"metrics\" not present", "failed to
// parse field metrics: failed to parse field agg: AggType type unrecognized: \"Sum\"" (path
// $.metrics[1].agg), "expected Int, encountered String". An index is truncated toward zero.
ChartType chartTypeFromJSON(const support::JsonIn& in);
AggType aggTypeFromJSON(const support::JsonIn& in);
ChartDim chartDimFromJSON(const support::JsonIn& in);
ChartMetric chartMetricFromJSON(const support::JsonIn& in);
ChartConfiguration chartConfigurationFromJSON(const support::JsonIn& in);

// Record notation: "ChartDim {cdName = \"a\", cdIndex = -1}", in parentheses at precedence 11 or
// more; optional fields as "Nothing" or "Just " + the value at precedence 11.
std::string showsPrecChartDim(int precedence, const ChartDim& dim);
std::string showsPrecChartMetric(int precedence, const ChartMetric& metric);
std::string showsPrecChartConfiguration(int precedence, const ChartConfiguration& configuration);

// The stored form: the compact JSON text in a database-specific value (column type "json").
PersistValue chartConfigurationToPersistValue(const ChartConfiguration& configuration);
Read<ChartConfiguration> chartConfigurationFromPersistValue(const PersistValue& value);

template <class Config>
using ChartConfigurationList = std::vector<std::pair<Config, std::optional<std::string>>>;
using ChartConfigurations = ChartConfigurationList<ChartConfiguration>;

// Each pair travels as a two-element JSON array: "[" + each pair as "[" config "," text-or-null
// "]" + "]"; "[]" when empty.
support::Json chartConfigurationsToJSON(const ChartConfigurations& list);
// Not an array: "expected [a], ..."; an element that is not an array: "expected (a,b), ...";
// another length: "cannot unpack array of length 3 into a pair"; a second element that is neither
// null nor a string: "expected Text, ...". Throws support::JsonDecodeError at the failing path.
ChartConfigurations chartConfigurationsFromJSON(const support::JsonIn& in);

PersistValue chartConfigurationsToPersistValue(const ChartConfigurations& list);
Read<ChartConfigurations> chartConfigurationsFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity
