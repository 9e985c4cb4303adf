/*
 * Turns an ISO 8601 text with a zone into a UTC instant at 100 ns precision, or into a reason why
 * it does not read. A single cursor moves left to right through date, time and zone, so the first
 * part that fails decides the reason. Field ranges are checked before any arithmetic, and the zone
 * offset is subtracted last. The JSON entry point wraps the same parser and turns its reason into
 * a decode failure.
 */
#include "Entity/Model/UtcTimeJson.hpp"

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumra::entity {
namespace {

using support::UtcTicks;
using support::UtcTime;

constexpr int kMaxHour = 23;
constexpr int kMaxMinute = 59;
constexpr int kMaxSecond = 60;
// Years as the time writer writes them: four or more digits, a sign before years before 1; five
// digits reach past the years a 100 ns tick count can hold.
constexpr std::size_t kMaxYearDigits = 5;
constexpr int kMostWestMinutes = 12 * 60;
constexpr int kMostEastMinutes = 14 * 60;
// Of a fraction, twelve digits count (picoseconds); they are rounded to the seven of a tick.
constexpr int kCountedFractionDigits = 12;
constexpr std::int64_t kPicosecondsPerTick = 100'000;

// A cursor over the text; every reader advances only on success.
struct Cursor {
  // The cursor only views the text, so the caller's characters must outlive it.
  std::string_view text;
  std::size_t pos = 0;

  bool atEnd() const { return pos >= text.size(); }
  bool isDigit() const { return !atEnd() && text[pos] >= '0' && text[pos] <= '9'; }
  bool take(char c) {
    if (atEnd() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  std::optional<int> digits(std::size_t count) { return support::readUtcDigits(text, pos, count); }
};

// The offset east of UTC in minutes, or nullopt when the zone does not read.
std::optional<int> readZone(Cursor& in) {
  // The result is ignored because the blank is optional; a second blank fails the sign check
  // below.
  in.take(' ');
  if (in.take('Z')) return 0;
  if (in.atEnd() || (in.text[in.pos] != '+' && in.text[in.pos] != '-')) return std::nullopt;
  const bool west = in.text[in.pos] == '-';
  ++in.pos;
  const auto hours = in.digits(2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  // After the hours, a colon or another digit commits to two minute digits: "+05", "+0530" and
  // "+05:30" read, while "+05:" and "+053" do not.
  if (in.take(':')) {
    const auto m = in.digits(2);
    if (!m) return std::nullopt;
    minutes = *m;
  } else if (in.isDigit()) {
    const auto m = in.digits(2);
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (minutes > kMaxMinute) return std::nullopt;
  const int total = *hours * 60 + minutes;
  // The limit applies to the whole offset, so +14:00 (840 minutes) passes and +14:01 does not,
  // while the west side ends at 720.
  if (west ? total > kMostWestMinutes : total > kMostEastMinutes) return std::nullopt;
  return west ? -total : total;
}

}  // namespace

std::variant<UtcTime, std::string> parseJsonUtcTime(std::string_view text) {
  const std::string invalidDate = "Failed reading: invalid date";
  const std::string invalidTime = "Failed reading: invalid time";
  Cursor in{text};
  const bool negativeYear = in.take('-');
  std::size_t yearDigits = 0;
  // The digits are counted without moving the cursor, since the year's width must be known before
  // it is read.
  while (in.pos + yearDigits < text.size() && text[in.pos + yearDigits] >= '0' &&
         text[in.pos + yearDigits] <= '9') {
    ++yearDigits;
  }
  if (yearDigits < 4 || yearDigits > kMaxYearDigits) return invalidDate;
  auto year = in.digits(yearDigits);
  if (!year || !in.take('-')) return invalidDate;
  if (negativeYear) year = -*year;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return invalidDate;
  const auto day = in.digits(2);
  if (!day) return invalidDate;
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return invalidDate;
  if (!in.take('T') && !in.take(' ')) return invalidDate;

  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return invalidTime;
  const auto minute = in.digits(2);
  if (!minute) return invalidTime;
  int second = 0;
  std::int64_t picoseconds = 0;
  if (in.take(':')) {
    const auto s = in.digits(2);
    if (!s) return invalidTime;
    second = *s;
    if (in.take('.')) {
      if (!in.isDigit()) return invalidTime;
      int counted = 0;
      // Digits past the twelfth are consumed but ignored, so that the cursor still reaches the
      // zone.
      for (; in.isDigit(); ++in.pos) {
        if (counted < kCountedFractionDigits) {
          picoseconds = picoseconds * 10 + (in.text[in.pos] - '0');
          ++counted;
        }
      }
      // Pads to picoseconds: ".5" gives 5, then eleven more factors of ten make 500'000'000'000,
      // which is 5'000'000 ticks.
      for (; counted < kCountedFractionDigits; ++counted) picoseconds *= 10;
    }
  }
  if (*hour > kMaxHour || *minute > kMaxMinute || second > kMaxSecond) return invalidTime;

  const auto offset = readZone(in);
  if (!offset) return std::string("Failed reading: invalid time zone offset");
  if (!in.atEnd()) return std::string("Failed reading: endOfInput");

  // Adding half a tick before dividing rounds to nearest. The result can be a full second:
  // .99999995 becomes 10'000'000 ticks, and the sum below carries it into the next second.
  const UtcTicks fraction{(picoseconds + kPicosecondsPerTick / 2) / kPicosecondsPerTick};
  const support::UtcInstant local = date::sys_days{ymd} + std::chrono::hours{*hour} +
                                    std::chrono::minutes{*minute} + std::chrono::seconds{second} +
                                    fraction;
  // An offset east of UTC is positive, so it is subtracted: 10:20+02:00 becomes 08:20 UTC.
  const support::UtcInstant utc = local - std::chrono::minutes{*offset};
  if (second == kMaxSecond) return support::readSecond60(utc);
  return UtcTime(utc);
}

UtcTime utcTimeFromJSON(const support::JsonIn& in) {
  auto parsed = parseJsonUtcTime(in.text("UTCTime"));
  // The failure call throws, so the time is taken out below only when the parse succeeded.
  if (auto* reason = std::get_if<std::string>(&parsed)) in.fail("could not parse date: " + *reason);
  return std::get<UtcTime>(parsed);
}

}  // namespace lumra::entity
