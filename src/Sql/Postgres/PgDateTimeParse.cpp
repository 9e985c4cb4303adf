/*
 * Reads ISO-form dates, times of day, UTC offsets and timestamps from a text, and turns them into
 * day numbers and UTC times. A parser starts at a given position and returns either a value with
 * the position just past it or a failure with a position and a message, so larger parsers chain
 * smaller ones by handing that position on; no other state is shared. Dates and times have a
 * fixed-offset path for the usual width and a field-by-field path, and both end in the same check.
 * The calendar arithmetic relies on pgDateExists having accepted the date first.
 */
#include "Sql/Postgres/PgDateTimeParse.hpp"

#include <array>

namespace lumra::sql {
namespace {

constexpr std::string_view kHoursMessage = "Failed reading: hours is not 2 digits";
constexpr std::string_view kMinutesMessage = "Failed reading: minutes is not 2 digits";
constexpr std::string_view kSecondsMessage = "Failed reading: seconds is not 2 digits";
constexpr std::string_view kMonthMessage = "Failed reading: month is not 2 digits";
constexpr std::string_view kDayMessage = "Failed reading: day is not 2 digits";
constexpr std::string_view kTimezoneMessage = "Failed reading: timezone is not 2 digits";
constexpr std::string_view kTimezoneMinutesMessage =
    "Failed reading: timezone minutes is not 2 digits";
constexpr std::string_view kTimezoneSecondsMessage =
    "Failed reading: timezone seconds is not 2 digits";
constexpr std::string_view kYearMessage = "Failed reading: year must consist of at least 4 digits";
constexpr std::string_view kInvalidDate = "Failed reading: invalid date";
constexpr std::string_view kInvalidTimeOfDay = "Failed reading: invalid time of day";

// Counts the digits as written, leading zeros included, whereas the maximum below counts what is
// left once leading zeros are dropped.
constexpr std::size_t kMinYearDigits = 4;
// Years up to 10^15 keep every day count well inside 64 bits.
constexpr std::size_t kMaxYearSignificantDigits = 15;
// Shifts a count in which 0001-01-01 is day 1 so that 1858-11-17, the Modified Julian Day epoch,
// becomes day 0.
constexpr std::int64_t kMjdOffset = 678'576;
// One picosecond short of 61 seconds, so a leap second such as 23:59:60.5 passes the range check
// and 23:59:61 does not.
constexpr std::int64_t kMaxSecondsPicos = 61 * kPgPicosPerSecond - 1;
constexpr std::int64_t kPicosPerMinute = 60 * kPgPicosPerSecond;
constexpr std::int64_t kPicosPerHour = 60 * kPicosPerMinute;

// Rounds toward negative infinity, where the built-in division truncates toward zero: -1 / 4 is 0
// with remainder -1, so q is lowered to -1. Years before 1 and times that fall before midnight
// depend on this. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Also holds for year 0 and negative years, since a multiple leaves remainder 0 whatever its sign;
// year 0 is a leap year.
bool isLeapYear(std::int64_t year) noexcept {
  return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

// Requires month in 1 to 12, as it indexes the table unchecked; pgDateExists tests the month
// before it calls this.
int monthLength(std::int64_t year, int month) noexcept {
  constexpr std::array<int, 12> kLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) {
    return 29;
  }
  return kLengths[static_cast<std::size_t>(month - 1)];
}

constexpr std::size_t kIsoDateLength = 10;  // YYYY-MM-DD
constexpr std::size_t kIsoTimeLength = 8;   // HH:MM:SS

bool isAsciiDigit(char byte) noexcept { return byte >= '0' && byte <= '9'; }

// Whether text[pos + offset] is an ASCII digit for every offset (unrolled: this is the hot path).
template <std::size_t... Offsets>
bool digitsAt(std::string_view text, std::size_t pos) noexcept {
  // There is no bounds check here, so callers compare the length first. The offsets they leave out
  // are those of the separators, which they test themselves.
  return (isAsciiDigit(text[pos + Offsets]) && ...);
}

// Requires: text[pos] and text[pos + 1] are ASCII digits.
int twoDigits(std::string_view text, std::size_t pos) noexcept {
  return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

// What follows HH:MM:SS at end: the optional fraction (any failure inside it means "no
// fraction", nothing consumed), then the range check.
PgParseResult<PgTimeOfDay> timeOfDayTail(std::string_view text, std::size_t end, int hours,
                                         int minutes, int seconds, PgTimeOfDayReach reach) {
  std::int64_t picos = seconds * kPgPicosPerSecond;
  // In "04:05:06." the dot matches but no digits follow, so end stays on the dot and the time
  // still succeeds; the caller then meets the dot as the next byte.
  if (!pgFailed(pgMatchChar(text, end, '.'))) {
    PgParseResult<std::int64_t> fraction = pgFractionDigits(text, end + 1);
    if (!pgFailed(fraction)) {
      picos += pgParsed(fraction).value;
      end = pgParsed(fraction).position;
    }
  }
  // 24:00:00 is accepted only when the caller asks for it, and only with nothing after the hour:
  // "24:00:00.000" passes, "24:00:00.001" fails. The test therefore has to come after the fraction
  // is added.
  const bool endOfDay =
      reach == PgTimeOfDayReach::EndOfDay && hours == 24 && minutes == 0 && picos == 0;
  if (!endOfDay && (hours > 23 || minutes > 59 || picos > kMaxSecondsPicos)) {
    return PgParseFailure{end, std::nullopt, kInvalidTimeOfDay};
  }
  return PgParsed<PgTimeOfDay>{{hours, minutes, picos}, end};
}

// The separator, then two digits: the failure of whichever fails first.
PgParseResult<int> separatedField(std::string_view text, std::size_t pos, char separator,
                                  std::string_view fieldMessage) {
  PgParseResult<char> matched = pgMatchChar(text, pos, separator);
  if (const auto* f = pgFailed(matched)) return *f;
  return pgTwoDigitField(text, pgParsed(matched).position, fieldMessage);
}

// ":" and two digits as an optional group: 0 and nothing consumed when either part fails.
PgParsed<int> optionalColonField(std::string_view text, std::size_t pos,
                                 std::string_view fieldMessage) {
  // The failure is dropped and the original pos returned, so a separator that matched is given
  // back too: for "+05:3" the position stays on the colon.
  PgParseResult<int> field = separatedField(text, pos, ':', fieldMessage);
  if (pgFailed(field)) return {0, pos};
  return pgParsed(field);
}

// The sign of an offset: +1 or -1.
PgParseResult<int> offsetSign(std::string_view text, std::size_t pos) {
  // Running out of text is reported apart from a wrong byte, and at the end of the text even if
  // pos lies beyond it.
  if (pos >= text.size()) {
    return PgParseFailure{text.size(), std::nullopt, kPgNotEnoughInput};
  }
  if (text[pos] == '+') {
    return PgParsed<int>{1, pos + 1};
  }
  if (text[pos] == '-') {
    return PgParsed<int>{-1, pos + 1};
  }
  return PgParseFailure{pos, std::nullopt, kPgSatisfyWith};
}

// An offset's sign, two hour digits and the optional ":MM", each field unsigned.
struct OffsetHead {
  // Kept apart from the hours because an int has no negative zero: "-00:30" would otherwise lose
  // its sign.
  int sign = 1;
  int hours = 0;
  int minutes = 0;
};
PgParseResult<OffsetHead> offsetHead(std::string_view text, std::size_t pos) {
  PgParseResult<int> sign = offsetSign(text, pos);
  if (const auto* f = pgFailed(sign)) return *f;
  PgParseResult<int> hours = pgTwoDigitField(text, pgParsed(sign).position, kTimezoneMessage);
  if (const auto* f = pgFailed(hours)) return *f;
  const PgParsed<int> minutes =
      optionalColonField(text, pgParsed(hours).position, kTimezoneMinutesMessage);
  return PgParsed<OffsetHead>{{pgParsed(sign).value, pgParsed(hours).value, minutes.value},
                              minutes.position};
}

}  // namespace

bool pgDateExists(std::int64_t year, int month, int day) noexcept {
  // This bound keeps 365 * year far inside 64 bits. Year 0 and negative years are let through,
  // which the BC reading 1 - year needs.
  constexpr std::int64_t kMaxYear = 1'000'000'000'000'000;
  return year <= kMaxYear && year >= -kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= monthLength(year, month);
}

std::optional<std::int64_t> pgDayNumber(std::int64_t year, int month, int day) noexcept {
  if (!pgDateExists(year, month, day)) {
    return std::nullopt;
  }
  // The month formula below counts February as 30 days, so dates from March on take back 1 day in
  // a leap year and 2 otherwise. For 2001-03-01 it gives 61 - 2 + 1 = 60, the 60th day of the
  // year.
  const int k = month <= 2 ? 0 : (isLeapYear(year) ? -1 : -2);
  const std::int64_t ordinal = (367 * month - 362) / 12 + k + day;
  const std::int64_t y = year - 1;
  // Adds the days of the y whole years before this one. Year 0 has y = -1, giving -365 - 1 + 1 - 1
  // = -366, the length of that leap year; truncating division would give -365.
  return ordinal + 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) - kMjdOffset;
}

PgParseResult<PgTimeOfDay> pgTimeOfDayParser(std::string_view text, std::size_t pos,
                                             PgTimeOfDayReach reach) {
  // HH:MM:SS read at fixed offsets when all eight bytes are there; otherwise field by field,
  // which also finds the failure.
  if (pos + kIsoTimeLength <= text.size() && digitsAt<0, 1, 3, 4, 6, 7>(text, pos) &&
      text[pos + 2] == ':' && text[pos + 5] == ':') {
    // The tail starts just past the seconds, where a fraction's dot would be, and makes the same
    // range check as for the slower path.
    return timeOfDayTail(text, pos + kIsoTimeLength, twoDigits(text, pos), twoDigits(text, pos + 3),
                         twoDigits(text, pos + 6), reach);
  }
  PgParseResult<int> hours = pgTwoDigitField(text, pos, kHoursMessage);
  if (const auto* f = pgFailed(hours)) return *f;
  PgParseResult<int> minutes = separatedField(text, pgParsed(hours).position, ':', kMinutesMessage);
  if (const auto* f = pgFailed(minutes)) return *f;
  PgParseResult<int> seconds =
      separatedField(text, pgParsed(minutes).position, ':', kSecondsMessage);
  if (const auto* f = pgFailed(seconds)) return *f;
  return timeOfDayTail(text, pgParsed(seconds).position, pgParsed(hours).value,
                       pgParsed(minutes).value, pgParsed(seconds).value, reach);
}

PgParseResult<PgCivilDate> pgCivilDateParser(std::string_view text, std::size_t pos,
                                             PgDateCheck check) {
  // With LeapDayByEra, "0005-02-29" passes although year 5 has no such day, because 5 BC is year 1
  // - 5 = -4, a leap year. The date is handed back with the year as written, so the caller must
  // settle the era before asking for a day number.
  auto checked = [check](const PgCivilDate& date, std::size_t end) -> PgParseResult<PgCivilDate> {
    const bool exists = pgDateExists(date.year, date.month, date.day);
    // Whether a February 29 exists depends on the era, which only the caller reads.
    const bool eraLeapDay = check == PgDateCheck::LeapDayByEra && date.month == 2 &&
                            date.day == 29 && pgDateExists(1 - date.year, 2, 29);
    if (!exists && !eraLeapDay) return PgParseFailure{end, std::nullopt, kInvalidDate};
    return PgParsed<PgCivilDate>{date, end};
  };
  // The server's own form, a four-digit year: read at fixed offsets, with the same outcome as
  // the general steps below (which also cover other years and give the failure texts).
  if (pos + kIsoDateLength <= text.size() && digitsAt<0, 1, 2, 3, 5, 6, 8, 9>(text, pos) &&
      text[pos + 4] == '-' && text[pos + 7] == '-') {
    const std::int64_t year = twoDigits(text, pos) * 100 + twoDigits(text, pos + 2);
    return checked({year, twoDigits(text, pos + 5), twoDigits(text, pos + 8)},
                   pos + kIsoDateLength);
  }
  // Years of other widths come here: in "12345-01-01" the fifth byte is a digit, not the dash.
  const PgParsed<std::string_view> yearRun = pgPossiblyEmptyDigitRun(text, pos);
  if (yearRun.value.size() < kMinYearDigits) {
    return PgParseFailure{yearRun.position, std::nullopt, kYearMessage};
  }
  PgParseResult<int> month = separatedField(text, yearRun.position, '-', kMonthMessage);
  if (const auto* f = pgFailed(month)) return *f;
  PgParseResult<int> day = separatedField(text, pgParsed(month).position, '-', kDayMessage);
  if (const auto* f = pgFailed(day)) return *f;

  const std::size_t end = pgParsed(day).position;
  std::string_view digits = yearRun.value;
  // Padding must not count toward the limit, so "000000000000000002001" is still year 2001. The
  // last digit is kept, which leaves "0000" as "0".
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  // Must precede the loop below, which would overflow on a long enough run. Month and day are
  // already read, so a malformed month is reported ahead of an oversized year.
  if (digits.size() > kMaxYearSignificantDigits) {
    return PgParseFailure{end, std::nullopt, kInvalidDate};
  }
  std::int64_t year = 0;
  for (char digit : digits) {
    // The low four bits of an ASCII digit are its value: '7' is 0x37, giving 7.
    year = year * 10 + (digit & 0x0F);
  }
  return checked({year, pgParsed(month).value, pgParsed(day).value}, end);
}

PgParseResult<std::int64_t> pgDateParser(std::string_view text, std::size_t pos) {
  PgParseResult<PgCivilDate> date = pgCivilDateParser(text, pos);
  if (const auto* f = pgFailed(date)) return *f;
  const PgCivilDate& civil = pgParsed(date).value;
  // The dereference needs a date that pgDateExists accepts, the same test pgDayNumber makes. A
  // date let through by LeapDayByEra alone would have no day number to read.
  return PgParsed<std::int64_t>{*pgDayNumber(civil.year, civil.month, civil.day),
                                pgParsed(date).position};
}

PgParseResult<PgLocalTime> pgLocalTimestampParser(std::string_view text, std::size_t pos) {
  PgParseResult<std::int64_t> day = pgDateParser(text, pos);
  if (const auto* f = pgFailed(day)) return *f;
  // Exactly one blank must separate date and time; a "T" or a second blank is a failure.
  PgParseResult<char> space = pgMatchChar(text, pgParsed(day).position, ' ');
  if (const auto* f = pgFailed(space)) return *f;
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, pgParsed(space).position);
  if (const auto* f = pgFailed(time)) return *f;
  return PgParsed<PgLocalTime>{{pgParsed(day).value, pgParsed(time).value},
                               pgParsed(time).position};
}

