/*
 * Pins the exact display text and the equality rules of columns, schemas and chart compute
 * statuses. The expected strings follow the form of Haskell's Show: a value with arguments gains
 * parentheses at precedence 11, and text is quoted with Haskell escapes.
 */
#include "Entity/Column.hpp"

#include <gtest/gtest.h>

namespace lumra::entity {
namespace {

TEST(ColumnTest, Displays) {
  const Column column{"name", ColumnKind::NumberT};
  EXPECT_EQ(showColumn(column), R"(Column "name" NumberT)");
  EXPECT_EQ(showsPrecColumn(11, column), R"((Column "name" NumberT))");
  EXPECT_EQ(showColumns({}), "[]");
  const Schema two{{"a", ColumnKind::TextT}, {"b\"", ColumnKind::DateT}};
  // List items are joined by a comma with no space after it, and a quote inside a name is escaped.
  EXPECT_EQ(showColumns(two), R"([Column "a" TextT,Column "b\"" DateT])");
  for (auto kind : {ColumnKind::TextT, ColumnKind::NumberT, ColumnKind::DateT}) {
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
  // A constructor without arguments stays bare even at precedence 11.
  EXPECT_EQ(showsPrecChartComputeStatus(11, success), "ChartComputeSuccess");
  const ChartComputeStatus failure = ChartComputeFailure{"bad \"x\""};
  EXPECT_EQ(showsPrecChartComputeStatus(0, failure), R"(ChartComputeFailure "bad \"x\"")");
  EXPECT_EQ(showsPrecChartComputeStatus(11, failure), R"((ChartComputeFailure "bad \"x\""))");
  // The literal is split so that the hex escape does not swallow the digit 1. Bytes C3 A9 are
  // U+00E9, decimal 233, and \& keeps the following 1 out of that numeric escape.
  EXPECT_EQ(showsPrecChartComputeStatus(0, ChartComputeFailure{"\xc3\xa9" "1"}),
            R"(ChartComputeFailure "\233\&1")");

  EXPECT_NE(ChartComputeStatus(ChartComputeFailure{"a"}), ChartComputeStatus(ChartComputeFailure{"A"}));
  EXPECT_NE(success, ChartComputeStatus(ChartComputeFailure{""}));
  EXPECT_EQ(success, ChartComputeStatus(ChartComputeSuccess{}));
}

}  // namespace
}  // namespace lumra::entity
