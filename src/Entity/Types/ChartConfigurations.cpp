/*
 * Converts chart configurations to JSON, to stored values and to display text, and reads the first
 * two back. The stored form is built on the JSON form, so both directions of storage go through
 * the same JSON writers and readers. Larger values are composed from smaller ones: a configuration
 * calls the metric and dimension functions, and a list pairs each configuration with an optional
 * label. The enumerations have two spellings, one for JSON and one for display, which must not be
 * mixed.
 */
#include "Entity/Types/ChartConfigurations.hpp"

#include <string>

#include "Entity/Types/EnumText.hpp"
#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {

// The JSON texts, used for both writing and reading. Stored configurations hold them too, so
// changing a text makes values already stored under the old one unreadable. They differ from the
// display names: PercentArea is "100% Area" here.
const std::array<std::pair<ChartType, std::string_view>, 7> chartTypeTexts{{
    {ChartType::Bar, "Bar"},
    {ChartType::StackedBar, "Stacked Bar"},
    {ChartType::Line, "Line"},
    {ChartType::Area, "Area"},
    {ChartType::PercentArea, "100% Area"},
    {ChartType::PercentBar, "100% Bar"},
    {ChartType::Table, "Table"},
}};

namespace {

// Order matters: aggTypeToEnum uses a position as an index here, and aggTypeSucc and aggTypePred
// cast an AggType to that position. Each entry must therefore sit at its enumerator's numeric
// value.
constexpr std::array<AggType, 7> kAggTypes{AggType::Sum,     AggType::Count, AggType::NullCount,
                                           AggType::Min,     AggType::Max,   AggType::Average,
                                           AggType::Variance};

// A string matched exactly against the table's texts; the first match wins.
template <class E, class Table>
E enumFromJSONText(const support::JsonIn& in, std::string_view typeName, const Table& table) {
  const std::string& text = in.text(typeName);
  for (const auto& [value, valueText] : table) {
    // Case and spaces count: "stacked bar" does not match "Stacked Bar".
    if (valueText == text) return value;
  }
  // fail throws, which is why no return follows. The expected texts in the message come from the
  // table just searched, so they match what is accepted.
  in.fail(std::string(typeName) + " type unrecognized: " + quotedLiteral(text) +
          expectedEnumTexts(table));
}

const std::array<std::pair<AggType, std::string_view>, 7>& aggTypeTexts() {
  // Built once, on the first call, and initialised safely even if threads race to it. Taking the
  // texts from aggTypeText keeps the reader in step with the writer.
  static const auto table = [] {
    std::array<std::pair<AggType, std::string_view>, 7> out;
    for (std::size_t i = 0; i < kAggTypes.size(); ++i)
      out[i] = {kAggTypes[i], aggTypeText(kAggTypes[i])};
    return out;
  }();
  return table;
}

// A client is told the index counts columns: 0.5 names none.
std::int64_t readIndex(const support::JsonIn& in) { return in.wholeNumber<std::int64_t>("Int"); }
std::string readText(const support::JsonIn& in) { return in.text("Text"); }

// A missing text becomes null, whereas an empty one stays a string, so the two remain distinct.
support::Json optionalJson(const std::optional<std::string>& text) {
  return text ? support::Json(*text) : support::Json(nullptr);
}

std::string showOptionalText(const std::optional<std::string>& text) {
  return text ? "Just " + quotedLiteral(*text) : "Nothing";
}

// Asking for argument precedence puts the record in parentheses after "Just": Just (ChartDim
// {...}).
std::string showOptionalDim(const std::optional<ChartDim>& dim) {
  return dim ? "Just " + showsPrecChartDim(support::kArgumentPrecedence, *dim) : "Nothing";
}

}  // namespace