PgParseResult<PgTimeZone> pgTimeZoneOffsetParser(std::string_view text, std::size_t pos) {
  PgParseResult<OffsetHead> head = offsetHead(text, pos);
  if (const auto* f = pgFailed(head)) return *f;
  const OffsetHead& h = pgParsed(head).value;
  // The sign applies to the whole sum: "-03:30" gives -(3 * 60 + 30) = -210 minutes. Seconds are
  // not read, so in "+00:19:32" the position stops before ":32".
  return PgParsed<PgTimeZone>{{h.sign * (h.hours * 60 + h.minutes), false},
                              pgParsed(head).position};
}

PgParseResult<PgZoneOffset> pgUtcOffsetParser(std::string_view text, std::size_t pos) {
  PgParseResult<OffsetHead> head = offsetHead(text, pos);
  if (const auto* f = pgFailed(head)) return *f;
  const OffsetHead& h = pgParsed(head).value;
  // If the minutes were malformed, the position is still on their colon and this attempt fails on
  // the same bytes, so seconds are never taken without minutes.
  const PgParsed<int> seconds =
      optionalColonField(text, pgParsed(head).position, kTimezoneSecondsMessage);
  // Each field carries the sign, so "-03:30" becomes -3, -30 and 0, and the fields can be summed
  // as they are.
  return PgParsed<PgZoneOffset>{{h.sign * h.hours, h.sign * h.minutes, h.sign * seconds.value},
                                seconds.position};
}

