#pragma once
// The dates of a date column beyond what a UtcTime holds, and the key that orders every date of
// such a column as its database orders them.
//
// A date cell (DateF) holds a UtcTime: the days of the whole centuries within its reach. A
// database keeps more: PostgreSQL's dates run to 5874897 AD and its timestamps to 294276 AD, and
// MySQL keeps dates that are no calendar date (0000-00-00, 2020-00-15, 2020-02-31). Such a value
// is a DateText: the text the server wrote for it, which is how it reads, and its place on the
// calendar, which is where it sorts.
//
// Places order as the calendar and the clock do: year, month, day, then the time of day. That is
// PostgreSQL's order of its dates and MySQL's of its dates and invalid dates alike (month 0
// before January, day 0 before the 1st, 31 February after the 29th, the zero date first). A key
// (kDateKeySize bytes) orders bytewise as the places, and the instants, it stands for, so a store
// that compares bytes sorts a column of keys in that order.
// Threads: plain values and pure functions.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/UtcTime.hpp"

namespace lumra::entity {

// The days a date cell holds: the whole centuries within a UtcTime's reach (100 ns ticks counted
// in 64 bits from 1970, -27258-04-19 to 31197-09-14), so that every date bucket of the statistics
// and charts, a century at the widest, starts and ends within the reach too. Year 0 is 1 BC.
inline constexpr std::chrono::sys_days kFirstHeldDay{std::chrono::year{-27200} / 1 / 1};
inline constexpr std::chrono::sys_days kLastHeldDay{std::chrono::year{31099} / 12 / 31};

// A place on the proleptic Gregorian calendar, in UTC. Month and day may be 0, and the day may
// pass its month's length, as MySQL keeps them.
struct DatePlace {
  std::int64_t year = 0;         // year 0 is 1 BC; held within +-kDatePlaceYearLimit
  int month = 0;                 // 0 to 12
  int day = 0;                   // 0 to 31
  std::int64_t microsOfDay = 0;  // 0 to below 86,401 s (the last second may be a leap second)
  friend auto operator<=>(const DatePlace&, const DatePlace&) = default;
};
// Far beyond every database's years; a place's year is held to it.
inline constexpr std::int64_t kDatePlaceYearLimit = 2'000'000'000;

// A key: the year (4 bytes), the month and the day (a byte each) and the microseconds of the day
// (5 bytes), each big-endian and unsigned, the year biased so that its first and last values are
// free for the infinite instants, which sort before and after every place.
inline constexpr std::size_t kDateKeySize = 11;

// The key of an instant: its day and its time of day in whole microseconds (cut toward the
// start of the day; inside a leap second 86,400 s or more); support::kInfinitePast and
// kInfiniteFuture have the first and the last key.
std::string dateKeyOf(support::UtcTime time);
// The same written over key, whose storage is reused.
void assignDateKey(std::string& key, support::UtcTime time);
// The instant a key names: nullopt when key has not exactly kDateKeySize bytes, or names no day
// within the held days, or a time of day of 86,401 s or more.
std::optional<support::UtcTime> timeOfDateKey(std::string_view key);

// A date column's value that no UtcTime holds: its place and the text the server wrote for it.
// Equal when both are; ordered by place (then text), as its key orders.
class DateText {
 public:
  // Requires: text is not empty and valid UTF-8. A year beyond kDatePlaceYearLimit is held to it.
  DateText(const DatePlace& place, std::string_view text);
  // The stored form back: a key, then a text of at least one byte of valid UTF-8; nullopt for
  // any other bytes, and for the key of an infinite instant.
  static std::optional<DateText> fromStored(std::string stored);

  std::string_view text() const noexcept { return std::string_view(stored_).substr(kDateKeySize); }
  std::string_view key() const noexcept {
    return std::string_view(stored_).substr(0, kDateKeySize);
  }
  DatePlace place() const noexcept;
  // The key, then the text: a byte string that orders among keys as the place does.
  const std::string& stored() const noexcept { return stored_; }

  friend bool operator==(const DateText&, const DateText&) = default;
  friend std::strong_ordering operator<=>(const DateText& a, const DateText& b) noexcept {
    return a.stored_.compare(b.stored_) <=> 0;
  }

 private:
  explicit DateText(std::string stored) : stored_(std::move(stored)) {}

  std::string stored_;
};

}  // namespace lumra::entity