// The JSON spelling, which aggTypeTexts also uses for reading; a change here alters what is
// accepted as well as what is written.
std::string_view aggTypeText(AggType agg) noexcept {
  switch (agg) {
    case AggType::Sum:
      return "sum";
    case AggType::Count:
      return "count";
    case AggType::NullCount:
      return "nullCount";
    case AggType::Min:
      return "min";
    case AggType::Max:
      return "max";
    case AggType::Average:
      return "average";
    case AggType::Variance:
      return "variance";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number. The function
  // is noexcept, so it answers with the first text instead of throwing.
  return "sum";
}

// The enumerator names for display, without the spaces and percent signs of chartTypeTexts; the
// JSON readers do not accept "StackedBar".
std::string_view showChartType(ChartType type) noexcept {
  switch (type) {
    case ChartType::Bar:
      return "Bar";
    case ChartType::StackedBar:
      return "StackedBar";
    case ChartType::Line:
      return "Line";
    case ChartType::Area:
      return "Area";
    case ChartType::PercentArea:
      return "PercentArea";
    case ChartType::PercentBar:
      return "PercentBar";
    case ChartType::Table:
      return "Table";
  }
  return "Bar";
}

// Display names start with a capital, "NullCount", where the JSON text is "nullCount".
std::string_view showAggType(AggType agg) noexcept {
  switch (agg) {
    case AggType::Sum:
      return "Sum";
    case AggType::Count:
      return "Count";
    case AggType::NullCount:
      return "NullCount";
    case AggType::Min:
      return "Min";
    case AggType::Max:
      return "Max";
    case AggType::Average:
      return "Average";
    case AggType::Variance:
      return "Variance";
  }
  return "Sum";
}

AggType aggTypeToEnum(std::int64_t position) {
  // Tested before the cast below, which would turn -1 into a huge index. The limit 6, here and in
  // the message, is the last position of kAggTypes and must move with its size.
  if (position < 0 || position > 6) {
    throw support::Error(support::ErrorKind::Internal,
                         "toEnum{AggType}: tag (" + std::to_string(position) +
                             ") is outside of enumeration's range (0,6)");
  }
  return kAggTypes[static_cast<std::size_t>(position)];
}

AggType aggTypeSucc(AggType agg) {
  // The last value is caught here so that the error names succ; otherwise aggTypeToEnum would
  // report position 7 as out of range. Any other value moves up one: Min at 3 gives Max at 4.
  if (agg == AggType::Variance) {
    throw support::Error(support::ErrorKind::Internal,
                         "succ{AggType}: tried to take `succ' of last tag in enumeration");
  }
  return aggTypeToEnum(static_cast<std::int64_t>(agg) + 1);
}

AggType aggTypePred(AggType agg) {
  // The mirror of aggTypeSucc: Sum at 0 has no predecessor, and Count at 1 gives Sum.
  if (agg == AggType::Sum) {
    throw support::Error(support::ErrorKind::Internal,
                         "pred{AggType}: tried to take `pred' of first tag in enumeration");
  }
  return aggTypeToEnum(static_cast<std::int64_t>(agg) - 1);
}

support::Json chartTypeToJSON(ChartType type) {
  for (const auto& [value, text] : chartTypeTexts) {
    if (value == type) return support::Json(text);
  }
  // Only a value missing from the table gets here, and it is written as the first entry, "Bar".
  return support::Json(chartTypeTexts.front().second);
}

support::Json aggTypeToJSON(AggType agg) { return support::Json(aggTypeText(agg)); }

support::Json chartDimToJSON(const ChartDim& dim) {
  // std::int64_t is long on some platforms and long long on others; the cast hands Json one type
  // on all of them.
  return support::Json(
      support::JsonObject{{"name", support::Json(dim.cdName)},
                          {"index", support::Json(static_cast<long long>(dim.cdIndex))}});
}

support::Json chartMetricToJSON(const ChartMetric& metric) {
  return support::Json(
      support::JsonObject{{"name", support::Json(metric.cmName)},
                          {"index", support::Json(static_cast<long long>(metric.cmIndex))},
                          {"agg", aggTypeToJSON(metric.cmAgg)}});
}

support::Json chartConfigurationToJSON(const ChartConfiguration& configuration) {
  support::JsonArray metrics;
  metrics.reserve(configuration.ccMetrics.size());
  for (const ChartMetric& metric : configuration.ccMetrics)
    metrics.push_back(chartMetricToJSON(metric));
  // An absent dimension is written as null, so the keys dim1 and dim2 are present in each
  // configuration written.
  const auto dim = [](const std::optional<ChartDim>& d) {
    return d ? chartDimToJSON(*d) : support::Json(nullptr);
  };
  return support::Json(
      support::JsonObject{{"metrics", support::Json(std::move(metrics))},
                          {"xlabel", optionalJson(configuration.ccXLabel)},
                          {"ylabel", optionalJson(configuration.ccYLabel)},
                          {"chartType", chartTypeToJSON(configuration.ccChartType)},
                          {"dim1", dim(configuration.ccDim1)},
                          {"dim2", dim(configuration.ccDim2)}});
}

ChartType chartTypeFromJSON(const support::JsonIn& in) {
  return enumFromJSONText<ChartType>(in, "ChartType", chartTypeTexts);
}

AggType aggTypeFromJSON(const support::JsonIn& in) {
  return enumFromJSONText<AggType>(in, "AggType", aggTypeTexts());
}

ChartDim chartDimFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "ChartDim");
  ChartDim dim;
  dim.cdName = fields.field("name", readText);
  // The index is not compared with a number of columns, as none is known here; that is left to the
  // code that uses it.
  dim.cdIndex = fields.field("index", readIndex);
  return dim;
}

