/*
 * Converts between UtcTime values and their text, down to single ticks and including leap seconds.
 * parseUtcTime reads from left to right with one cursor, pos, and returns a message at the first
 * part that does not fit. It subtracts the offset only once the whole text is read, and hands a
 * second of 60 to readSecond60, which needs the UTC time to tell a leap second from an ordinary
 * one.
 */
#include "Support/UtcTime.hpp"

#include <date/date.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace lumra::support {

namespace {

constexpr int kTickDigits = 7;
constexpr int kMaxHour = 23;
constexpr int kMaxMinute = 59;
// A leap second is written as :60.
constexpr int kMaxSecond = 60;
// A year has at least four digits after its sign; five reach past the years a 100 ns tick count
// can hold, so more is no date of ours.
constexpr std::size_t kMinYearDigits = 4;
constexpr std::size_t kMaxYearDigits = 5;
// The whole seconds from 1970 whose time points, fraction included, UtcTicks can hold; a date
// beyond them is rejected as invalid.
constexpr std::int64_t kMaxTickSeconds =
    std::numeric_limits<std::int64_t>::max() / UtcTicks::period::den - 1;

// Steps over c when it is next. On a mismatch or at the end of the text pos stays put, so a caller
// can try another character at the same place, as with 'T' and then a space.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Reads exactly count ASCII digits, with no sign or blank, and moves pos only on success. Requires
// pos to be at most text.size(), since the unsigned subtraction would wrap otherwise, and a count
// whose value fits an int.
std::optional<int> readUtcDigits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

std::optional<std::string_view> infiniteTimeText(const UtcTime& time) noexcept {
  if (time == kInfiniteFuture) return "infinity";
  if (time == kInfinitePast) return "-infinity";
  return std::nullopt;
}

// Only these exact lower-case spellings count; 0 stands for every other text.
int infiniteDateSign(std::string_view text) noexcept {
  if (text == "infinity") return 1;
  return text == "-infinity" ? -1 : 0;
}

UtcTime utcNow() {
  return std::chrono::time_point_cast<UtcTicks>(std::chrono::system_clock::now());
}

std::string formatUtcTime(UtcTime time) {
  const date::year_month_day ymd{time.day()};
  // Inside a leap second the time of day is 24 hours or more: shown as 23:59:60.
  const UtcTicks ofDay = time.timeOfDay();
  const date::hh_mm_ss<UtcTicks> tod{time.isLeapSecond() ? ofDay - std::chrono::seconds{1} : ofDay};
  // The year by hand: %Y writes years -999 to -1 with three digits ("-033"), which the reader
  // below refuses; ISO 8601's expanded form has at least four after the sign ("-0033").
  const int year = static_cast<int>(ymd.year());
  const std::string yearDigits = std::to_string(year < 0 ? -year : year);
  std::string out = year < 0 ? "-" : "";
  if (yearDigits.size() < kMinYearDigits) out.append(kMinYearDigits - yearDigits.size(), '0');
  out += yearDigits;
  out += date::format("-%m-%dT", ymd);
  out += date::format("%H:%M:", tod.hours() + tod.minutes());
  // Gives back the second taken off above: a time of day of 24:00:00.5 became 23:59:59.5 there and
  // is written as 23:59:60.5.
  const auto seconds = tod.seconds().count() + (time.isLeapSecond() ? 1 : 0);
  if (seconds < 10) out += '0';
  out += std::to_string(seconds);
  if (const auto fraction = tod.subseconds().count(); fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The zeros in front keep each digit's place: 500 ticks become "0000500", then "00005" once
    // the trailing zeros go. The fraction is not zero here, so the trimming loop stops at a digit.
    digits.insert(0, static_cast<std::size_t>(kTickDigits) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::variant<UtcTime, std::string> parseUtcTime(std::string_view text,
                                                const UtcOffsetRange& offsets) {
  const std::string invalidDate = "Failed reading: invalid date";
  const std::string invalidTime = "Failed reading: invalid time";
  const std::string invalidOffset = "Failed reading: invalid time zone offset";
  std::size_t pos = 0;
  const bool negativeYear = expect(text, pos, '-');
  std::size_t yearDigits = 0;
  // The year's width varies, so its digits are counted before they are read; the check on the
  // count also keeps the value well inside an int.
  while (pos + yearDigits < text.size() && text[pos + yearDigits] >= '0' &&
         text[pos + yearDigits] <= '9') {
    ++yearDigits;
  }
  if (yearDigits < kMinYearDigits || yearDigits > kMaxYearDigits) return invalidDate;
  auto year = readUtcDigits(text, pos, yearDigits);
  if (!year || !expect(text, pos, '-')) return invalidDate;
  if (negativeYear) year = -*year;
  const auto month = readUtcDigits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return invalidDate;
  const auto dayOfMonth = readUtcDigits(text, pos, 2);
  if (!dayOfMonth) return invalidDate;
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*dayOfMonth)}};
  // Catches what two digits alone allow, such as month 13 or 30 February.
  if (!ymd.ok()) return invalidDate;
  if (!expect(text, pos, 'T') && !expect(text, pos, ' ')) return invalidDate;

  const auto hour = readUtcDigits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return invalidTime;
  const auto minute = readUtcDigits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return invalidTime;
  const auto second = readUtcDigits(text, pos, 2);
  if (!second || *hour > kMaxHour || *minute > kMaxMinute || *second > kMaxSecond) {
    return invalidTime;
  }
  std::int64_t ticks = 0;
  if (expect(text, pos, '.')) {
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the seventh are stepped over but dropped, so the fraction is cut and not
      // rounded: ".12345678" gives 1234567 ticks.
      if (digits < kTickDigits) ticks = ticks * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return invalidTime;
    // Scales a short fraction up to ticks: ".5" is read as 5 and becomes 5000000.
    for (int d = digits; d < kTickDigits; ++d) ticks *= 10;
  }

  std::chrono::minutes offset{0};
  if (expect(text, pos, 'Z')) {
    // UTC
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const auto offHours = readUtcDigits(text, pos, 2);
    if (!offHours) return invalidOffset;
    int offMinutes = 0;
    // Minutes and their colon are both optional: "+02", "+0230" and "+02:30" are read, while
    // "+02:" fails for want of digits.
    if (pos < text.size()) {
      expect(text, pos, ':');
      const auto m = readUtcDigits(text, pos, 2);
      if (!m) return invalidOffset;
      offMinutes = *m;
    }
    if (*offHours > kMaxHour || offMinutes > kMaxMinute) return invalidOffset;
    offset = std::chrono::hours{*offHours} + std::chrono::minutes{offMinutes};
    if (negative) offset = -offset;
    // The caller's bounds are inclusive and compared with the sign applied; 'Z' does not pass
    // through this check.
    if (offset < offsets.lowest || offset > offsets.highest) return invalidOffset;
  } else {
    return invalidOffset;
  }
  if (pos != text.size()) return invalidOffset;

  // Local time minus offset gives UTC: 10:00 at +02:00 is 08:00. A second of 60 is simply added,
  // so 23:59:60 arrives at 00:00:00 of the next day.
  const std::chrono::sys_seconds utcSeconds = date::sys_days{ymd} + std::chrono::hours{*hour} +
                                              std::chrono::minutes{*minute} +
                                              std::chrono::seconds{*second} - offset;
  const std::int64_t seconds = utcSeconds.time_since_epoch().count();
  // Checked in whole seconds, before the cast below multiplies them into ticks and could overflow.
  if (seconds > kMaxTickSeconds || seconds < -kMaxTickSeconds) return invalidDate;
  const UtcInstant utc = std::chrono::time_point_cast<UtcTicks>(utcSeconds) + UtcTicks{ticks};
  // Decided after the offset is applied, because 01:59:60+02:00 also names 23:59:60 UTC.
  if (*second == kMaxSecond) return readSecond60(utc);
  return UtcTime(utc);
}

UtcTime readSecond60(UtcInstant asNextSecond) {
  // Second 60 read as the next second lands in the first second of a UTC day exactly when it
  // names 23:59:60 UTC.
  const UtcInstant second59 = asNextSecond - std::chrono::seconds{1};
  // floor rounds towards the past, so an instant before 1970 also gets the day it lies in and a
  // time of day that is not negative.
  const auto day = std::chrono::floor<std::chrono::days>(second59);
  const UtcTicks ofDay = second59 - day;
  constexpr std::chrono::seconds kSecond59OfDay{86'399};
  // For 23:59:60.5 the argument is 00:00:00.5 of the next day; one second back is 86399.5 s into
  // the old day, which passes that day and the half second on. 12:30:60 falls short of 86399 s and
  // stays the ordinary time 12:31:00.
  if (ofDay >= kSecond59OfDay) return UtcTime::inLeapSecondOf(day, ofDay - kSecond59OfDay);
  return UtcTime(asNextSecond);
}

}  // namespace lumra::support