PgUtcTime applyUtcOffset(std::int64_t day, const PgTimeOfDay& timeOfDay,
                         const PgZoneOffset& offset) noexcept {
  // One floor division over the whole local time gives the same result as carrying unit by unit
  // within the server's ranges, and stays a valid time of day for any offset.
  const std::int64_t local =
      timeOfDay.hours * kPicosPerHour + timeOfDay.minutes * kPicosPerMinute + timeOfDay.picoseconds;
  const std::int64_t shift = offset.hours * kPicosPerHour + offset.minutes * kPicosPerMinute +
                             offset.seconds * kPgPicosPerSecond;
  // An offset east of UTC is positive and is subtracted: 01:00 at +02 is one hour before midnight,
  // so dayChange is -1 and the result is 23:00 on the previous day. A leap second, 23:59:60 at
  // +00, becomes 00:00:00 on the next day.
  const std::int64_t utc = local - shift;
  const std::int64_t dayChange = floorDiv(utc, kPgPicosPerDay);
  return {day + dayChange, utc - dayChange * kPgPicosPerDay};
}

PgParseResult<PgUtcTime> pgTimestampParser(std::string_view text, std::size_t pos) {
  PgParseResult<PgLocalTime> local = pgLocalTimestampParser(text, pos);
  if (const auto* f = pgFailed(local)) return *f;
  // The offset must follow the time directly and is required; a timestamp without one fails here.
  PgParseResult<PgZoneOffset> offset = pgUtcOffsetParser(text, pgParsed(local).position);
  if (const auto* f = pgFailed(offset)) return *f;
  const PgLocalTime& lt = pgParsed(local).value;
  return PgParsed<PgUtcTime>{applyUtcOffset(lt.day, lt.timeOfDay, pgParsed(offset).value),
                             pgParsed(offset).position};
}

}  // namespace lumra::sql
