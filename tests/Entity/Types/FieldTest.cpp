/*
 * Checks table cells (text, number, date, date text and null) through their outward forms and
 * their comparisons. The same cell is written differently for export, for JSON and for display, so
 * each form has its own table of cells and expected texts. Comparison comes in two kinds that must
 * not be mixed up: equality and compareField follow the floating-point rules for NaN, while the
 * sort orders treat NaNs as equivalent and put them after the other numbers. Typed reading of a
 * cell as a given column kind is checked as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Entity/Types/Field.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

using namespace std::chrono;

// NaN is unequal to itself, so the tests below look for it with std::isnan or through the sort
// order, not by expecting equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The nanosecond term makes the whole sum a 64-bit nanosecond count, which reaches only from about
// 1677 to 2262; years beyond that need farAt. The floor then brings it to UtcTime's coarser ticks
// of 100 ns, so 123,456,700 ns becomes 1,234,567 ticks.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long nanos = 0) {
  return floor<UtcTime::duration>(sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} +
                                  nanoseconds{nanos});
}

// Midnight of a day outside the range of nanosecond arithmetic.
UtcTime farAt(int y, unsigned mo, unsigned d) {
  // The day count goes into UtcTime directly, with no sum in nanoseconds on the way that could
  // overflow.
  return UtcTime{sys_days{year{y} / mo / d}.time_since_epoch()};
}
using support::UtcTicks;

TEST(FieldTest, ExportText) {
  struct Case {
    Field cell;
    std::string_view bytes;
  };
  // Empty text and null both export as no bytes, so the export does not tell them apart. Numbers
  // keep at least one decimal and take no exponent. Times are cut to the millisecond, not rounded:
  // 9,999,999 ticks past 23:59:59 stay .999 instead of moving into the next day.
  const Case cases[] = {
      {TextF{"a,b"}, "a,b"},
      {TextF{""}, ""},
      {NullF{}, ""},
      {NumberF{1}, "1.0"},
      {NumberF{0.5}, "0.5"},
      {NumberF{0.001}, "0.001"},
      {NumberF{1e21}, "1000000000000000000000.0"},
      {NumberF{-2.25}, "-2.25"},
      {NumberF{-0.0}, "-0.0"},
      {NumberF{kNaN}, "NaN"},
      {NumberF{kInf}, "Infinity"},
      {NumberF{-kInf}, "-Infinity"},
      {DateF{at(2016, 1, 2, 3, 4, 5, 678'900'000)}, "2016-01-02 03:04:05.678"},
      {DateF{at(2016, 1, 2, 3, 4, 5)}, "2016-01-02 03:04:05.000"},
      {DateF{at(2016, 1, 2, 3, 4, 5, 123'456'700)}, "2016-01-02 03:04:05.123"},
      {DateF{farAt(999, 12, 31) + hours{23} + minutes{59} + seconds{59} + UtcTicks{9'999'999}},
       "0999-12-31 23:59:59.999"},
      {DateF{farAt(12345, 6, 7) + hours{8}}, "12345-06-07 08:00:00.000"},
      // At least four digits after the sign, as ISO 8601's expanded years.
      {DateF{farAt(-1, 1, 1) + UtcTicks{10'000}}, "-0001-01-01 00:00:00.001"},
      {DateF{farAt(-43, 3, 15)}, "-0043-03-15 00:00:00.000"},
      {DateF{farAt(-999, 12, 31) + hours{23}}, "-0999-12-31 23:00:00.000"},
      {DateF{farAt(-1000, 1, 1)}, "-1000-01-01 00:00:00.000"},
      {DateF{farAt(-27258, 4, 21)}, "-27258-04-21 00:00:00.000"},
      {DateF{farAt(0, 1, 1)}, "0000-01-01 00:00:00.000"},
      {DateF{support::kInfiniteFuture}, "infinity"},
      {DateF{support::kInfinitePast}, "-infinity"},
      {DateTextF{DateText({2020, 2, 31, 0}, "2020-02-31")}, "2020-02-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(cellToBytes(c.cell), c.bytes) << c.bytes;
}

// Numbers that no short decimal holds exactly: the text carries the shortest digits that read
// back as the double, padded with zeros, never the binary value's longer exact expansion.
TEST(FieldTest, ExportTextOfInexactNumbersIsShortestDigitsPadded) {
  const auto zeros = [](std::size_t n) { return std::string(n, '0'); };
  struct Case {
    double number;
    std::string bytes;
  };
  // In the 1.2e25 row the digits 12 stand for 1.2 and 24 zeros bring them to scale. The literal
  // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so the value tested is already the
  // one ending in 992.
  const Case cases[] = {
      {0.1, "0.1"},
      {-0.3, "-0.3"},
      {1.2e25, "12" + zeros(24) + ".0"},
      {1e22, "1" + zeros(22) + ".0"},
      {1e23, "1" + zeros(23) + ".0"},
      {1e300, "1" + zeros(300) + ".0"},
      {-1.7976931348623157e308, "-17976931348623157" + zeros(292) + ".0"},
      {5e-324, "0." + zeros(323) + "5"},
      {2.2250738585072014e-308, "0." + zeros(307) + "22250738585072014"},
      {123456789012345678.0, "123456789012345680.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1234.5678, "1234.5678"},
      {1.5e-7, "0.00000015"},
  };
  for (const auto& c : cases) {
    const std::string bytes = cellToBytes(NumberF{c.number});
    EXPECT_EQ(bytes, c.bytes) << c.bytes;
    // Reading the text back must give the identical double, so exact comparison is meant here; the
    // table holds no NaN, which would fail it.
    EXPECT_EQ(std::strtod(bytes.c_str(), nullptr), c.number) << c.bytes;
  }
}

TEST(FieldTest, JsonTimeTextKeepsGroupsOfThreeDigits) {
  // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that lose
  // nothing: 500 ms gives .500, 1.25 ms gives .001250, and 123,456,700 ns needs all nine.
  EXPECT_EQ(fieldTimeJsonText(at(2016, 1, 2, 3, 4, 5)), "2016-01-02T03:04:05Z");
  EXPECT_EQ(fieldTimeJsonText(at(2016, 1, 2, 3, 4, 5, 500'000'000)), "2016-01-02T03:04:05.500Z");
  EXPECT_EQ(fieldTimeJsonText(at(2016, 1, 2, 3, 4, 5, 1'250'000)), "2016-01-02T03:04:05.001250Z");
  EXPECT_EQ(fieldTimeJsonText(at(2016, 1, 2, 3, 4, 5, 123'456'700)),
            "2016-01-02T03:04:05.123456700Z");
  EXPECT_EQ(fieldTimeJsonText(farAt(-43, 3, 15) + hours{12}), "-0043-03-15T12:00:00Z");
  EXPECT_EQ(fieldTimeJsonText(farAt(-1, 1, 1) + UtcTicks{5'000'000}), "-0001-01-01T00:00:00.500Z");
  EXPECT_EQ(fieldTimeJsonText(farAt(31197, 9, 13)), "31197-09-13T00:00:00Z");
  EXPECT_EQ(fieldTimeJsonText(support::kInfiniteFuture), "infinity");
  EXPECT_EQ(fieldTimeJsonText(support::kInfinitePast), "-infinity");
  // An infinite date becomes a JSON string, whereas an infinite number becomes null.
  EXPECT_EQ(cellValueToJSON(DateF{support::kInfinitePast}), support::Json("-infinity"));
  // Inside a leap second the clock reads 23:59:60, on the second's own day.
  const UtcTime leap = UtcTime::inLeapSecondOf(
      std::chrono::sys_days{std::chrono::year{2016} / 12 / 31}, std::chrono::milliseconds{500});
  EXPECT_EQ(fieldTimeJsonText(leap), "2016-12-31T23:59:60.500Z");
  // Display drops trailing zeros of the fraction, so the same instant shows .5 here and .500 in
  // JSON.
  EXPECT_EQ(showsPrecDateV(0, DateV{leap}), "DateV 2016-12-31 23:59:60.5 UTC");
}

TEST(FieldTest, Displays) {
  struct Case {
    Field cell;
    int precedence;
    std::string_view shown;
  };
  // Numbers from 0.1 up to but not including 10,000,000 show as plain decimals, as zero does; the
  // others take an exponent, as 0.01 and 1e7 show. A negative number has parentheses of its own
  // even at precedence 0, and precedence 11 adds the outer pair.
  const Case cases[] = {
      {TextF{"a\"\xc3\xa9"}, 0, R"(TextF "a\"\233")"},
      {TextF{"x"}, 11, R"((TextF "x"))"},
      {NumberF{0}, 0, "NumberF 0.0"},
      {NumberF{12.5}, 0, "NumberF 12.5"},
      {NumberF{1}, 0, "NumberF 1.0"},
      {NumberF{0.1}, 0, "NumberF 0.1"},
      {NumberF{0.01}, 0, "NumberF 1.0e-2"},
      {NumberF{1e7}, 0, "NumberF 1.0e7"},
      {NumberF{1234567.5}, 0, "NumberF 1234567.5"},
      {NumberF{1.5e300}, 0, "NumberF 1.5e300"},
      {NumberF{-1.5}, 0, "NumberF (-1.5)"},
      {NumberF{-1.5}, 11, "(NumberF (-1.5))"},
      {NumberF{kNaN}, 0, "NumberF NaN"},
      {NumberF{-kInf}, 0, "NumberF (-Infinity)"},
      {DateF{at(2016, 1, 2, 3, 4, 5, 250'000'000)}, 0, "DateF 2016-01-02 03:04:05.25 UTC"},
      {DateF{at(2016, 1, 2, 3, 4, 5)}, 11, "(DateF 2016-01-02 03:04:05 UTC)"},
      {NullF{}, 11, "NullF"},
  };
  for (const auto& c : cases) EXPECT_EQ(showsPrecField(c.precedence, c.cell), c.shown) << c.shown;
  EXPECT_EQ(showsPrecNumberV(0, NumberV{-1}), "NumberV (-1.0)");
  EXPECT_EQ(showsPrecTextV(11, TextV{"a"}), R"((TextV "a"))");
  EXPECT_EQ(showsPrecDateV(0, DateV{at(2016, 1, 2, 3, 4, 5)}), "DateV 2016-01-02 03:04:05 UTC");
}

TEST(FieldTest, EqualityAndNamedComparison) {
  EXPECT_EQ(Field(NullF{}), Field(NullF{}));
  EXPECT_NE(Field(TextF{"1"}), Field(NumberF{1}));
  EXPECT_NE(Field(NumberF{kNaN}), Field(NumberF{kNaN}));
  // With a NaN on either side the answer is Greater, whichever way round the two are given. That
  // is no consistent order, so sorting uses FieldLess instead.
  EXPECT_EQ(compareField(NumberF{kNaN}, NumberF{kNaN}), FieldComparison::Greater);
  EXPECT_EQ(compareField(NumberF{1}, NumberF{kNaN}), FieldComparison::Greater);
  EXPECT_EQ(compareField(NumberF{kNaN}, NumberF{1}), FieldComparison::Greater);
  // The kind decides before the value does: text comes before numbers, and null after dates.
  EXPECT_EQ(compareField(TextF{"z"}, NumberF{0}), FieldComparison::Less);
  EXPECT_EQ(compareField(NullF{}, DateF{}), FieldComparison::Greater);
  EXPECT_EQ(compareField(TextF{"a"}, TextF{"a"}), FieldComparison::Equal);
}

TEST(FieldTest, SortOrderIsStrictWeakWithNaNLast) {
  std::vector<Field> cells{NullF{},       NumberF{kNaN}, NumberF{2}, TextF{"b"}, DateF{},
                           NumberF{kNaN}, NumberF{-1},   TextF{"a"}, NullF{}};
  // std::sort needs a strict weak order, which the plain < of doubles is not once a NaN is among
  // them.
  std::sort(cells.begin(), cells.end(), FieldLess{});
  EXPECT_EQ(cells[0], Field(TextF{"a"}));
  EXPECT_EQ(cells[1], Field(TextF{"b"}));
  EXPECT_EQ(cells[2], Field(NumberF{-1}));
  EXPECT_EQ(cells[3], Field(NumberF{2}));
  // An equality check against a NaN cell would fail even when the cell is in the right place.
  EXPECT_TRUE(std::isnan(std::get<NumberF>(cells[4]).number));
  EXPECT_TRUE(std::isnan(std::get<NumberF>(cells[5]).number));
  EXPECT_TRUE(std::holds_alternative<DateF>(cells[6]));
  EXPECT_TRUE(std::holds_alternative<NullF>(cells[8]));
  EXPECT_EQ(fieldOrder(NumberF{kNaN}, NumberF{kNaN}), std::weak_ordering::equivalent);
}

TEST(FieldTest, NumberWrappersSortWithNaNEquivalentAndLast) {
  // Sorted, these are -inf, the two zeros, 1, 2 and two NaNs. The zeros tie, so either may come
  // first and positions 1 and 2 are left unchecked.
  std::vector<NumberV> numbers{{kNaN}, {2}, {-kInf}, {kNaN}, {-0.0}, {0.0}, {1}};
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers[0].value, -kInf);
  EXPECT_EQ(numbers[3].value, 1);
  EXPECT_EQ(numbers[4].value, 2);
  EXPECT_TRUE(std::isnan(numbers[5].value) && std::isnan(numbers[6].value));
  // The set drops duplicates by order, not by equality, so the two NaNs merge although they
  // compare unequal.
  const std::set<NumberV> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), 5u) << "-inf, zero, 1, 2 and one NaN";
  EXPECT_TRUE(NumberV{1} < NumberV{kNaN});
  EXPECT_FALSE(NumberV{kNaN} < NumberV{1});
  EXPECT_NE(NumberV{kNaN}, NumberV{kNaN}) << "equality stays that of the number";
  EXPECT_EQ(NumberV{-0.0}, NumberV{0.0});
}

TEST(FieldTest, TypedReading) {
  EXPECT_EQ(fieldText(TextF{"a"}), "a");
  // Null reads as no value under whichever kind is asked for; it is not a type error.
  EXPECT_EQ(fieldNumber(NullF{}), std::nullopt);
  EXPECT_EQ(fieldValue(ColumnKind::DateT, NullF{}), std::nullopt);
  EXPECT_EQ(fieldValue(ColumnKind::NumberT, NumberF{2}), FieldPayload(2.0));
  try {
    // Text is not parsed as a number, even when it spells one: a cell of another kind throws.
    fieldValue(ColumnKind::NumberT, TextF{"2"});
    FAIL() << "no error";
  } catch (const FieldTypeError& e) {
    EXPECT_STREQ(e.what(), "value: wrong type");
  }
}

}  // namespace
}  // namespace lumra::entity

namespace lumra::entity {
namespace {

TEST(FieldJsonTest, CellsAsJson) {
  struct Case {
    Field cell;
    std::string_view json;
  };
  // JSON has no NaN or infinity, so these cells are written as null, just like NullF, and cannot
  // be told apart afterwards. Whole numbers go without the ".0" that the export adds: -2 here, but
  // -2.0 there.
  const Case cases[] = {
      {TextF{"a\"b"}, R"("a\"b")"},
      {TextF{""}, R"("")"},
      {NumberF{0.1}, "0.1"},
      {NumberF{-2}, "-2"},
      // Negative zero reads back as itself, as 0 would not.
      {NumberF{-0.0}, "-0"},
      {NumberF{0.0}, "0"},
      {NumberF{kNaN}, "null"},
      {NumberF{kInf}, "null"},
      {DateF{at(2016, 1, 2, 3, 4, 5)}, R"("2016-01-02T03:04:05Z")"},
      {DateTextF{DateText({40000, 1, 1, 0}, "40000-01-01")}, R"("40000-01-01")"},
      {NullF{}, "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(support::writeJson(cellValueToJSON(c.cell)), c.json) << c.json;
  EXPECT_EQ(support::writeJson(numberVToJSON(NumberV{kNaN})), "null");
}

}  // namespace
}  // namespace lumra::entity
