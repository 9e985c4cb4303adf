/*
 * Checks the conversion between typed cells and SQLite values in both directions: times as whole
 * microseconds, then rows and single cells encoded and decoded, then the wording of mismatches.
 * Successes are compared by value, while expected messages go through one helper that reduces an
 * outcome to a string. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "Cache/CacheRowCodec.hpp"

namespace lumra::cache {
namespace {

using namespace std::chrono;
using entity::Column;
using entity::ColumnKind;
using entity::Field;

// A success becomes the text <ok>, so a comparison with an expected message fails readably instead
// of asking a success for its failure.
std::string failureOf(const auto& outcome) {
  return outcome.isFailure() ? outcome.failure().message : "<ok>";
}

TEST(CacheRowCodecTest, DatesAreWholeMicrosecondsTruncatedTowardZero) {
  const entity::UtcTime epoch{};
  EXPECT_EQ(utcTimeToMicros(epoch + support::UtcTicks(15)), 1);
  // The negative side tells truncation from rounding down: 5 ticks before the epoch are less than
  // a microsecond and give 0, where flooring would give -1.
  EXPECT_EQ(utcTimeToMicros(epoch - support::UtcTicks(5)), 0);
  EXPECT_EQ(utcTimeToMicros(epoch - support::UtcTicks(15)), -1);
  EXPECT_EQ(microsToUTCTime(-1), epoch - microseconds(1));
  // POSIX time: inside a leap second is the first instant of the next day.
  const auto day = std::chrono::sys_days{std::chrono::days{17'166}};  // 2016-12-31
  // The half second is dropped, with no 500,000 added: 17,167 days of 86,400,000,000 microseconds
  // are exactly 1,483,228,800,000,000.
  EXPECT_EQ(utcTimeToMicros(entity::UtcTime::inLeapSecondOf(day, microseconds(500'000))),
            (17'166LL + 1) * 86'400'000'000LL);
  // The last is a date before the common era.
  for (std::int64_t micros : {0LL, 1LL, -1LL, 1'451'703'845'678'901LL, -86'400'000'000LL * 365,
                              -86'400'000'000LL * 365 * 2100}) {
    // This direction loses nothing. Starting from a time would not always come back equal, since
    // ticks below a microsecond are cut off.
    EXPECT_EQ(utcTimeToMicros(microsToUTCTime(micros)), micros) << micros;
  }
}

TEST(CacheRowCodecTest, EncodesEachKindAndNullInAnyColumn) {
  const std::vector<Column> columns{
      {"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}};
  const entity::UtcTime t = entity::UtcTime{} + seconds(1);
  auto encoded = encodeCacheRow(
      columns, std::vector<Field>{entity::TextF{"x"}, entity::NumberF{-2.5}, entity::DateF{t}});
  ASSERT_TRUE(encoded.isResult());
  EXPECT_EQ(encoded.result(),
            (SqlRow{SQLText{"x"}, SQLFloat{-2.5}, SQLBlob{entity::dateKeyOf(t)}}));
  // Three nulls under a text, a number and a date column: null fits whatever the column's kind and
  // is stored as SQLNull, not as an empty value of that kind.
  auto nulls = encodeCacheRow(columns, std::vector<Field>(3, entity::NullF{}));
  ASSERT_TRUE(nulls.isResult());
  EXPECT_EQ(nulls.result(), SqlRow(3, SQLNull{}));
  auto decoded = decodeCacheRow(columns, SqlRow(3, SQLNull{}));
  ASSERT_TRUE(decoded.isResult());
  EXPECT_EQ(decoded.result(), std::vector<Field>(3, entity::NullF{}));
  // No columns and no cells agree in number, so the empty row is a success and not an arity
  // mismatch.
  EXPECT_TRUE(encodeCacheRow({}, std::vector<Field>{}).isResult());
  EXPECT_TRUE(decodeCacheRow({}, SqlRow{}).isResult());
}

// A date cell is stored as its key, a date text as its key and its text, and both read back as
// they were; the microseconds of an earlier version's files read as their instants; blobs that
// are neither are refused.
TEST(CacheRowCodecTest, DatesAndDateTextsReadBackAsTheyWereStored) {
  const Column date{"d", ColumnKind::DateT};
  const entity::UtcTime t = entity::UtcTime{} + seconds(-1) + microseconds(250);
  const entity::DateTextF zero{entity::DateText({0, 0, 0, 0}, "0000-00-00")};
  for (const Field& cell : {Field{entity::DateF{t}}, Field{entity::DateF{support::kInfiniteFuture}},
                            Field{entity::DateF{support::kInfinitePast}}, Field{zero}}) {
    auto stored = encodeCacheField(date, cell);
    ASSERT_TRUE(stored.isResult()) << entity::showField(cell);
    // The read below would not notice a date stored as an integer, because the decoder accepts
    // integers too, so the stored form is checked by itself.
    EXPECT_TRUE(std::holds_alternative<SQLBlob>(stored.result()));
    auto read = decodeCacheField(date, stored.result());
    ASSERT_TRUE(read.isResult()) << failureOf(read);
    EXPECT_EQ(read.result(), cell);
  }
  // One second before the epoch plus 250 microseconds is -1,000,000 + 250 = -999,750, the same
  // instant as t.
  auto earlier = decodeCacheField(date, SQLInteger{-999'750});
  ASSERT_TRUE(earlier.isResult());
  EXPECT_EQ(earlier.result(), Field{entity::DateF{t}});
  std::string notADay = entity::dateKeyOf(t);
  // The key keeps its length, so the refusal has to come from the month and not from a size check.
  notADay[4] = 13;  // month 13
  // The last blob has the shape of a stored date text, a key with text after it, but its key is
  // that of the infinite future.
  for (const std::string& bytes :
       {std::string("\x01\x02"), notADay, entity::dateKeyOf(support::kInfiniteFuture) + "x"}) {
    EXPECT_TRUE(decodeCacheField(date, SQLBlob{bytes}).isFailure()) << bytes.size();
  }
}

TEST(CacheRowCodecTest, MismatchTexts) {
  const Column text{"name", ColumnKind::TextT};
  const Column number{"n", ColumnKind::NumberT};
  const Column date{"d", ColumnKind::DateT};
  const std::vector<Column> two{text, number};
  // The first two cells fit their columns, so the surplus third is the cause; the message lists
  // the whole schema and the whole row.
  EXPECT_EQ(failureOf(encodeCacheRow(
                two, std::vector<Field>{entity::TextF{"a"}, entity::NumberF{1}, entity::NullF{}})),
            "Arity mismatch in SQLite Table: [Column \"name\" TextT,Column \"n\" NumberT] "
            "[TextF (TextV \"a\"),NumberF (NumberV 1.0),NullF]");
  EXPECT_EQ(failureOf(encodeCacheField(number, entity::TextF{"x"})),
            "Field (\"n\"=TextF (TextV \"x\")) in Row doesn't match schema: NumberT");
  EXPECT_EQ(failureOf(encodeCacheField(text, entity::NumberF{-1.5})),
            "Field (\"name\"=NumberF (NumberV (-1.5))) in Row doesn't match schema: TextT");
  EXPECT_EQ(
      failureOf(encodeCacheField(number, entity::DateF{entity::UtcTime{} + milliseconds(500)})),
      "Field (\"n\"=DateF (DateV 1970-01-01 00:00:00.5 UTC)) in Row doesn't match schema: "
      "NumberT");
  // The first wrong cell in column order is the one reported.
  EXPECT_EQ(
      failureOf(encodeCacheRow(two, std::vector<Field>{entity::NumberF{2}, entity::TextF{"b"}})),
      "Field (\"name\"=NumberF (NumberV 2.0)) in Row doesn't match schema: TextT");

  // text is the complete expected message; nullptr means that the value must decode.
  struct Case {
    Column column;
    SQLValue value;
    const char* text;
  };
  // Text is escaped by character and a blob by byte: é shows as \233, its code point, although it
  // takes two bytes in UTF-8, and the byte 0xFF shows as \255.
  const Case cases[] = {
      {number, SQLText{"3"},
       "Field (\"n\"=SQLText \"3\") in SQLite Database doesn't match the schema: NumberT"},
      {date, SQLFloat{5.0},
       "Field (\"d\"=SQLFloat 5.0) in SQLite Database doesn't match the schema: DateT"},
      {date, SQLText{"é"},
       "Field (\"d\"=SQLText \"\\233\") in SQLite Database doesn't match the schema: DateT"},
      {text, SQLBlob{std::string("\x01\xff", 2)},
       "Field (\"name\"=SQLBlob \"\\SOH\\255\") in SQLite Database doesn't match the schema: "
       "TextT"},
      {number, SQLFloat{std::numeric_limits<double>::quiet_NaN()}, nullptr},
      // A whole number is stored as an integer.
      {number, SQLInteger{-3}, nullptr},
  };
  for (const Case& c : cases) {
    auto decoded = decodeCacheField(c.column, c.value);
    if (c.text == nullptr) {
      // Success alone is checked, because a NaN does not compare equal to itself.
      EXPECT_TRUE(decoded.isResult());
    } else {
      EXPECT_EQ(failureOf(decoded), c.text);
    }
  }
  // A decoding mismatch lists the cells as the SQLite values that were read, where the encoding
  // one above lists them as fields.
  EXPECT_EQ(failureOf(decodeCacheRow(two, SqlRow{SQLText{"a"}})),
            "Arity mismatch in SQLite Table: [Column \"name\" TextT,Column \"n\" NumberT] "
            "[SQLText \"a\"]");
}

}  // namespace
}  // namespace lumra::cache
