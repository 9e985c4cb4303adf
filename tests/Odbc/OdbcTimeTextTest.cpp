/*
 * Runs a table of time texts through timeSpanFromText, then feeds each parsed span to timeSpanText
 * and timeOfDayOf. A text that is refused must give no span, and nothing further is checked for
 * it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "Odbc/OdbcTimeText.hpp"

namespace lumra::odbc {
namespace {

TEST(OdbcTimeTextTest, ReadsSignedSpansAndWritesThemAsMySqlDoes) {
  struct Case {
    std::string_view text;
    // The sign flag, hours, minutes and seconds. There is no place for a fraction, so
    // "-00:00:01.5" is cut toward zero to minus one second.
    std::optional<OdbcTimeSpan> span;
    std::string_view written;  // timeSpanText; empty when there is no span
    // Set only for an unsigned span from 00:00:00 to 23:59:59; 24:00:00 is a valid span but has no
    // time of day.
    std::optional<SqlTimeStruct> ofDay;
  };
  // Hours may have one digit or more than two, yet minutes and seconds need exactly two: "7:05:09"
  // is read and written back as "07:05:09", while "12:3:05" is refused. Hours of 999999999 are
  // accepted, and 4294967296, one past the largest 32-bit unsigned value, is not. The last entry
  // gives its length as 9 so that the trailing NUL belongs to the text and makes it invalid.
  const std::vector<Case> cases{
      {"00:00:00", OdbcTimeSpan{false, 0, 0, 0}, "00:00:00", SqlTimeStruct{0, 0, 0}},
      {"12:30:05", OdbcTimeSpan{false, 12, 30, 5}, "12:30:05", SqlTimeStruct{12, 30, 5}},
      {"23:59:59", OdbcTimeSpan{false, 23, 59, 59}, "23:59:59", SqlTimeStruct{23, 59, 59}},
      {"7:05:09", OdbcTimeSpan{false, 7, 5, 9}, "07:05:09", SqlTimeStruct{7, 5, 9}},
      {"012:30:05", OdbcTimeSpan{false, 12, 30, 5}, "12:30:05", SqlTimeStruct{12, 30, 5}},
      {"12:30:05.123456", OdbcTimeSpan{false, 12, 30, 5}, "12:30:05", SqlTimeStruct{12, 30, 5}},
      {"23:59:59.9999999", OdbcTimeSpan{false, 23, 59, 59}, "23:59:59", SqlTimeStruct{23, 59, 59}},
      // A sign that the dropped fraction alone carried goes with it.
      {"-00:00:00.5", OdbcTimeSpan{false, 0, 0, 0}, "00:00:00", SqlTimeStruct{0, 0, 0}},
      {"-00:00:00", OdbcTimeSpan{false, 0, 0, 0}, "00:00:00", SqlTimeStruct{0, 0, 0}},
      // Spans that are no time of day: negative, or a day or more.
      {"-00:00:01", OdbcTimeSpan{true, 0, 0, 1}, "-00:00:01", std::nullopt},
      {"-00:00:01.5", OdbcTimeSpan{true, 0, 0, 1}, "-00:00:01", std::nullopt},
      {"-01:00:00", OdbcTimeSpan{true, 1, 0, 0}, "-01:00:00", std::nullopt},
      {"-23:59:59.5", OdbcTimeSpan{true, 23, 59, 59}, "-23:59:59", std::nullopt},
      {"24:00:00", OdbcTimeSpan{false, 24, 0, 0}, "24:00:00", std::nullopt},
      {"838:59:59", OdbcTimeSpan{false, 838, 59, 59}, "838:59:59", std::nullopt},
      {"-838:59:59", OdbcTimeSpan{true, 838, 59, 59}, "-838:59:59", std::nullopt},
      {"999999999:59:59", OdbcTimeSpan{false, 999999999, 59, 59}, "999999999:59:59", std::nullopt},
      // Not the form.
      {"4294967296:00:00", std::nullopt, "", std::nullopt},
      {"99999999999999999999:00:00", std::nullopt, "", std::nullopt},
      {"", std::nullopt, "", std::nullopt},
      {"-", std::nullopt, "", std::nullopt},
      {"12:60:00", std::nullopt, "", std::nullopt},
      {"12:00:60", std::nullopt, "", std::nullopt},
      {"12:30", std::nullopt, "", std::nullopt},
      {"12:3:05", std::nullopt, "", std::nullopt},
      {"12:30:5", std::nullopt, "", std::nullopt},
      {"12:30:05.", std::nullopt, "", std::nullopt},
      {"12:30:05 ", std::nullopt, "", std::nullopt},
      {" 12:30:05", std::nullopt, "", std::nullopt},
      {"+12:30:05", std::nullopt, "", std::nullopt},
      {"--1:00:00", std::nullopt, "", std::nullopt},
      {"1 12:30:05", std::nullopt, "", std::nullopt},
      {"2024-01-01 12:30:05", std::nullopt, "", std::nullopt},
      {std::string_view("12:30:05\0", 9), std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<OdbcTimeSpan> span = timeSpanFromText(c.text);
    // Stops the whole test at a mismatch, since the checks below dereference the span.
    ASSERT_EQ(span, c.span) << c.text;
    if (!span) continue;
    EXPECT_EQ(timeSpanText(*span), c.written) << c.text;
    EXPECT_EQ(timeOfDayOf(*span), c.ofDay) << c.text;
  }
}

}  // namespace
}  // namespace lumra::odbc
