#include <gtest/gtest.h>

#include <string>

#include "Sql/Postgres/PgZoneRules.hpp"

namespace lumra::sql {
namespace {

// Seconds since 1970-01-01 00:00 of a day and time (on whichever clock).
std::int64_t secondsAt(int year, int month, int day, int hour, int minute) {
  // Days from civil (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t{era} * 146'097 + doe - 719'468;
  return days * 86'400 + hour * 3600 + minute * 60;
}

TEST(PgZoneRulesTest, ReadsPosixTzTexts) {
  struct Case {
    std::string text;
    bool read;
    std::int32_t standard = 0;  // seconds east
    std::string abbreviation;
    bool daylight = false;
  };
  const Case cases[] = {
      {"<+05:30>-05:30", true, 19'800, "+05:30"},
      {"UTC+3", true, -10'800, "UTC"},
      {"<-08>+08", true, -28'800, "-08"},
      {"EST5EDT,M3.2.0,M11.1.0", true, -18'000, "EST", true},
      {"XXX3YYY,M3.2.0/-1,J365/25", true, -10'800, "XXX", true},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", true, 37'800, "+1030", true},
      // Daylight time with no rule of when it applies, and texts that are none.
      {"XXX3YYY", false, 0, ""},
      {"UT", false, 0, ""},
      {"<>3", false, 0, ""},
      {"ABC", false, 0, ""},
      {"ABC3,M3.2.0", false, 0, ""},
      {"EST5EDT,M13.1.0,M11.1.0", false, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<PgPosixZone> zone = parsePgPosixZone(c.text);
    ASSERT_EQ(zone.has_value(), c.read) << c.text;
    if (!zone) continue;
    EXPECT_EQ(zone->standard.offsetSeconds, c.standard) << c.text;
    EXPECT_EQ(zone->standard.abbreviation, c.abbreviation) << c.text;
    EXPECT_EQ(zone->daylight.has_value(), c.daylight) << c.text;
  }
}

// The server writes a local time and the abbreviation in effect; the rules give back the offset,
// in the past (local mean time), on either side of a change, after the database's last
// transition (its POSIX rule), and for a TimeZone that is a POSIX text.
TEST(PgZoneRulesTest, TheAbbreviationTellsTheOffsetOfALocalTime) {
  struct Case {
    std::string zone;
    std::int64_t local;
    std::string abbreviation;
    std::optional<std::int32_t> offset;
  };
  const Case cases[] = {
      {"Europe/Berlin", secondsAt(2001, 7, 3, 6, 5), "CEST", 7200},
      {"Europe/Berlin", secondsAt(2001, 2, 3, 5, 5), "CET", 3600},
      {"Europe/Berlin", secondsAt(1890, 2, 3, 4, 58), "LMT", 3208},
      // The hour the clocks go back happens twice; the abbreviation tells which.
      {"Europe/Berlin", secondsAt(2023, 10, 29, 2, 30), "CEST", 7200},
      {"Europe/Berlin", secondsAt(2023, 10, 29, 2, 30), "CET", 3600},
      // Beyond the database's transitions, its POSIX rule.
      {"Europe/Berlin", secondsAt(2050, 7, 1, 2, 0), "CEST", 7200},
      {"Europe/Berlin", secondsAt(2050, 1, 1, 2, 0), "CET", 3600},
      {"Europe/Berlin", secondsAt(2050, 7, 1, 2, 0), "CET", std::nullopt},
      {"America/St_Johns", secondsAt(2001, 7, 3, 1, 35), "NDT", -9000},
      {"Asia/Dubai", secondsAt(2001, 7, 3, 8, 5), "+04", 14'400},
      {"Etc/UTC", secondsAt(2001, 7, 3, 8, 5), "UTC", 0},
      // Moscow went from +04 to +03 in 2014 and called both MSK: the hour it went back is either.
      {"Europe/Moscow", secondsAt(2014, 10, 26, 1, 30), "MSK", std::nullopt},
      {"Europe/Moscow", secondsAt(2014, 10, 26, 3, 30), "MSK", 10'800},
      {"<+05:30>-05:30", secondsAt(2001, 7, 3, 9, 35), "+05:30", 19'800},
      {"UTC+3", secondsAt(2001, 7, 3, 1, 5), "UTC", -10'800},
      {"XXX3YYY,M3.2.0,M11.1.0", secondsAt(2001, 7, 3, 2, 5), "YYY", -7200},
      {"XXX3YYY,M3.2.0,M11.1.0", secondsAt(2001, 1, 3, 2, 5), "XXX", -10'800},
  };
  for (const Case& c : cases) {
    const std::optional<PgZoneRules> rules = PgZoneRules::forTimeZone(c.zone);
    ASSERT_TRUE(rules.has_value()) << c.zone;
    EXPECT_EQ(rules->offsetOf(c.local, c.abbreviation), c.offset) << c.zone << " " << c.local;
  }
  for (const char* unknown : {"Nowhere/Atall", "../etc/passwd", "/usr/share/zoneinfo/UTC", ""}) {
    EXPECT_FALSE(PgZoneRules::forTimeZone(unknown).has_value()) << unknown;
  }
  EXPECT_FALSE(PgZoneRules::fromTzif("TZif2 but not really").has_value());
}

}  // namespace
}  // namespace lumra::sql