ChartMetric chartMetricFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "ChartMetric");
  ChartMetric metric;
  metric.cmName = fields.field("name", readText);
  metric.cmIndex = fields.field("index", readIndex);
  metric.cmAgg = fields.field("agg", aggTypeFromJSON);
  return metric;
}

ChartConfiguration chartConfigurationFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "ChartConfiguration");
  ChartConfiguration configuration;
  // metrics and chartType are required, while the labels and dimensions may be absent. Metrics
  // keep the order of the JSON list.
  configuration.ccMetrics = fields.field(
      "metrics", [](const support::JsonIn& list) { return list.list(chartMetricFromJSON, "[a]"); });
  configuration.ccXLabel = fields.optionalField("xlabel", readText);
  configuration.ccYLabel = fields.optionalField("ylabel", readText);
  configuration.ccChartType = fields.field("chartType", chartTypeFromJSON);
  configuration.ccDim1 = fields.optionalField("dim1", chartDimFromJSON);
  configuration.ccDim2 = fields.optionalField("dim2", chartDimFromJSON);
  return configuration;
}

std::string showsPrecChartDim(int precedence, const ChartDim& dim) {
  // At precedence 11 a column "year" with index 2 shows as (ChartDim {cdName = "year", cdIndex =
  // 2}); at 0 the parentheses are left out.
  return support::wrapAtArgument("ChartDim {cdName = " + quotedLiteral(dim.cdName) +
                                     ", cdIndex = " + std::to_string(dim.cdIndex) + "}",
                                 precedence);
}

std::string showsPrecChartMetric(int precedence, const ChartMetric& metric) {
  return support::wrapAtArgument("ChartMetric {cmName = " + quotedLiteral(metric.cmName) +
                                     ", cmIndex = " + std::to_string(metric.cmIndex) +
                                     ", cmAgg = " + std::string(showAggType(metric.cmAgg)) + "}",
                                 precedence);
}

std::string showsPrecChartConfiguration(int precedence, const ChartConfiguration& configuration) {
  // displayList passes the item first and the precedence second, so the lambda swaps them for
  // showsPrecChartMetric.
  const std::string metrics =
      support::displayList(configuration.ccMetrics,
                           [](const ChartMetric& m, int p) { return showsPrecChartMetric(p, m); });
  return support::wrapAtArgument(
      "ChartConfiguration {ccMetrics = " + metrics +
          ", ccXLabel = " + showOptionalText(configuration.ccXLabel) +
          ", ccYLabel = " + showOptionalText(configuration.ccYLabel) +
          ", ccChartType = " + std::string(showChartType(configuration.ccChartType)) +
          ", ccDim1 = " + showOptionalDim(configuration.ccDim1) +
          ", ccDim2 = " + showOptionalDim(configuration.ccDim2) + "}",
      precedence);
}

// Keys and texts of the JSON form are therefore also the storage format: renaming one affects
// values already stored, not just clients.
PersistValue chartConfigurationToPersistValue(const ChartConfiguration& configuration) {
  return jsonFieldToPersistValue(chartConfigurationToJSON(configuration));
}

Read<ChartConfiguration> chartConfigurationFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, chartConfigurationFromJSON);
}

// Each entry becomes a two-element array, the configuration and then its label or null, as in
// [[{...}, "Sales"], [{...}, null]]. List order is kept.
support::Json chartConfigurationsToJSON(const ChartConfigurations& list) {
  support::JsonArray items;
  items.reserve(list.size());
  for (const auto& [config, text] : list) {
    items.push_back(
        support::Json(support::JsonArray{chartConfigurationToJSON(config), optionalJson(text)}));
  }
  return support::Json(std::move(items));
}

ChartConfigurations chartConfigurationsFromJSON(const support::JsonIn& in) {
  return in.list([](const support::JsonIn& element) {
    const auto [config, text] = element.pair("(a,b)");
    std::optional<std::string> label;
    // null must be tested first, because text accepts only a string. The label is read before the
    // configuration, so when both are bad the label's error is the one reported.
    if (!text.isNull()) label = text.text("Text");
    return std::pair<ChartConfiguration, std::optional<std::string>>(
        chartConfigurationFromJSON(config), std::move(label));
  });
}

PersistValue chartConfigurationsToPersistValue(const ChartConfigurations& list) {
  return jsonFieldToPersistValue(chartConfigurationsToJSON(list));
}

// Goes through the same reader as JSON from a client, so stored lists meet the same field and text
// checks.
Read<ChartConfigurations> chartConfigurationsFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, chartConfigurationsFromJSON);
}

}  // namespace lumra::entity
