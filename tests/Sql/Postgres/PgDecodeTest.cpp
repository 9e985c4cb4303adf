#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Sql/Postgres/PgDecode.hpp"

namespace lumra::sql {
namespace {

using Decoder = PgDecoded (*)(std::string_view, PgCellReading&);

// A decoded cell as its display, or "!" when it cannot be read, so one table row holds one case.
std::string shown(const PgDecoded& cell) {
  if (const auto* value = std::get_if<SqlValue>(&cell)) return showSqlValue(*value);
  return "!";
}
// The cell as an ISO, UTF-8 session's reading reads it.
std::string decoded(Decoder decode, std::string_view text) {
  PgCellReading reading;
  return shown(decode(text, reading));
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(PgDecodeTest, DatesKeepTheirDayAndReadTheEra) {
  const Case cases[] = {
      {"2016-06-09", "DateValue 2016-06-09"},
      {"0001-01-01", "DateValue 0001-01-01"},
      {"12345-01-01", "DateValue 12345-01-01"},
      // BC years count back from year 0 (1 BC), and the leap years move with them.
      {"0001-01-01 BC", "DateValue 0000-01-01"},
      {"0044-03-15 BC", "DateValue -0043-03-15"},
      {"0001-02-29 BC", "DateValue 0000-02-29"},
      {"0044-02-29 BC", "!"},
      {"2023-02-29", "!"},
      {"2021-02-29", "!"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(pgDecodeDate, c.input), c.expected) << c.input;
}

// The server's infinite dates and timestamps, of each type through its column decoder too, and
// the texts that only resemble them.
// A time of day runs to 24:00:00 inclusive, the end of the day, and no further; a time with zone
// moves to UTC with the day's carry dropped, except the end of the day at offset zero.
TEST(PgDecodeTest, TimesOfDayReachTheEndOfTheDay) {
  const Case times[] = {
      {"00:00:00", "TimeValue 00:00:00"},
      {"23:59:59.999999", "TimeValue 23:59:59.999999"},
      {"24:00:00", "TimeValue 24:00:00"},
      {"24:00:00.000001", "!"},
      {"24:00:01", "!"},
      {"24:01:00", "!"},
      {"25:00:00", "!"},
  };
  for (const Case& c : times) EXPECT_EQ(decoded(pgDecodeTime, c.input), c.expected) << c.input;
  const Case zoned[] = {
      {"24:00:00+00", "TimeValue 24:00:00"}, {"24:00:00+05", "TimeValue 19:00:00"},
      {"24:00:00-03", "TimeValue 03:00:00"}, {"23:00:00-01", "TimeValue 00:00:00"},
      {"00:00:00+00", "TimeValue 00:00:00"}, {"24:00:01+00", "!"},
  };
  for (const Case& c : zoned) EXPECT_EQ(decoded(pgDecodeTimeTz, c.input), c.expected) << c.input;
}

TEST(PgDecodeTest, InfiniteDatesAndTimestampsDecodeAsThemselves) {
  const std::string year = "!";
  struct Decoding {
    Oid oid;
    Decoder decode;
    std::string_view input;
    std::string expected;
  };
  const Decoding cases[] = {
      {1082, pgDecodeDate, "infinity", "DateValue infinity"},
      {1082, pgDecodeDate, "-infinity", "DateValue -infinity"},
      {1114, pgDecodeTimestamp, "infinity", "TimestampValue infinity"},
      {1114, pgDecodeTimestamp, "-infinity", "TimestampValue -infinity"},
      {1184, pgDecodeTimestampTz, "infinity", "TimestampValue infinity"},
      {1184, pgDecodeTimestampTz, "-infinity", "TimestampValue -infinity"},
      {1082, pgDecodeDate, "Infinity", year},
      {1082, pgDecodeDate, "+infinity", year},
      {1114, pgDecodeTimestamp, "infinity ", year},
      {1184, pgDecodeTimestampTz, "infinity+00", year},
  };
  for (const Decoding& c : cases) {
    EXPECT_EQ(decoded(c.decode, c.input), c.expected) << c.input;
    Row cells;
    PgCellReading reading;
    const std::optional<PgUnreadable> failure = pgTypeByOid(c.oid).decode(c.input, reading, cells);
    EXPECT_EQ(failure ? "!" : showSqlValue(cells.at(0)), c.expected) << c.input;
  }
  PgCellReading reading;
  EXPECT_EQ(std::get<SqlValue>(pgDecodeDate("infinity", reading)), SqlValue{kInfiniteFutureDate});
  const SqlValue past{TimestampValue{kInfinitePastDate, TimeValue{}}};
  EXPECT_EQ(std::get<SqlValue>(pgDecodeTimestampTz("-infinity", reading)), past);
}

TEST(PgDecodeTest, TimestampsMoveToUtcAcrossDayBoundaries) {
  const Case local[] = {
      {"2020-01-02 03:04:05", "TimestampValue 2020-01-02 03:04:05 UTC"},
      {"2020-01-02 03:04:05.25", "TimestampValue 2020-01-02 03:04:05.25 UTC"},
      // A leap second stays on its own day: no offset is applied to a local timestamp.
      {"2016-12-31 23:59:60", "TimestampValue 2016-12-31 23:59:60 UTC"},
      {"2016-12-31 23:59:60.5", "TimestampValue 2016-12-31 23:59:60.5 UTC"},
      {"0001-12-31 23:59:60.5 BC", "TimestampValue 0000-12-31 23:59:60.5 UTC"},
      {"0001-01-01 00:00:00 BC", "TimestampValue 0000-01-01 00:00:00 UTC"},
      {"0001-02-29 00:00:00 BC", "TimestampValue 0000-02-29 00:00:00 UTC"},
      {"2021-02-29 00:00:00", "!"},
      {"2016-02-30 00:00:00", "!"},
      // more fraction digits than a 64-bit count holds; those past the twelfth are cut off
      {"2017-12-31 11:59:59.66666666666666666666666666",
       "TimestampValue 2017-12-31 11:59:59.666666666666 UTC"},
  };
  for (const Case& c : local) {
    EXPECT_EQ(decoded(pgDecodeTimestamp, c.input), c.expected) << c.input;
  }
  const Case zoned[] = {
      {"2016-06-09 14:30:00+02", "TimestampValue 2016-06-09 12:30:00 UTC"},
      {"2016-03-01 01:00:00+02", "TimestampValue 2016-02-29 23:00:00 UTC"},
      {"2016-12-31 23:30:00-01", "TimestampValue 2017-01-01 00:30:00 UTC"},
      // Applying the offset, even +00, carries a leap second into the next minute.
      {"2016-12-31 23:59:60.25+00", "TimestampValue 2017-01-01 00:00:00.25 UTC"},
      {"1900-01-01 00:00:00+00:53:28", "TimestampValue 1899-12-31 23:06:32 UTC"},
      {"0001-01-01 00:30:00+01 BC", "TimestampValue -0001-12-31 23:30:00 UTC"},
      {"0044-02-29 12:00:00+00 BC", "!"},
      {"2016-06-09 14:30:00", "!"},
      {"2017-12-31 11:59:59.66666666666666666666666666-12",
       "TimestampValue 2017-12-31 23:59:59.666666666666 UTC"},
  };
  for (const Case& c : zoned) {
    EXPECT_EQ(decoded(pgDecodeTimestampTz, c.input), c.expected) << c.input;
  }
}

// The server's dates reach far beyond what a result cell holds (to 5874897 AD, timestamps to
// 294276 AD): those are the server's text at their place, and those within it read as they are.
TEST(PgDecodeTest, DatesNoResultCellHoldsAreTheServersTextAtTheirPlace) {
  struct Decoding {
    Decoder decode;
    std::string_view input;
    std::string expected;
  };
  const Decoding cases[] = {
      {pgDecodeDate, "9999-12-31", "DateValue 9999-12-31"},
      {pgDecodeDate, "31000-01-01", "DateValue 31000-01-01"},
      {pgDecodeDate, "31099-12-31", "DateValue 31099-12-31"},
      {pgDecodeDate, "31100-01-01", "DateTextValue \"31100-01-01\""},
      {pgDecodeDate, "5874897-12-31", "DateTextValue \"5874897-12-31\""},
      {pgDecodeDate, "4714-11-24 BC", "DateValue -4713-11-24"},
      {pgDecodeTimestamp, "31099-12-31 23:59:59.999999",
       "TimestampValue 31099-12-31 23:59:59.999999 UTC"},
      {pgDecodeTimestamp, "294276-12-31 23:59:59.999999",
       "DateTextValue \"294276-12-31 23:59:59.999999\""},
      {pgDecodeTimestamp, "4714-11-24 00:00:00 BC", "TimestampValue -4713-11-24 00:00:00 UTC"},
      // The offset decides the UTC day, on either side of the edge.
      {pgDecodeTimestampTz, "31100-01-01 00:30:00+01", "TimestampValue 31099-12-31 23:30:00 UTC"},
      {pgDecodeTimestampTz, "31099-12-31 23:30:00-01", "DateTextValue \"31099-12-31 23:30:00-01\""},
  };
  for (const Decoding& c : cases) EXPECT_EQ(decoded(c.decode, c.input), c.expected) << c.input;
  // A zoned text's place is its instant in UTC, on the day the offset carries it to.
  PgCellReading reading;
  const PgDecoded zoned = pgDecodeTimestampTz("31099-12-31 23:30:00.25-01", reading);
  ASSERT_TRUE(std::holds_alternative<SqlValue>(zoned));
  EXPECT_EQ(std::get<DateTextValue>(std::get<SqlValue>(zoned)).date.place(),
            (entity::DatePlace{31100, 1, 1, 1'800'250'000}));
  // Through the column decoders too, whose fast road is for four-digit years only.
  for (const auto& [oid, text] : {std::pair<Oid, std::string_view>{1082, "35000-01-01"},
                                  {1114, "35000-01-01 00:00:00"},
                                  {1184, "35000-01-01 00:00:00+00"}}) {
    Row cells;
    EXPECT_FALSE(pgTypeByOid(oid).decode(text, reading, cells)) << oid;
    ASSERT_EQ(cells.size(), 1u) << oid;
    EXPECT_EQ(cells[0], (SqlValue{DateTextValue{{datePlaceOf(DateValue{35000, 1, 1}), text}}}))
        << oid;
  }
}

// The server's usual output forms take a shorter road than the rest; both must agree, also at
// the edges where the short road hands over.
TEST(PgDecodeTest, ServerFormsAndTheirNeighboursDecodeAlike) {
  const Case dates[] = {
      {"2000-02-29", "DateValue 2000-02-29"},
      {"1900-02-29", "!"},
      {"2016-13-01", "!"},
      {"2016-00-10", "!"},
      {"2016-04-31", "!"},
      {"2016-04-30 BC", "DateValue -2015-04-30"},
  };
  for (const Case& c : dates) EXPECT_EQ(decoded(pgDecodeDate, c.input), c.expected) << c.input;
  const Case local[] = {
      {"2020-01-02 03:04:05.5", "TimestampValue 2020-01-02 03:04:05.5 UTC"},
      {"2020-01-02 03:04:05.123456", "TimestampValue 2020-01-02 03:04:05.123456 UTC"},
      {"2020-01-02 03:04:05.1234567", "TimestampValue 2020-01-02 03:04:05.1234567 UTC"},
      {"2020-01-02 24:00:00", "!"},
      {"2020-01-02 23:60:00", "!"},
  };
  for (const Case& c : local) {
    EXPECT_EQ(decoded(pgDecodeTimestamp, c.input), c.expected) << c.input;
  }
  const Case zoned[] = {
      {"2016-06-09 14:30:00.25+05:30", "TimestampValue 2016-06-09 09:00:00.25 UTC"},
      {"2016-06-09 14:30:00-03:30", "TimestampValue 2016-06-09 18:00:00 UTC"},
      {"2016-06-09 22:30:00-03:30", "TimestampValue 2016-06-10 02:00:00 UTC"},
      {"2016-06-09 00:10:00+00:15", "TimestampValue 2016-06-08 23:55:00 UTC"},
      {"2016-06-09 00:00:00+00", "TimestampValue 2016-06-09 00:00:00 UTC"},
      {"2016-06-09 00:00:00.+00", "!"},
  };
  for (const Case& c : zoned) {
    EXPECT_EQ(decoded(pgDecodeTimestampTz, c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace lumra::sql
