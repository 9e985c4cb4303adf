#pragma once
// Parsers of PostgreSQL's ISO text forms of dates, times of day, timestamps and UTC offsets, and
// the conversion of a local date and time with an offset to UTC.
//
// Days are counted in the Modified Julian Day numbering (day 0 is 1858-11-17) of the proleptic
// Gregorian calendar; seconds are exact picoseconds. Each parser reads from a position and never
// looks at the bytes after those it consumed; rejecting trailing text is its caller's job.
// Threads: every function here is pure.
#include <cstdint>
#include <string_view>

#include "Sql/Postgres/PgParse.hpp"

namespace lumra::sql {

inline constexpr std::int64_t kPgPicosPerSecond = 1'000'000'000'000;
inline constexpr std::int64_t kPgPicosPerDay = 86'400 * kPgPicosPerSecond;

struct PgTimeOfDay {
  int hours = 0;                 // 0 to 23; 24 only at 24:00:00 (PgTimeOfDayReach::EndOfDay)
  int minutes = 0;               // 0 to 59
  std::int64_t picoseconds = 0;  // seconds with fraction, 0 to 60.999999999999 s (leap second)
  friend bool operator==(const PgTimeOfDay&, const PgTimeOfDay&) = default;
};

struct PgLocalTime {
  std::int64_t day = 0;  // Modified Julian Day
  PgTimeOfDay timeOfDay;
  friend bool operator==(const PgLocalTime&, const PgLocalTime&) = default;
};

// An offset as the time-with-zone parser reads it: minutes ahead of UTC, no name.
struct PgTimeZone {
  int offsetMinutes = 0;
  bool summerOnly = false;
  friend bool operator==(const PgTimeZone&, const PgTimeZone&) = default;
};

// An offset with seconds; every component carries the offset's sign (-05:30 is -5, -30, 0).
struct PgZoneOffset {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  friend bool operator==(const PgZoneOffset&, const PgZoneOffset&) = default;
};

// An instant in UTC.
struct PgUtcTime {
  std::int64_t day = 0;                 // Modified Julian Day
  std::int64_t picosSinceMidnight = 0;  // 0 to kPgPicosPerDay - 1
  friend bool operator==(const PgUtcTime&, const PgUtcTime&) = default;
};

// Whether the proleptic Gregorian date exists and its year is within pgDayNumber's range.
bool pgDateExists(std::int64_t year, int month, int day) noexcept;
// The day number of a proleptic Gregorian date; nullopt when the date does not exist or the
// year is too large for the 64-bit day count. Year 0 is 1 BC (a leap year), -1 is 2 BC.
std::optional<std::int64_t> pgDayNumber(std::int64_t year, int month, int day) noexcept;

// How far a time of day reaches. EndOfDay also takes 24:00:00 exactly, the end of the day, which
// the server's time and time with time zone hold (and print for '23:59:60'); a timestamp's time
// of day never reaches it (the server carries it into the next day).
enum class PgTimeOfDayReach { WithinDay, EndOfDay };

// HH:MM:SS with an optional fraction ('.' and digits); a lone '.' stays unread. Beyond the reach
// fails with "Failed reading: invalid time of day".
PgParseResult<PgTimeOfDay> pgTimeOfDayParser(std::string_view text, std::size_t pos = 0,
                                             PgTimeOfDayReach reach = PgTimeOfDayReach::WithinDay);

// A proleptic Gregorian year-month-day date with a year of four or more digits. An era suffix is
// not read. Years beyond 10^15 fail with "Failed reading: invalid date" (the day count is 64-bit).
PgParseResult<std::int64_t> pgDateParser(std::string_view text, std::size_t pos = 0);
// The same date with its year, month and day (for callers that re-read the era).
struct PgCivilDate {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
};
// How far pgCivilDateParser checks that the date exists. LeapDayByEra lets February 29 pass
// when it exists in the year or in the BC reading of it (1 - year), for callers that read the
// era afterwards and check the date again in its proleptic year.
enum class PgDateCheck { Full, LeapDayByEra };
PgParseResult<PgCivilDate> pgCivilDateParser(std::string_view text, std::size_t pos = 0,
                                             PgDateCheck check = PgDateCheck::Full);

// A date, exactly one space, a time of day; no offset.
PgParseResult<PgLocalTime> pgLocalTimestampParser(std::string_view text, std::size_t pos = 0);

// '+' or '-', two hour digits, optionally ':' and two minute digits (seconds are not read).
PgParseResult<PgTimeZone> pgTimeZoneOffsetParser(std::string_view text, std::size_t pos = 0);

// '+' or '-', two hour digits, then the optional groups ':MM' and ':SS' (each falls back to 0).
PgParseResult<PgZoneOffset> pgUtcOffsetParser(std::string_view text, std::size_t pos = 0);

// The UTC instant of a local date and time at the given offset. Seconds of 60 or more (a leap
// second) roll into the next minute.
PgUtcTime applyUtcOffset(std::int64_t day, const PgTimeOfDay& timeOfDay,
                         const PgZoneOffset& offset) noexcept;

// A date, one space, a time of day and a mandatory UTC offset, as the UTC instant.
PgParseResult<PgUtcTime> pgTimestampParser(std::string_view text, std::size_t pos = 0);

}  // namespace lumra::sql
