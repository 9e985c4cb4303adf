#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Sql/Core/SqlValueCell.hpp"

namespace lumra::sql {
namespace {

using std::chrono::sys_days;
using std::chrono::year;

// A cell holds the whole centuries within a UtcTime's reach: both edges, a leap second on each
// edge day, the days just beyond, and the values of the drivers' widest types (the date types'
// maxima on PostgreSQL, the 16-bit years of ODBC). Beyond, a value is the text of its date (and
// time), placed among the dates: after every date a cell holds on its side, before infinity.
TEST(SqlValueCellTest, DatesHoldWithinTheWholeCenturiesOfTheTicksAndBeyondAreTheirText) {
  struct Case {
    SqlValue value;
    std::string cell;
  };
  const Case cases[] = {
      {DateValue{9999, 12, 31}, "DateF 9999-12-31 00:00:00 UTC"},
      {DateValue{31000, 1, 1}, "DateF 31000-01-01 00:00:00 UTC"},
      {DateValue{31099, 12, 31}, "DateF 31099-12-31 00:00:00 UTC"},
      {TimestampValue{{31099, 12, 31}, {23, 59, 59'999'999'900'000}},
       "DateF 31099-12-31 23:59:59.9999999 UTC"},
      {TimestampValue{{31099, 12, 31}, {23, 59, 60'500'000'000'000}},
       "DateF 31099-12-31 23:59:60.5 UTC"},
      {DateValue{31100, 1, 1}, "DateTextF \"31100-01-01\""},
      {TimestampValue{{31100, 1, 1}, {}}, "DateTextF \"31100-01-01 00:00:00\""},
      {DateValue{31197, 9, 13}, "DateTextF \"31197-09-13\""},
      {DateValue{5874897, 12, 31}, "DateTextF \"5874897-12-31\""},
      {TimestampValue{{294276, 12, 31}, {23, 59, 59'999'999'000'000}},
       "DateTextF \"294276-12-31 23:59:59.999999\""},
      {DateValue{100'000'000, 1, 1}, "DateTextF \"100000000-01-01\""},
      {DateValue{-4713, 11, 24}, "DateF -4713-11-24 00:00:00 UTC"},
      {DateValue{-27200, 1, 1}, "DateF -27200-01-01 00:00:00 UTC"},
      {TimestampValue{{-27200, 1, 1}, {23, 59, 60'000'000'000'000}},
       "DateF -27200-01-01 23:59:60 UTC"},
      {DateValue{-27201, 12, 31}, "DateTextF \"-27201-12-31\""},
      {TimestampValue{{-27201, 12, 31}, {23, 59, 59'000'000'000'000}},
       "DateTextF \"-27201-12-31 23:59:59\""},
      // The server's infinite dates lie beyond every edge, and a cell holds them.
      {kInfiniteFutureDate, "DateF infinity"},
      {kInfinitePastDate, "DateF -infinity"},
      {TimestampValue{kInfiniteFutureDate, {}}, "DateF infinity"},
      {TimestampValue{kInfinitePastDate, {}}, "DateF -infinity"},
  };
  for (const Case& c : cases) {
    const entity::Field cell = sqlValueToCell(c.value);
    EXPECT_EQ(entity::showField(cell), c.cell) << showSqlValue(c.value);
    const DateValue& date = std::holds_alternative<DateValue>(c.value)
                                ? std::get<DateValue>(c.value)
                                : std::get<TimestampValue>(c.value).date;
    EXPECT_EQ(dateCellHolds(date), std::holds_alternative<entity::DateF>(cell))
        << showSqlValue(c.value);
  }
  EXPECT_EQ(std::get<entity::DateF>(sqlValueToCell(DateValue{-27200, 1, 1})).time,
            entity::UtcTime{sys_days{year{-27200} / 1 / 1}});
  const auto order = [](const SqlValue& a, const SqlValue& b) {
    return entity::compareField(sqlValueToCell(a), sqlValueToCell(b));
  };
  EXPECT_EQ(order(DateValue{31099, 12, 31}, DateValue{31100, 1, 1}), entity::FieldComparison::Less);
  EXPECT_EQ(order(TimestampValue{{31100, 1, 1}, {0, 0, 1}}, TimestampValue{{31100, 1, 1}, {}}),
            entity::FieldComparison::Greater);
  EXPECT_EQ(order(DateValue{5874897, 12, 31}, kInfiniteFutureDate), entity::FieldComparison::Less);
  EXPECT_EQ(order(DateValue{-27201, 12, 31}, DateValue{-27200, 1, 1}),
            entity::FieldComparison::Less);
  EXPECT_EQ(order(kInfinitePastDate, DateValue{-27201, 12, 31}), entity::FieldComparison::Less);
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

// Every decimal reads as the double nearest to it, as its text does: short digits at every small
// exponent (read without the text) and the longer ones and larger exponents beside them.
TEST(SqlValueCellTest, DecimalsReadAsTheNearestDoubleOfTheirText) {
  std::mt19937_64 rng(5);
  std::vector<std::string> texts{"0.1",
                                 "0.3",
                                 "123456789012345",
                                 "1234567890123456",
                                 "9007199254740993",
                                 "1e22",
                                 "1e23",
                                 "4.35",
                                 "-1e-22",
                                 "7e-23"};
  for (int i = 0; i < 20000; ++i) {
    std::string text = (rng() % 2 == 0) ? "-" : "";
    text += static_cast<char>('1' + rng() % 9);
    for (auto d = rng() % 17; d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    text += "e" + std::to_string(static_cast<int>(rng() % 51) - 25);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::optional<Decimal> decimal = Decimal::fromText(text);
    ASSERT_TRUE(decimal) << text;
    const double number =
        std::get<entity::NumberF>(sqlValueToCell(SqlValue{NumericValue{*decimal}})).number;
    EXPECT_EQ(number, std::strtod(text.c_str(), nullptr)) << text;
  }
}

}  // namespace
}  // namespace lumra::sql
