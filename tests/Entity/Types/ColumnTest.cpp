/*
 * Checks how table columns, schemas and chart compute statuses are displayed, compared and carried
 * through JSON. Display and equality come first, and the JSON round trips then lean on that
 * equality: a value is written to text, decoded and compared with the original. Refused input goes
 * through one helper that turns a decode failure into its message, so a table row can expect
 * either a failure text or a successful read.
 */
#include <gtest/gtest.h>

#include "Entity/Types/Column.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

TEST(ColumnTest, Displays) {
  const Column column{"name", ColumnKind::NumberT};
  EXPECT_EQ(showColumn(column), R"(Column "name" NumberT)");
  // Precedence 11 stands for an argument position, so the constructor with its arguments is
  // wrapped in parentheses; showColumn gives the bare form.
  EXPECT_EQ(showsPrecColumn(11, column), R"((Column "name" NumberT))");
  EXPECT_EQ(showColumns({}), "[]");
  const Schema two{{"a", ColumnKind::TextT}, {"b\"", ColumnKind::DateT}};
  EXPECT_EQ(showColumns(two), R"([Column "a" TextT,Column "b\"" DateT])");
  for (auto kind : {ColumnKind::TextT, ColumnKind::NumberT, ColumnKind::DateT}) {
    // This asks just for a non-empty name. Exact spellings, such as "date" for DateT, are pinned
    // by the JSON tests below.
    EXPECT_EQ(columnKindJsonName(kind).size() > 0, true);
  }
  EXPECT_EQ(showColumnKind(ColumnKind::DateT), "DateT");
}

TEST(ColumnTest, EqualityComparesNameAndKind) {
  EXPECT_EQ((Column{"a", ColumnKind::TextT}), (Column{"a", ColumnKind::TextT}));
  EXPECT_NE((Column{"a", ColumnKind::TextT}), (Column{"A", ColumnKind::TextT}));
  EXPECT_NE((Column{"a", ColumnKind::TextT}), (Column{"a", ColumnKind::NumberT}));
}

TEST(ChartComputeStatusTest, DisplayAndEquality) {
  const ChartComputeStatus success = ChartComputeSuccess{};
  EXPECT_EQ(showsPrecChartComputeStatus(0, success), "ChartComputeSuccess");
  // A constructor without arguments needs no parentheses even at precedence 11, unlike the failure
  // below.
  EXPECT_EQ(showsPrecChartComputeStatus(11, success), "ChartComputeSuccess");
  const ChartComputeStatus failure = ChartComputeFailure{"bad \"x\""};
  EXPECT_EQ(showsPrecChartComputeStatus(0, failure), R"(ChartComputeFailure "bad \"x\"")");
  EXPECT_EQ(showsPrecChartComputeStatus(11, failure), R"((ChartComputeFailure "bad \"x\""))");
  // The bytes C3 A9 are the single character 233, shown as a decimal escape. The \& after it keeps
  // the digit 1 from reading as part of the number, as in \2331. The literal is split for a like
  // reason: \xa91 would be one hex escape.
  EXPECT_EQ(showsPrecChartComputeStatus(0, ChartComputeFailure{"\xc3\xa9"
                                                               "1"}),
            R"(ChartComputeFailure "\233\&1")");

  EXPECT_NE(ChartComputeStatus(ChartComputeFailure{"a"}),
            ChartComputeStatus(ChartComputeFailure{"A"}));
  // A failure with an empty message still differs from success.
  EXPECT_NE(success, ChartComputeStatus(ChartComputeFailure{""}));
  EXPECT_EQ(success, ChartComputeStatus(ChartComputeSuccess{}));
}

}  // namespace
}  // namespace lumra::entity

namespace lumra::entity {
namespace {

// The failure text ("Error in $...: ...") of reading text with read, or "ok".
template <class F>
std::string failureOf(std::string_view text, F read) {
  try {
    // The decoded value is dropped, since callers want the outcome alone. An exception of another
    // type is not caught and fails the test.
    support::decodeJson(text, read);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "ok";
}

TEST(ColumnJsonTest, RoundTripsAndFailures) {
  const Schema schema{
      {"a", ColumnKind::TextT}, {"b", ColumnKind::NumberT}, {"c", ColumnKind::DateT}};
  const std::string text = support::writeJson(schemaToJSON(schema));
  EXPECT_EQ(support::decodeJson(text, schemaFromJSON), schema);
  EXPECT_EQ(support::writeJson(columnToJSON({"n", ColumnKind::DateT})),
            R"({"name":"n","type":"date"})");

  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  // The first row shows that type names are case-sensitive. The second has two faults, no name and
  // a bad type, and the name is the one reported. The last shows that an unknown key is ignored.
  const Case cases[] = {
      {R"({"name":"a","type":"Text"})", "Error in $: unknown Column type: Text"},
      {R"({"type":"bad"})", "Error in $: key \"name\" not present"},
      {R"({"name":1,"type":"text"})",
       "Error in $.name: failed to parse field name: expected Text, encountered Number"},
      {R"([1])", "Error in $: expected Column, encountered Array"},
      {R"({"name":"a","type":"text","x":1})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.json, columnFromJSON), c.failure) << c.json;
  // The path points at the element that failed, counted from zero: the second column is $[1].
  EXPECT_EQ(failureOf(R"([{"name":"a","type":"text"},{"name":"b","type":"Date"}])", schemaFromJSON),
            "Error in $[1]: unknown Column type: Date");
}

TEST(ChartComputeStatusJsonTest, RoundTripsAndFailures) {
  for (const ChartComputeStatus& status : {ChartComputeStatus(ChartComputeSuccess{}),
                                           ChartComputeStatus(ChartComputeFailure{"no \"x\""})}) {
    const std::string text = support::writeJson(chartComputeStatusToJSON(status));
    EXPECT_EQ(support::decodeJson(text, chartComputeStatusFromJSON), status) << text;
  }
  EXPECT_EQ(support::writeJson(chartComputeStatusToJSON(ChartComputeSuccess{})),
            R"({"tag":"success"})");
  // On success the status key is not looked at, so even a number there is accepted.
  EXPECT_EQ(support::decodeJson(R"({"tag":"success","status":5})", chartComputeStatusFromJSON),
            ChartComputeStatus(ChartComputeSuccess{}));
  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  // A tag that is not text gives the same message as an unknown word, and the match is
  // case-sensitive. Without a tag, a status alone does not make a failure.
  const Case cases[] = {
      {R"({"tag":"failure"})", "Error in $: key \"status\" not present"},
      {R"({"status":"x"})", "Error in $: key \"tag\" not present"},
      {R"({"tag":true})", "Error in $: unrecognized ChartComputeStatus tag"},
      {R"({"tag":"Success"})", "Error in $: unrecognized ChartComputeStatus tag"},
      {R"(null)", "Error in $: expected ChartComputeStatus, encountered Null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf(c.json, chartComputeStatusFromJSON), c.failure) << c.json;
}

}  // namespace
}  // namespace lumra::entity
