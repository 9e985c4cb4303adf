#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "Sql/Core/SqlValueCell.hpp"

namespace lumra::sql {
namespace {

using std::chrono::sys_days;
using std::chrono::year;

constexpr std::string_view kRange = "-27200-01-01 to 31099-12-31.";

// The cell of a value, or "!" and the failure text, so one table row holds one case.
std::string cellOf(const SqlValue& value) {
  try {
    return entity::showField(sqlValueToCell(value));
  } catch (const CellRangeError& e) {
    return "!" + std::string(e.what());
  }
}

// A cell holds the whole centuries within a UtcTime's reach: both edges, a leap second on each
// edge day, the days just beyond, and the values of the drivers' widest types (the date types'
// maxima on PostgreSQL, the 16-bit years of ODBC).
TEST(SqlValueCellTest, DatesHoldWithinTheWholeCenturiesOfTheTicksAndFailBeyondNamingTheRange) {
  struct Case {
    SqlValue value;
    std::string cell;  // "!" and the failure text when no cell holds the value
  };
  const std::string outside = " is outside the range a result can hold, " + std::string(kRange);
  const Case cases[] = {
      {DateValue{9999, 12, 31}, "DateF 9999-12-31 00:00:00 UTC"},
      {DateValue{31000, 1, 1}, "DateF 31000-01-01 00:00:00 UTC"},
      {DateValue{31099, 12, 31}, "DateF 31099-12-31 00:00:00 UTC"},
      {TimestampValue{{31099, 12, 31}, {23, 59, 59'999'999'900'000}},
       "DateF 31099-12-31 23:59:59.9999999 UTC"},
      {TimestampValue{{31099, 12, 31}, {23, 59, 60'500'000'000'000}},
       "DateF 31099-12-31 23:59:60.5 UTC"},
      {DateValue{31100, 1, 1}, "!The date 31100-01-01" + outside},
      {TimestampValue{{31100, 1, 1}, {}}, "!The timestamp 31100-01-01 00:00:00 UTC" + outside},
      {DateValue{31197, 9, 13}, "!The date 31197-09-13" + outside},
      {DateValue{35000, 1, 1}, "!The date 35000-01-01" + outside},
      {DateValue{5874897, 12, 31}, "!The date 5874897-12-31" + outside},
      {TimestampValue{{294276, 12, 31}, {23, 59, 59'999'999'000'000}},
       "!The timestamp 294276-12-31 23:59:59.999999 UTC" + outside},
      {DateValue{32767, 12, 31}, "!The date 32767-12-31" + outside},
      {DateValue{100'000'000, 1, 1}, "!The date 100000000-01-01" + outside},
      {DateValue{-4713, 11, 24}, "DateF -4713-11-24 00:00:00 UTC"},
      {DateValue{-27200, 1, 1}, "DateF -27200-01-01 00:00:00 UTC"},
      {TimestampValue{{-27200, 1, 1}, {23, 59, 60'000'000'000'000}},
       "DateF -27200-01-01 23:59:60 UTC"},
      {DateValue{-27201, 12, 31}, "!The date -27201-12-31" + outside},
      {TimestampValue{{-27201, 12, 31}, {23, 59, 59'000'000'000'000}},
       "!The timestamp -27201-12-31 23:59:59 UTC" + outside},
      {DateValue{-32768, 1, 1}, "!The date -32768-01-01" + outside},
      // The server's infinite dates lie beyond every edge, and a cell holds them.
      {kInfiniteFutureDate, "DateF infinity"},
      {kInfinitePastDate, "DateF -infinity"},
      {TimestampValue{kInfiniteFutureDate, {}}, "DateF infinity"},
      {TimestampValue{kInfinitePastDate, {}}, "DateF -infinity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cellOf(c.value), c.cell) << showSqlValue(c.value);
    const std::optional<Failure> failure = cellRangeFailure(c.value);
    EXPECT_EQ(failure ? "!" + failure->message : "", c.cell.starts_with("!") ? c.cell : "")
        << showSqlValue(c.value);
  }
  EXPECT_EQ(std::get<entity::DateF>(sqlValueToCell(DateValue{-27200, 1, 1})).time,
            entity::UtcTime{sys_days{year{-27200} / 1 / 1}});
  for (const SqlValue& value : {SqlValue{TextValue{"35000-01-01"}}, SqlValue{NullValue{}},
                                SqlValue{TimeValue{23, 59, 0}}, SqlValue{IntValue{-1}}}) {
    EXPECT_FALSE(cellRangeFailure(value)) << showSqlValue(value);
  }
}

// A decimal a double cannot hold becomes the nearest finite, nonzero double of its sign; one a
// double holds its nearest double, zero zero.
TEST(SqlValueCellTest, DecimalsBeyondADoubleBecomeTheNearestFiniteNonzeroDouble) {
  const double largest = std::numeric_limits<double>::max();
  const double smallest = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* decimal;
    double number;
  } cases[] = {
      {"1e1000", largest},
      {"-1e400", -largest},
      {"1.8e308", largest},
      {"1e-1000", smallest},
      {"-1e-330", -smallest},
      {"3e-324", smallest},
      {"1e300", 1e300},
      {"0", 0.0},
      {"1.7976931348623157e308", largest},
      {"2.5e-320", 2.5e-320},
      {"-12.5", -12.5},
  };
  for (const auto& c : cases) {
    const SqlValue value{NumericValue{*Decimal::fromText(c.decimal)}};
    EXPECT_EQ(std::get<entity::NumberF>(sqlValueToCell(value)).number, c.number) << c.decimal;
  }
  EXPECT_EQ(std::get<entity::TextF>(sqlValueToCell(TimeValue{24, 0, 0})).text, "24:00:00");
}

}  // namespace
}  // namespace lumra::sql
