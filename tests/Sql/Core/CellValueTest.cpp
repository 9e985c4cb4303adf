#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql {
namespace {

NumericValue decimal(std::string_view text) { return NumericValue{*Decimal::fromText(text)}; }

TEST(CellValueTest, DisplaysEachAlternative) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<SqlValue, std::string>> cases = {
      {TextValue{"x"}, "TextValue \"x\""},
      {TextValue{"a\"b\\c\nd"}, "TextValue \"a\\\"b\\\\c\\nd\""},
      {TextValue{"\xC3\xA9"}, "TextValue \"\\233\""},
      {TextValue{"\xC3\xA9"
                 "1"},
       "TextValue \"\\233\\&1\""},
      {TextValue{"\x0EH\x01\x7F\t"}, "TextValue \"\\SO\\&H\\SOH\\DEL\\t\""},
      {BinaryValue{std::string("\xC3\x00", 2)}, "BinaryValue \"\\195\\NUL\""},
      {OtherValue{"{1,2}"}, "OtherValue \"{1,2}\""},
      {IntValue{-7}, "IntValue (-7)"},
      {IntValue{42}, "IntValue 42"},
      {IntValue{std::numeric_limits<std::int64_t>::min()}, "IntValue (-9223372036854775808)"},
      {DoubleValue{0.1}, "DoubleValue 0.1"},
      {DoubleValue{1.5}, "DoubleValue 1.5"},
      {DoubleValue{100.0}, "DoubleValue 100.0"},
      {DoubleValue{0.0}, "DoubleValue 0.0"},
      {DoubleValue{-0.0}, "DoubleValue (-0.0)"},
      {DoubleValue{-2.5}, "DoubleValue (-2.5)"},
      {DoubleValue{0.01}, "DoubleValue 1.0e-2"},
      {DoubleValue{0.05}, "DoubleValue 5.0e-2"},
      {DoubleValue{1234567.0}, "DoubleValue 1234567.0"},
      {DoubleValue{1.0e7}, "DoubleValue 1.0e7"},
      {DoubleValue{12345678.0}, "DoubleValue 1.2345678e7"},
      {DoubleValue{std::nan("")}, "DoubleValue NaN"},
      {DoubleValue{inf}, "DoubleValue Infinity"},
      {DoubleValue{-inf}, "DoubleValue (-Infinity)"},
      {decimal("-12.5"), "NumericValue -12.5"},
      {decimal("-1"), "NumericValue -1.0"},
      {decimal("-0.5"), "NumericValue -0.5"},
      {decimal("0"), "NumericValue 0.0"},
      {decimal("1.50"), "NumericValue 1.5"},
      {decimal("0.001"), "NumericValue 1.0e-3"},
      {decimal("123456789"), "NumericValue 1.23456789e8"},
      {BoolValue{true}, "BoolValue True"},
      {DateValue{2016, 2, 29}, "DateValue 2016-02-29"},
      {DateValue{33, 1, 5}, "DateValue 0033-01-05"},
      {TimeValue{3, 4, 5 * kPicosPerSecond}, "TimeValue 03:04:05"},
      {TimeValue{12, 30, 5 * kPicosPerSecond + kPicosPerSecond / 4}, "TimeValue 12:30:05.25"},
      {TimeValue{0, 0, 1}, "TimeValue 00:00:00.000000000001"},
      {TimestampValue{{2016, 1, 2}, {3, 4, 5 * kPicosPerSecond}},
       "TimestampValue 2016-01-02 03:04:05 UTC"},
      {NullValue{}, "NullValue"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(showSqlValue(value), expected);
  }
}

TEST(CellValueTest, NestedValuesTakeParenthesesButNullNever) {
  EXPECT_EQ(showSqlValue(TextValue{"x"}, 11), "(TextValue \"x\")");
  EXPECT_EQ(showSqlValue(IntValue{-1}, 11), "(IntValue (-1))");
  EXPECT_EQ(showSqlValue(NullValue{}, 11), "NullValue");
}

TEST(CellValueTest, RowsDisplayAsBracketedLists) {
  EXPECT_EQ(showRow({TextValue{"PRIMARY"}, NullValue{}, IntValue{-3}}),
            "[TextValue \"PRIMARY\",NullValue,IntValue (-3)]");
  EXPECT_EQ(showRow({}), "[]");
}

TEST(CellValueTest, EqualityIsPerAlternativeWithExactDecimals) {
  const double nan = std::nan("");
  EXPECT_EQ(SqlValue(decimal("1.50")), SqlValue(decimal("1.5")));
  EXPECT_EQ(SqlValue(decimal("150e-2")), SqlValue(decimal("15e-1")));
  EXPECT_NE(SqlValue(decimal("1e400")), SqlValue(decimal("1e401")));
  EXPECT_NE(SqlValue(DoubleValue{nan}), SqlValue(DoubleValue{nan}));
  EXPECT_EQ(SqlValue(DoubleValue{0.0}), SqlValue(DoubleValue{-0.0}));
  EXPECT_NE(SqlValue(IntValue{1}), SqlValue(decimal("1")));
  EXPECT_NE(SqlValue(IntValue{1}), SqlValue(DoubleValue{1.0}));
  EXPECT_NE(SqlValue(BinaryValue{"a"}), SqlValue(OtherValue{"a"}));
  EXPECT_EQ(SqlValue(NullValue{}), SqlValue(NullValue{}));
}

TEST(ColumnTypeTest, JsonTextsRoundTripAndUnknownsFail) {
  using support::Json;
  using support::JsonIn;
  for (int i = 0; i <= static_cast<int>(ColumnType::OtherType); ++i) {
    const auto type = static_cast<ColumnType>(i);
    const Json written = columnTypeToJson(type);
    EXPECT_EQ(columnTypeFromJson(JsonIn(written)), type) << i;
    std::string direct;
    appendColumnTypeJson(direct, type);
    EXPECT_EQ(direct, support::writeJson(written));
  }
  EXPECT_EQ(columnTypeToJson(ColumnType::TimestampType), Json("timestamp"));
  EXPECT_EQ(columnTypeFromJson(JsonIn(Json("time"))), ColumnType::TimeType);
  const std::vector<std::pair<Json, std::string>> failures = {
      {Json("Text"), "Invalid value of type Lumra.Sql.type: Text"},
      {Json(3), "expected Text, encountered Number"},
      {Json(nullptr), "expected Text, encountered Null"},
  };
  for (const auto& [value, text] : failures) {
    try {
      columnTypeFromJson(JsonIn(value));
      ADD_FAILURE() << "accepted " << support::writeJson(value);
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  EXPECT_EQ(showColumnType(ColumnType::TimestampType), "TimestampType");
}

}  // namespace
}  // namespace lumra::sql
