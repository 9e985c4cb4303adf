#include <gtest/gtest.h>

#include <string>

#include "Sql/OdbcDriver/OdbcDateText.hpp"

namespace lumra::sql {
namespace {

// The server's text of a date column's value: a calendar date or time is its value; a date MySQL
// keeps that is no calendar date is the text itself at its place among the dates; a text of no
// date form sorts after every date.
TEST(OdbcDateTextTest, CalendarDatesAreValuesAndOtherDatesTheirTextAtTheirPlace) {
  struct Case {
    std::string text;
    std::string value;
    entity::DatePlace place{};  // of a DateTextValue
  };
  const Case cases[] = {
      {"2020-01-15", "DateValue 2020-01-15"},
      {"2020-02-29 23:59:59.25", "TimestampValue 2020-02-29 23:59:59.25 UTC"},
      {"0000-01-01 00:00:00.000000", "TimestampValue 0000-01-01 00:00:00 UTC"},
      {"0000-00-00", "DateTextValue \"0000-00-00\"", {0, 0, 0, 0}},
      {"2020-02-31 23:59:59.999",
       "DateTextValue \"2020-02-31 23:59:59.999\"",
       {2020, 2, 31, 86'399'999'000}},
      {"2020-00-15 10:00:00.5",
       "DateTextValue \"2020-00-15 10:00:00.5\"",
       {2020, 0, 15, 36'000'500'000}},
      {"2019-02-29", "DateTextValue \"2019-02-29\"", {2019, 2, 29, 0}},
      {"2020-01-01 24:00:00",
       "DateTextValue \"2020-01-01 24:00:00\"",
       {2020, 1, 1, 86'400'000'000}},
      {"20-1-1", "DateTextValue \"20-1-1\"", {entity::kDatePlaceYearLimit, 0, 0, 0}},
      {"2020-01-01 10:00:00.1234567",
       "DateTextValue \"2020-01-01 10:00:00.1234567\"",
       {entity::kDatePlaceYearLimit, 0, 0, 0}},
      {"", "TextValue \"\""},
  };
  for (const Case& c : cases) {
    const SqlValue value = dateOfServerText(c.text);
    EXPECT_EQ(showSqlValue(value), c.value) << c.text;
    if (const auto* date = std::get_if<DateTextValue>(&value)) {
      EXPECT_EQ(date->date.place(), c.place) << c.text;
    }
  }
  // Only a text cell of a date column is read so; every other cell as it is.
  const std::optional<odbc::OdbcValue> text = odbc::OdbcCell<odbc::OdbcType::VARCHAR>{"2020-01-15"};
  EXPECT_EQ(showSqlValue(convertOdbcCell(ColumnType::TimestampType, text)), "DateValue 2020-01-15");
  EXPECT_EQ(showSqlValue(convertOdbcCell(ColumnType::TextType, text)), "TextValue \"2020-01-15\"");
  EXPECT_EQ(showSqlValue(convertOdbcCell(ColumnType::DateType, std::nullopt)), "NullValue");
}

}  // namespace
}  // namespace lumra::sql
