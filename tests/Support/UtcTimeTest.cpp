/*
 * Pins how UTC instants are written, read and ordered. Two helpers build the expected values: at
 * for plain instants and leap for those inside a leap second. The tests compare formatUtcTime with
 * exact text, and parseUtcTime with the variant it returns, which holds either a UtcTime or the
 * failure text as a std::string. Several cases run both ways, so a change to the writer or the
 * reader alone shows up as a broken round trip.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include "Support/UtcTime.hpp"

namespace lumra::support {
namespace {

// The nanoseconds are cut to whole UtcTicks; the fractions passed here are multiples of 100 ns, so
// nothing is lost.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::int64_t ns = 0) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm} +
         std::chrono::seconds{ss} +
         std::chrono::duration_cast<UtcTicks>(std::chrono::nanoseconds{ns});
}

TEST(UtcTimeTest, FormatsWithTrimmedFraction) {
  EXPECT_EQ(formatUtcTime(at(2016, 3, 1, 12, 0, 0)), "2016-03-01T12:00:00Z");
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 500'000'000)), "2016-05-04T10:20:30.5Z");
  // Trailing zeros of the fraction go and inner ones stay: 100,200,000 ns is .1002 and 1,000 ns is
  // .000001. A zero fraction takes its point along.
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 100'200'000)), "2016-05-04T10:20:30.1002Z");
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 1'000)), "2016-05-04T10:20:30.000001Z");
  EXPECT_EQ(formatUtcTime(at(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatUtcTime(at(9999, 12, 31, 23, 59, 59, 999'999'900)),
            "9999-12-31T23:59:59.9999999Z");
}

TEST(UtcTimeTest, ParsesIsoFormsToUtc) {
  struct Case {
    std::string_view text;
    UtcTime time;
  };
  // The offset is subtracted to reach UTC: 10:20:30+02:00 is 08:20:30 and 00:20:30-0130 is
  // 01:50:30. Fraction digits past the seventh are dropped, not rounded: .1234567891 gives
  // 123,456,700 ns, where rounding would give 123,456,800.
  const Case ok[] = {
      {"2016-05-04T10:20:30.25Z", at(2016, 5, 4, 10, 20, 30, 250'000'000)},
      {"2016-05-04 10:20:30Z", at(2016, 5, 4, 10, 20, 30)},
      {"2016-05-04T10:20:30+02:00", at(2016, 5, 4, 8, 20, 30)},
      {"2016-05-04T00:20:30-0130", at(2016, 5, 4, 1, 50, 30)},
      {"2016-05-04T10:20:30+05", at(2016, 5, 4, 5, 20, 30)},
      {"2016-02-29T10:20:30.1234567891Z", at(2016, 2, 29, 10, 20, 30, 123'456'700)},
  };
  for (const auto& c : ok) {
    const auto parsed = parseUtcTime(c.text);
    // std::get throws on the wrong alternative, so this assertion ends the test first and names
    // the text.
    ASSERT_TRUE(std::holds_alternative<UtcTime>(parsed)) << c.text;
    EXPECT_EQ(std::get<UtcTime>(parsed), c.time) << c.text;
  }
  struct Bad {
    std::string_view text;
    std::string_view reason;
  };
  // The reason names the part that failed: 10:20Z lacks its seconds and 10:20:30.Z has a point
  // without digits, so both are invalid times, while a good time with no offset after it is an
  // invalid offset.
  const Bad bad[] = {
      {"2015-02-29T10:20:30Z", "Failed reading: invalid date"},
      {"2016-13-01T10:20:30Z", "Failed reading: invalid date"},
      {"16-05-04T10:20:30Z", "Failed reading: invalid date"},
      // beyond the 100 ns ticks' reach of about 29,000 years either side of 1970
      {"32016-03-01T13:45:07.25Z", "Failed reading: invalid date"},
      {"-30000-01-01T00:00:00Z", "Failed reading: invalid date"},
      {"2016-05-04T24:00:00Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20:30.Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20:30", "Failed reading: invalid time zone offset"},
      {"2016-05-04T10:20:30+2", "Failed reading: invalid time zone offset"},
      {"2016-05-04T10:20:30Zx", "Failed reading: invalid time zone offset"},
  };
  for (const auto& c : bad) {
    const auto parsed = parseUtcTime(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_EQ(std::get<std::string>(parsed), c.reason) << c.text;
  }
}

TEST(UtcTimeTest, YearsBeforeOneAndBeyond9999UseTheExpandedForm) {
  // At least four digits after the sign, which is what the reader takes: years -999 to -1 too.
  const struct {
    UtcTime time;
    std::string_view text;
  } written[] = {
      {at(-33, 5, 1, 12, 34, 56, 500'000'000), "-0033-05-01T12:34:56.5Z"},
      {at(-1, 12, 31, 23, 59, 59), "-0001-12-31T23:59:59Z"},
      {at(-999, 1, 1, 0, 0, 0), "-0999-01-01T00:00:00Z"},
      {at(-1000, 1, 1, 0, 0, 0), "-1000-01-01T00:00:00Z"},
      {at(-27258, 4, 21, 0, 0, 0), "-27258-04-21T00:00:00Z"},
      {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : written) EXPECT_EQ(formatUtcTime(c.time), c.text);
  // Text to time and back must give the same characters, so these inputs are already in the
  // writer's form. 12000 shows that a fifth year digit needs no plus sign.
  for (std::string_view text :
       {"-0044-03-15T12:00:00Z", "0000-01-01T00:00:00Z", "12000-01-01T00:00:00.5Z",
        "-0033-05-01T12:34:56.5Z", "-0001-12-31T23:59:59Z", "-0999-01-01T00:00:00Z"}) {
    const auto parsed = parseUtcTime(text);
    ASSERT_TRUE(std::holds_alternative<UtcTime>(parsed)) << text;
    EXPECT_EQ(formatUtcTime(std::get<UtcTime>(parsed)), text);
  }
  // Three digits are too few for a year, even with the rest well formed.
  EXPECT_EQ(std::get<std::string>(parseUtcTime("044-03-15T12:00:00Z")),
            "Failed reading: invalid date");
}

// Without a range argument +15:00 is accepted. kIsoUtcOffsetRange refuses it but still takes
// -12:00, where noon on 1 January is midnight UTC of 2 January.
TEST(UtcTimeTest, OffsetRangeIsTheCallers) {
  EXPECT_TRUE(std::holds_alternative<UtcTime>(parseUtcTime("2016-01-01T00:00:00+15:00")));
  EXPECT_EQ(std::get<std::string>(parseUtcTime("2016-01-01T00:00:00+15:00", kIsoUtcOffsetRange)),
            "Failed reading: invalid time zone offset");
  EXPECT_EQ(std::get<UtcTime>(parseUtcTime("2016-01-01T12:00:00-12:00", kIsoUtcOffsetRange)),
            std::get<UtcTime>(parseUtcTime("2016-01-02T00:00:00Z")));
}

// ns counts from the start of second 60 of the given day: 0 is its first instant and 999,999,900
// its last tick.
UtcTime leap(int y, unsigned m, unsigned d, std::int64_t ns = 0) {
  return UtcTime::inLeapSecondOf(
      date::sys_days{date::year{y} / m / d},
      std::chrono::duration_cast<UtcTicks>(std::chrono::nanoseconds{ns}));
}

TEST(UtcTimeTest, ALeapSecondStaysOnItsDayAndBetweenItsNeighbours) {
  const UtcTime before = at(2016, 12, 31, 23, 59, 59, 999'999'900);
  const UtcTime inside = leap(2016, 12, 31, 500'000'000);
  const UtcTime after = at(2017, 1, 1, 0, 0, 0);
  EXPECT_TRUE(inside.isLeapSecond());
  EXPECT_FALSE(before.isLeapSecond());
  EXPECT_LT(before, inside);
  EXPECT_LT(leap(2016, 12, 31), inside);
  EXPECT_LT(inside, after);
  // Even one tick past midnight sorts after the half-gone leap second, so the order cannot rest on
  // the fraction alone.
  EXPECT_LT(inside, at(2017, 1, 1, 0, 0, 0, 100));
  // Not the same instant as the same fraction of second 59 or of the next day's first second.
  EXPECT_NE(inside, at(2016, 12, 31, 23, 59, 59, 500'000'000));
  EXPECT_NE(inside, at(2017, 1, 1, 0, 0, 0, 500'000'000));
  EXPECT_EQ(inside.day(), date::sys_days{date::year{2016} / 12 / 31});
  // A day's ordinary seconds end at 86,400, so halfway through the leap second the time of day is
  // 86,400.5 s; onDay takes that same value back.
  EXPECT_EQ(inside.timeOfDay(), std::chrono::seconds{86'400} + std::chrono::milliseconds{500});
  EXPECT_EQ(UtcTime::onDay(inside.day(), inside.timeOfDay()), inside);
  // POSIX time has no leap second: the first instant of the next day.
  EXPECT_EQ(inside.posixInstant(), after);
  // Arithmetic leaves the leap second: what it gives is a plain time point.
  UtcTime moved = inside;
  moved += std::chrono::seconds{1};
  EXPECT_FALSE(moved.isLeapSecond());
}

TEST(UtcTimeTest, ALeapSecondIsWrittenAsSecond60AndReadBackEqual) {
  // The day need not have had a real leap second: 15 March of year -44 is written and read like
  // the others.
  const struct {
    UtcTime time;
    std::string_view text;
  } cases[] = {
      {leap(2016, 12, 31), "2016-12-31T23:59:60Z"},
      {leap(2016, 12, 31, 500'000'000), "2016-12-31T23:59:60.5Z"},
      {leap(2015, 6, 30, 999'999'900), "2015-06-30T23:59:60.9999999Z"},
      {leap(-44, 3, 15, 100), "-0044-03-15T23:59:60.0000001Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatUtcTime(c.time), c.text);
    const auto parsed = parseUtcTime(c.text);
    ASSERT_TRUE(std::holds_alternative<UtcTime>(parsed)) << c.text;
    EXPECT_EQ(std::get<UtcTime>(parsed), c.time) << c.text;
    EXPECT_TRUE(std::get<UtcTime>(parsed).isLeapSecond()) << c.text;
  }
  // Second 60 in another zone is the same leap second when it falls on 23:59:60 UTC ...
  EXPECT_EQ(std::get<UtcTime>(parseUtcTime("2016-12-31T18:59:60.5-05:00")),
            leap(2016, 12, 31, 500'000'000));
  // ... and elsewhere, where no leap second can be, it reads as the next second.
  EXPECT_EQ(std::get<UtcTime>(parseUtcTime("2016-06-09T12:30:60Z")), at(2016, 6, 9, 12, 31, 0));
}

}  // namespace
}  // namespace lumra::support
