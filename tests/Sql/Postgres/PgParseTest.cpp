/*
 * Checks text parsers for PostgreSQL date and time values by running them over tables of inputs
 * and comparing one rendered string per row. The outcome helper turns a parse result into either
 * the value with the position where reading stopped, or the failure text, so a row pins what was
 * consumed as well as what was read. The tests build up from digit runs and two-digit fields
 * through times, dates and zone offsets to full timestamps, and the longer parsers hand on the
 * failure texts of the shorter ones. Failure wording is compared character for character, so a
 * reworded message breaks rows in several tests at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Sql/Postgres/PgDateTimeParse.hpp"
#include "Sql/Postgres/PgParse.hpp"

namespace lumra::sql {
namespace {

// Renders an outcome as "value@position" or "!failure text" so one table row holds one case.
template <class T, class Show>
std::string outcome(const PgParseResult<T>& result, Show show) {
  // The failure branch returns first, so value() is read only from a result that holds one. The
  // leading exclamation mark keeps a failure from being mistaken for a rendered value.
  if (const auto* failure = result.errorIf()) {
    return "!" + failure->text();
  }
  const auto& ok = result.value();
  // The position is an offset into the whole input, not a count of characters taken: reading
  // "ab12" from offset 2 renders as 12@4.
  return show(ok.value) + "@" + std::to_string(ok.position);
}

std::string showTime(const PgTimeOfDay& t) {
  // The last field holds whole seconds and fraction together in picoseconds, printed without
  // padding. 13:45:07.25 therefore shows as 13:45:7250000000000, which is 7.25 times 10 to the
  // 12th.
  return std::to_string(t.hours) + ":" + std::to_string(t.minutes) + ":" +
         std::to_string(t.picoseconds);
}

// Both members are views, which is sound here because the rows are built from string literals that
// live as long as the program.
struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(PgParseTest, DigitRuns) {
  auto show = [](std::string_view digits) { return std::string(digits); };
  // Empty input and a wrong first character fail with different texts. Digits come back as text,
  // so leading zeros survive ("007") and a run of forty digits cannot overflow.
  const Case cases[] = {
      {"123abc", "123@3"},
      {"007", "007@3"},
      {"2024", "2024@4"},
      {"abc", "!Failed reading: takeWhile1"},
      {"-5", "!Failed reading: takeWhile1"},
      {" 5", "!Failed reading: takeWhile1"},
      {"", "!not enough input"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890@40"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgDigitRun(c.input, 0), show), c.expected) << c.input;
  }
  EXPECT_EQ(outcome(pgDigitRun("ab12", 2), show), "12@4");
  // This variant accepts a run of no digits: it gives an empty value and leaves the position where
  // it started, where pgDigitRun would fail.
  EXPECT_EQ(pgPossiblyEmptyDigitRun("abc", 0).value, "");
  EXPECT_EQ(pgPossiblyEmptyDigitRun("", 0).position, 0u);
}

TEST(PgParseTest, TwoDigitFieldsAndSeparators) {
  auto show = [](int v) { return std::to_string(v); };
  constexpr std::string_view kMessage = "Failed reading: minutes is not 2 digits";
  // Length is judged before content: "x" is too short and reports missing input, while "x7" has
  // two characters and gets the caller's message. The literal for the byte B2 is split from the
  // "5" after it because a hex escape would otherwise swallow that digit; the row shows that a
  // byte above ASCII does not count as a digit.
  const Case fields[] = {
      {"07", "7@2"},
      {"99", "99@2"},
      {"123", "12@2"},
      {"7:", "!Failed reading: minutes is not 2 digits"},
      {"x7", "!Failed reading: minutes is not 2 digits"},
      {"+5", "!Failed reading: minutes is not 2 digits"},
      {"5 ", "!Failed reading: minutes is not 2 digits"},
      {"\xB2"
       "5",
       "!Failed reading: minutes is not 2 digits"},
      {"7", "!not enough input"},
      {"x", "!not enough input"},
      {"", "!not enough input"},
  };
  for (const Case& c : fields) {
    EXPECT_EQ(outcome(pgTwoDigitField(c.input, 0, kMessage), show), c.expected) << c.input;
  }
  auto showChar = [](char c) { return std::string(1, c); };
  // The failure text starts with the expected character, then a colon and a space. That is why a
  // missing ':' reads with two colons and a missing blank starts with a space.
  EXPECT_EQ(outcome(pgMatchChar(":30", 0, ':'), showChar), ":@1");
  EXPECT_EQ(outcome(pgMatchChar("-30", 0, ':'), showChar), "!:: Failed reading: satisfyWith");
  EXPECT_EQ(outcome(pgMatchChar("", 0, ':'), showChar), "!:: not enough input");
  EXPECT_EQ(outcome(pgMatchChar("T", 0, ' '), showChar), "! : Failed reading: satisfyWith");
  EXPECT_EQ(outcome(pgMatchChar("/", 0, '-'), showChar), "!-: Failed reading: satisfyWith");
}

TEST(PgParseTest, FractionDigits) {
  auto show = [](std::int64_t v) { return std::to_string(v); };
  // Digits are scaled to twelve places: "5" is half a second, 500000000000 picoseconds, and "05" a
  // tenth of that. Digits past the twelfth are dropped without rounding but still consumed, so
  // "1234567890129" gives 123456789012 and stops at 13.
  const Case cases[] = {
      {"5", "500000000000@1"},
      {"05", "50000000000@2"},
      {"000000000001", "1@12"},
      {"0000000000009", "0@13"},
      {"1234567890129", "123456789012@13"},
      {"9999999999999", "999999999999@13"},
      {"12a", "120000000000@2"},
      {"", "!not enough input"},
      {"x", "!Failed reading: takeWhile1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgFractionDigits(c.input, 0), show), c.expected) << c.input;
  }
  // The conversion takes an empty run as zero, though the parser above refuses one.
  EXPECT_EQ(pgFractionValue(""), 0);
}

TEST(PgParseTest, TimeOfDay) {
  // Second 60 is accepted, with any fraction, but 61 and hour 24 are not. A dot with no digit
  // after it stays unread, so "12:34:56." stops at 8. Input ending where a colon is due fails with
  // the colon's prefix ("12:34"); ending inside a field it fails without one ("12:34:5").
  const Case cases[] = {
      {"00:00:00", "0:0:0@8"},
      {"13:45:07", "13:45:7000000000000@8"},
      {"13:45:07.25", "13:45:7250000000000@11"},
      {"13:45:07.123456", "13:45:7123456000000@15"},
      {"13:45:07.1234567890129", "13:45:7123456789012@22"},
      {"23:59:59.999999999999", "23:59:59999999999999@21"},
      {"23:59:60", "23:59:60000000000000@8"},
      {"23:59:60.999999999999", "23:59:60999999999999@21"},
      {"12:34:56.", "12:34:56000000000000@8"},
      {"12:34:56.x", "12:34:56000000000000@8"},
      {"12:34:567", "12:34:56000000000000@8"},
      {"12:34:56+02", "12:34:56000000000000@8"},
      {"24:00:00", "!Failed reading: invalid time of day"},
      {"12:60:00", "!Failed reading: invalid time of day"},
      {"12:00:61", "!Failed reading: invalid time of day"},
      {"25:00:00.5", "!Failed reading: invalid time of day"},
      {"1:23:45", "!Failed reading: hours is not 2 digits"},
      {"x1:23:45", "!Failed reading: hours is not 2 digits"},
      {"12:3x:00", "!Failed reading: minutes is not 2 digits"},
      {"12:34:5x", "!Failed reading: seconds is not 2 digits"},
      {"12:34:+5", "!Failed reading: seconds is not 2 digits"},
      {"12-34-56", "!:: Failed reading: satisfyWith"},
      {"12:34x56", "!:: Failed reading: satisfyWith"},
      {"12", "!:: not enough input"},
      {"12:34", "!:: not enough input"},
      {"12:34:", "!not enough input"},
      {"12:34:5", "!not enough input"},
      {"12:", "!not enough input"},
      {"", "!not enough input"},
      {"1", "!not enough input"},
      {" 12:34:56", "!Failed reading: hours is not 2 digits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgTimeOfDayParser(c.input), showTime), c.expected) << c.input;
  }
}

TEST(PgParseTest, Dates) {
  auto show = [](std::int64_t day) { return std::to_string(day); };
  // Days count from 1858-11-17 as day 0, and year 0000 exists and is a leap year. The calendar is
  // consulted only after all three fields have been read: "2023-13-5x" complains of the day's
  // digits, not of month 13. Empty input gets the year message, not the one for missing input.
  const Case cases[] = {
      {"2023-04-05", "60039@10"},
      {"1858-11-17", "0@10"},
      {"1970-01-01", "40587@10"},
      {"2000-01-01", "51544@10"},
      {"0001-01-01", "-678575@10"},
      {"0000-01-01", "-678941@10"},
      {"0000-02-29", "-678882@10"},
      {"002023-04-05", "60039@12"},
      {"2024-02-29", "60369@10"},
      {"2023-04-05 BC", "60039@10"},
      {"2023-04-05x", "60039@10"},
      {"2023-02-29", "!Failed reading: invalid date"},
      {"1900-02-29", "!Failed reading: invalid date"},
      {"2023-04-31", "!Failed reading: invalid date"},
      {"2023-13-01", "!Failed reading: invalid date"},
      {"2023-00-10", "!Failed reading: invalid date"},
      {"2023-04-00", "!Failed reading: invalid date"},
      {"123-04-05", "!Failed reading: year must consist of at least 4 digits"},
      {"", "!Failed reading: year must consist of at least 4 digits"},
      {"+2023-04-05", "!Failed reading: year must consist of at least 4 digits"},
      {"infinity", "!Failed reading: year must consist of at least 4 digits"},
      {"2023/04/05", "!-: Failed reading: satisfyWith"},
      {"2023-04/05", "!-: Failed reading: satisfyWith"},
      {"2023", "!-: not enough input"},
      {"2023-04", "!-: not enough input"},
      {"2023-0", "!not enough input"},
      {"2023-04-0", "!not enough input"},
      {"2023-4-05", "!Failed reading: month is not 2 digits"},
      {"2023-a0-05", "!Failed reading: month is not 2 digits"},
      {"2023-04-5", "!not enough input"},
      {"2023-04-5x", "!Failed reading: day is not 2 digits"},
      {"2023-13-5x", "!Failed reading: day is not 2 digits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgDateParser(c.input), show), c.expected) << c.input;
  }
  // Five-digit years and huge years: the first is a real day, the second is out of range.
  EXPECT_EQ(outcome(pgDateParser("10000-01-01"), show), "2973484@11");
  // Nineteen digits starting with 1 still fit a signed 64-bit integer, yet the year is refused as
  // an invalid date and does not wrap round to some other day.
  EXPECT_EQ(outcome(pgDateParser("1234567890123456789-01-01"), show),
            "!Failed reading: invalid date");
  // The rendered text leaves out a failure's position, so it is checked here: it points past the
  // three digits read, not at the start.
  const auto failure = pgDateParser("123-04-05").error();
  EXPECT_EQ(failure.position, 3u);
}

TEST(PgParseTest, LocalTimestamps) {
  auto show = [](const PgLocalTime& t) {
    return std::to_string(t.day) + " " + showTime(t.timeOfDay);
  };
  // Exactly one blank separates date and time; a second one lands in the hours field and fails
  // there. An offset after the time is left unread, so the "+02" row stops at 19.
  const Case cases[] = {
      {"2016-01-02 03:04:05", "57389 3:4:5000000000000@19"},
      {"2016-01-02 03:04:05.123456", "57389 3:4:5123456000000@26"},
      {"2016-12-31 23:59:60.5", "57753 23:59:60500000000000@21"},
      {"2016-01-02 03:04:05+02", "57389 3:4:5000000000000@19"},
      {"2016-01-02T03:04:05", "! : Failed reading: satisfyWith"},
      {"2016-01-02", "! : not enough input"},
      {"2016-01-02  03:04:05", "!Failed reading: hours is not 2 digits"},
      {"2016-02-30 00:00:00", "!Failed reading: invalid date"},
      {"2016-01-02 24:00:00", "!Failed reading: invalid time of day"},
      {"-infinity", "!Failed reading: year must consist of at least 4 digits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgLocalTimestampParser(c.input), show), c.expected) << c.input;
  }
}

TEST(PgParseTest, TimeZoneOffsets) {
  auto show = [](const PgTimeZone& z) { return std::to_string(z.offsetMinutes); };
  // The sign covers hours and minutes alike: -03:30 is -(3 * 60 + 30) = -210. Minutes count only
  // as a colon and two digits; otherwise reading falls back to position 3, before the colon. There
  // is no range check, so +99:99 gives 99 * 60 + 99 = 6039.
  const Case cases[] = {
      {"+05", "300@3"},
      {"-05", "-300@3"},
      {"+05:30", "330@6"},
      {"-03:30", "-210@6"},
      {"+0530", "300@3"},
      {"+05:", "300@3"},
      {"+05:3x", "300@3"},
      {"+05:30:15", "330@6"},
      {"-00", "0@3"},
      {"+99:99", "6039@6"},
      {"+05:75", "375@6"},
      {"Z", "!Failed reading: satisfyWith"},
      {" +05", "!Failed reading: satisfyWith"},
      {"05:30", "!Failed reading: satisfyWith"},
      {"+5", "!not enough input"},
      {"", "!not enough input"},
      {"+5x", "!Failed reading: timezone is not 2 digits"},
      {"+ab", "!Failed reading: timezone is not 2 digits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgTimeZoneOffsetParser(c.input), show), c.expected) << c.input;
  }
}

TEST(PgParseTest, UtcOffsetsWithSeconds) {
  auto show = [](const PgZoneOffset& z) {
    return std::to_string(z.hours) + "," + std::to_string(z.minutes) + "," +
           std::to_string(z.seconds);
  };
  // The sign is carried by the separate fields, since on the hours alone it would be lost for
  // -00:00:30, where hours are zero.
  const Case cases[] = {
      {"+05:30", "5,30,0@6"},
      {"-05:30", "-5,-30,0@6"},
      {"-00:00:30", "0,0,-30@9"},
      {"+0530", "5,0,0@3"},
      {"+05:3", "5,0,0@3"},
      {"+05::30", "5,0,0@3"},
      {"+99:99:99", "99,99,99@9"},
      {"+05:30:15", "5,30,15@9"},
      {"Z", "!Failed reading: satisfyWith"},
      {"", "!not enough input"},
      {"+5", "!not enough input"},
      {"+5x", "!Failed reading: timezone is not 2 digits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(pgUtcOffsetParser(c.input), show), c.expected) << c.input;
  }
}

TEST(PgParseTest, ApplyUtcOffsetCarriesEveryUnit) {
  constexpr std::int64_t kS = kPgPicosPerSecond;
  // The expected day is given as a change from the local day, so the rows do not depend on the
  // base day the loop passes in.
  struct OffsetCase {
    PgTimeOfDay local;
    PgZoneOffset offset;
    std::int64_t dayChange;
    std::int64_t utcPicos;
  };
  // The offset is subtracted from local time: 03:10 less 5:30 is 21:40 on the day before. A leap
  // second runs into the next day, so 23:59:60.25 at offset zero becomes 0.25 s after midnight.
  // The last rows take the offset to its extremes and still move the day by at most one.
  const OffsetCase cases[] = {
      {{12, 34, 56'789'000'000'000},
       {5, 30, 0},
       0,
       (7 * 3600 + 4 * 60 + 56) * kS + 789'000'000'000},
      {{20, 15, 0}, {-8, 0, 0}, 1, (4 * 3600 + 15 * 60) * kS},
      {{3, 10, 0}, {5, 30, 0}, -1, (21 * 3600 + 40 * 60) * kS},
      {{0, 0, 0}, {5, 53, 28}, -1, (18 * 3600 + 6 * 60 + 32) * kS},
      {{23, 59, 45'500'000'000'000}, {0, 0, -30}, 1, 15'500'000'000'000},
      {{23, 59, 60'250'000'000'000}, {0, 0, 0}, 1, 250'000'000'000},
      {{0, 0, 0}, {23, 59, 59}, -1, kS},
      {{0, 0, 0}, {-23, -59, -59}, 0, 86'399 * kS},
      {{23, 59, 60'999'999'000'000}, {-23, -59, -59}, 1, 86'399 * kS + 999'999'000'000},
  };
  for (const OffsetCase& c : cases) {
    const PgUtcTime utc = applyUtcOffset(100, c.local, c.offset);
    EXPECT_EQ(utc.day, 100 + c.dayChange) << showTime(c.local) << " " << c.offset.hours;
    EXPECT_EQ(utc.picosSinceMidnight, c.utcPicos) << showTime(c.local) << " " << c.offset.hours;
  }
}

TEST(PgParseTest, TimestampsWithZone) {
  // The picoseconds after the dot are a plain remainder without leading zeros, so this is not a
  // decimal fraction: 0.05 s would print as 50000000000.
  auto show = [](const PgUtcTime& t) {
    return std::to_string(t.day) + " " + std::to_string(t.picosSinceMidnight / kPgPicosPerSecond) +
           "." + std::to_string(t.picosSinceMidnight % kPgPicosPerSecond);
  };
  // Expected days come from pgDayNumber, so these rows test the time and the day carry; the
  // absolute day numbers are pinned by the Dates table.
  const std::int64_t d = *pgDayNumber(2016, 6, 9);
  const std::string day = std::to_string(d);
  const std::string next = std::to_string(d + 1);
  const std::string prev = std::to_string(d - 1);
  // The expected text is an owning string, unlike in Case, because it is concatenated at run time
  // and a view of that temporary would dangle. As an example, 14:30 at +02 is 12:30 UTC, or 45000
  // seconds. In "14:30:00.+02" the time leaves the bare dot unread, so the offset parser meets it
  // and fails.
  const struct {
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"2016-06-09 14:30:00+02", day + " 45000.0@22"},
      {"2016-06-09 14:30:00-03:30", day + " 64800.0@25"},
      {"2016-06-09 23:30:00-01", next + " 1800.0@22"},
      {"2016-06-09 00:00:00+00:00:30", prev + " 86370.0@28"},
      {"2016-06-09 14:30:00.25+02", day + " 45000.250000000000@25"},
      {"2016-06-09 14:30:00+05:3", day + " 34200.0@22"},
      {"2016-06-09 14:30:00+02 and more", day + " 45000.0@22"},
      {"2016-06-09 14:30:00.+02", "!Failed reading: satisfyWith"},
      {"2016-06-09 14:30+02", "!:: Failed reading: satisfyWith"},
      {"2016-06-09T14:30:00+02", "! : Failed reading: satisfyWith"},
      {"2016-06-09", "! : not enough input"},
      {"2016-06-09 14:30:00", "!not enough input"},
      {"2016-06-09 14:30:00 +02", "!Failed reading: satisfyWith"},
      {"2016-06-09 14:30:00Z", "!Failed reading: satisfyWith"},
      {"2016-06-09 14:30:00+2", "!not enough input"},
      {"2016-06-09 14:30:00+2x", "!Failed reading: timezone is not 2 digits"},
      {"infinity", "!Failed reading: year must consist of at least 4 digits"},
      {"", "!Failed reading: year must consist of at least 4 digits"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(pgTimestampParser(c.input), show), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace lumra::sql
