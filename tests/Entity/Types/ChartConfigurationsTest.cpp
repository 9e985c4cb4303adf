/*
 * Checks the chart configuration's JSON, stored and display forms, and its helper enums. Most
 * reader cases go through readBack, which turns a document into either an error text or the
 * configuration written out again, so one table can hold successes and failures. kFull is the
 * shared sample for the writing, storing and display tests. The expected messages spell out the
 * path and the accepted texts, so a renamed member or enum text has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "Entity/Types/ChartConfigurations.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {
namespace {

// The failure text of reading the document, or "ok: " + the configuration written back.
std::string readBack(const std::string& document) {
  try {
    const support::Json value = support::parseJson(document);
    // Writing the result back shows what the reader made of members that were left out or unknown.
    return "ok: " + support::writeJson(chartConfigurationToJSON(
                        chartConfigurationFromJSON(support::JsonIn(value))));
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
}

// Picked for edge cases: a quote in a name, a negative index, an empty label beside an absent one,
// and a second dimension without a first.
const ChartConfiguration kFull{
    {ChartMetric{"m\"", -1, AggType::NullCount}, ChartMetric{"n", 3, AggType::Variance}},
    "",
    std::nullopt,
    ChartType::StackedBar,
    std::nullopt,
    ChartDim{"b", 1}};

TEST(ChartConfigurationsTest, WritesEveryMemberWithNullForAbsentValues) {
  // A default configuration is a Bar chart without metrics, and its absent members are still
  // written as null.
  EXPECT_EQ(
      support::writeJson(chartConfigurationToJSON(ChartConfiguration{})),
      R"({"metrics":[],"xlabel":null,"ylabel":null,"chartType":"Bar","dim1":null,"dim2":null})");
  // The empty label is written as "" and the absent one as null, so the two stay distinct.
  EXPECT_EQ(support::writeJson(chartConfigurationToJSON(kFull)),
            R"({"metrics":[{"name":"m\"","index":-1,"agg":"nullCount"},)"
            R"({"name":"n","index":3,"agg":"variance"}],"xlabel":"","ylabel":null,)"
            R"("chartType":"Stacked Bar","dim1":null,"dim2":{"name":"b","index":1}})");
  // The stored value is database-specific and holds the same JSON text, but the reader below is
  // given bytes, so it must accept a kind other than the one written.
  const auto stored = chartConfigurationToPersistValue(kFull);
  EXPECT_EQ(stored.get<PersistDbSpecific>()->value,
            support::writeJson(chartConfigurationToJSON(kFull)));
  const auto read =
      chartConfigurationFromPersistValue(PersistByteString{stored.get<PersistDbSpecific>()->value});
  ASSERT_TRUE(read) << read.failureText();
  EXPECT_EQ(read.value(), kFull);
}

TEST(ChartConfigurationsTest, EveryChartTypeAndAggregateRoundTrips) {
  for (const auto& [type, text] : chartTypeTexts) {
    // Positions 0 to 6 are the whole range of aggTypeToEnum, so each chart type meets each
    // aggregate. A new aggregate needs a higher bound here.
    for (std::int64_t position = 0; position <= 6; ++position) {
      ChartConfiguration config = kFull;
      config.ccChartType = type;
      config.ccMetrics[0].cmAgg = aggTypeToEnum(position);
      // kFull has no first dimension; setting one makes both take part in the round trip.
      config.ccDim1 = ChartDim{"a", 3};
      const support::Json json = chartConfigurationToJSON(config);
      EXPECT_EQ(chartConfigurationFromJSON(support::JsonIn(json)), config) << text;
    }
  }
}

TEST(ChartConfigurationsTest, ReaderFailuresNameTheFirstBadMember) {
  struct Case {
    std::string document;
    std::string outcome;
  };
  // A valid chart type spliced into the documents, so that the member under test is the one that
  // fails.
  const std::string base = R"("chartType":"Bar")";
  // Errors carry the path to the bad value and one "failed to parse field" per enclosing member.
  // With two bad metrics the first is reported. Unknown members are ignored and missing optional
  // ones read as null. An index must be whole by value: -2.0 and 3e0 pass, 2.9 and 1e-400 are
  // refused. 1e19 is whole but above 9223372036854775807, so it gets the range message with its
  // digits written out.
  const Case cases[] = {
      {R"({"metrics":[],"chartType":"Bar","title":"x"})",
       R"(ok: {"metrics":[],"xlabel":null,"ylabel":null,"chartType":"Bar","dim1":null,"dim2":null})"},
      {"[]", "Error in $: expected ChartConfiguration, encountered Array"},
      {"{}", R"(Error in $: key "metrics" not present)"},
      {R"({"metrics":null})",
       "Error in $.metrics: failed to parse field metrics: expected [a], "
       "encountered Null"},
      {R"({"metrics":[],"xlabel":5,)" + base + "}",
       "Error in $.xlabel: failed to parse field xlabel: expected Text, encountered Number"},
      {R"({"metrics":[],"chartType":"StackedBar"})",
       R"(Error in $.chartType: failed to parse field chartType: ChartType type unrecognized: "StackedBar" (expected one of "Bar", "Stacked Bar", "Line", "Area", "100% Area", "100% Bar", "Table"))"},
      {R"({"metrics":[],"chartType":"stacked bar"})",
       R"(Error in $.chartType: failed to parse field chartType: ChartType type unrecognized: "stacked bar" (expected one of "Bar", "Stacked Bar", "Line", "Area", "100% Area", "100% Bar", "Table"))"},
      {R"({"metrics":[{"index":1,"agg":"sum"},{"name":"a","index":1,"agg":"Sum"}],)" + base + "}",
       R"(Error in $.metrics[0]: failed to parse field metrics: key "name" not present)"},
      {R"({"metrics":[{"name":"a","index":1,"agg":"sum"},{"name":"a","index":1,"agg":"Sum"}],)" +
           base + "}",
       R"(Error in $.metrics[1].agg: failed to parse field metrics: failed to parse field agg: AggType type unrecognized: "Sum" (expected one of "sum", "count", "nullCount", "min", "max", "average", "variance"))"},
      {R"({"metrics":[{"name":"a","index":"3","agg":"sum"}],)" + base + "}",
       "Error in $.metrics[0].index: failed to parse field metrics: failed to parse field index: "
       "expected Int, encountered String"},
      {R"({"metrics":[],)" + base + R"(,"dim1":[]})",
       "Error in $.dim1: failed to parse field dim1: expected ChartDim, encountered Array"},
      {R"({"metrics":[],)" + base + R"(,"dim1":null,"dim2":{"name":"d","index":2.9}})",
       "Error in $.dim2.index: failed to parse field dim2: failed to parse field index: expected "
       "Int, a whole number, encountered 2.9"},
      {R"({"metrics":[],)" + base + R"(,"dim1":{"name":"d","index":1e-400}})",
       "Error in $.dim1.index: failed to parse field dim1: failed to parse field index: expected "
       "Int, a whole number, encountered 1e-400"},
      {R"({"metrics":[],)" + base + R"(,"dim1":{"name":"d","index":1e19}})",
       "Error in $.dim1.index: failed to parse field dim1: failed to parse field index: "
       "10000000000000000000 is out of range for Int"},
      {R"({"metrics":[],)" + base +
           R"(,"dim1":{"name":"d","index":-2.0},"dim2":{"name":"e","index":3e0}})",
       R"(ok: {"metrics":[],"xlabel":null,"ylabel":null,"chartType":"Bar","dim1":{"name":"d","index":-2},"dim2":{"name":"e","index":3}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(readBack(c.document), c.outcome) << c.document;
  // Only the first 11 characters are compared, which leaves out the parser's own wording for the
  // broken document.
  EXPECT_EQ(chartConfigurationFromPersistValue(PersistText{"{"}).failureText().substr(0, 11),
            "Error in $:");
}

TEST(ChartConfigurationsTest, DisplayAndOrder) {
  // Members appear under their C++ names and enums under their enumerator names, not their JSON
  // texts. A dimension inside Just stands as an argument and is parenthesized.
  EXPECT_EQ(
      showsPrecChartConfiguration(0, kFull),
      R"(ChartConfiguration {ccMetrics = [ChartMetric {cmName = "m\"", cmIndex = -1, )"
      R"(cmAgg = NullCount},ChartMetric {cmName = "n", cmIndex = 3, cmAgg = Variance}], )"
      R"(ccXLabel = Just "", ccYLabel = Nothing, ccChartType = StackedBar, ccDim1 = Nothing, )"
      R"(ccDim2 = Just (ChartDim {cdName = "b", cdIndex = 1})})");
  EXPECT_EQ(showsPrecChartDim(11, ChartDim{"a", 2}), R"((ChartDim {cdName = "a", cdIndex = 2}))");
  // The order looks at the index alone: 1 comes before 3 although "b" follows "a". With equal
  // indexes neither comes before the other, yet the two dimensions are not equal.
  EXPECT_TRUE(chartDimBefore(ChartDim{"b", 1}, ChartDim{"a", 3}));
  EXPECT_FALSE(chartDimBefore(ChartDim{"a", 1}, ChartDim{"b", 1}));
  EXPECT_FALSE(chartDimBefore(ChartDim{"b", 1}, ChartDim{"a", 1}));
  // The round parentheses shield the inner commas from the macro, which braces would not do.
  EXPECT_NE(ChartDim({"a", 1}), ChartDim({"b", 1}));

  EXPECT_EQ(aggTypeSucc(AggType::Sum), AggType::Count);
  EXPECT_EQ(aggTypePred(AggType::Variance), AggType::Average);
  // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the exception
  // and checks its type.
  EXPECT_THROW(
      {
        try {
          aggTypeToEnum(-1);
        } catch (const support::Error& e) {
          EXPECT_STREQ(e.what(),
                       "toEnum{AggType}: tag (-1) is outside of enumeration's range (0,6)");
          throw;
        }
      },
      support::Error);
  // The ends do not wrap around: the last value has no successor and the first no predecessor.
  EXPECT_THROW(aggTypeSucc(AggType::Variance), support::Error);
  EXPECT_THROW(aggTypePred(AggType::Sum), support::Error);
}

}  // namespace
}  // namespace lumra::entity
