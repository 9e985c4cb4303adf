#pragma once
// UTC time points and their ISO 8601 text form, shared by log records and stored timestamps.
// Threads: pure functions.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace lumra::support {

// The resolution of the system clock: 100 ns, which also spans every four-digit year.
using UtcTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// A point of POSIX time (every day 86,400 s) in ticks.
using UtcInstant = std::chrono::sys_time<UtcTicks>;

// A UTC time point: a day and a time of day, which inside a leap second (23:59:60 to
// 23:59:60.9999999) is 86,400 s or more. POSIX time has no name for such an instant, so it is held
// as the same fraction of 23:59:59 of its day with a mark: as a time_point (time_since_epoch(),
// arithmetic, calendar functions) it reads as that fraction of second 59, which keeps it on its
// own day; day(), timeOfDay(), comparison and the text forms see the leap second.
// Arithmetic yields a UtcInstant, which converts back without the mark.
class UtcTime : public UtcInstant {
 public:
  constexpr UtcTime() = default;
  template <class Duration>
  requires std::is_convertible_v<Duration, UtcTicks>
  constexpr UtcTime(std::chrono::sys_time<Duration> time) : UtcInstant(time) {}  // NOLINT
  constexpr explicit UtcTime(UtcTicks sinceEpoch) : UtcInstant(sinceEpoch) {}

  // The instant `into` after 23:59:60 of day, inside the leap second that ends it.
  // Requires: 0 <= into < 1 s.
  static constexpr UtcTime inLeapSecondOf(std::chrono::sys_days day, UtcTicks into) {
    UtcTime time{UtcInstant(day) + std::chrono::seconds{kSecondsPerDay - 1} + into};
    time.leapSecond_ = true;
    return time;
  }
  // The instant timeOfDay after the midnight that starts day; a time of day of 86,400 s or more
  // is inside the day's leap second. Requires: 0 <= timeOfDay < 86,401 s.
  static constexpr UtcTime onDay(std::chrono::sys_days day, UtcTicks timeOfDay) {
    constexpr UtcTicks kDay = std::chrono::seconds{kSecondsPerDay};
    if (timeOfDay >= kDay) return inLeapSecondOf(day, timeOfDay - kDay);
    return UtcTime{UtcInstant(day) + timeOfDay};
  }

  constexpr bool isLeapSecond() const noexcept { return leapSecond_; }
  // The day the instant lies on, and the time since its midnight (86,400 s or more inside a leap
  // second).
  constexpr std::chrono::sys_days day() const noexcept {
    return std::chrono::floor<std::chrono::days>(instant());
  }
  constexpr UtcTicks timeOfDay() const noexcept {
    return instant() - day() + (leapSecond_ ? UtcTicks{std::chrono::seconds{1}} : UtcTicks{0});
  }
  // The point in POSIX time: inside a leap second the first instant of the next day.
  constexpr UtcInstant posixInstant() const noexcept {
    if (!leapSecond_) return instant();
    return UtcInstant(day() + std::chrono::days{1});
  }

  // The mark goes with any change: the result is the changed time_point.
  constexpr UtcTime& operator+=(const UtcTicks& by) {
    *this = UtcTime{instant() + by};
    return *this;
  }
  constexpr UtcTime& operator-=(const UtcTicks& by) {
    *this = UtcTime{instant() - by};
    return *this;
  }

  // By day, then time of day: a leap second lies between 23:59:59 and the next day.
  friend constexpr bool operator==(const UtcTime& a, const UtcTime& b) noexcept {
    return a.instant() == b.instant() && a.leapSecond_ == b.leapSecond_;
  }
  friend constexpr std::strong_ordering operator<=>(const UtcTime& a, const UtcTime& b) noexcept {
    if (auto byDay = a.day() <=> b.day(); byDay != 0) return byDay;
    return a.timeOfDay() <=> b.timeOfDay();
  }
  // Against a plain time_point (never a leap second), so mixed comparisons are not ambiguous.
  friend constexpr bool operator==(const UtcTime& a, const UtcInstant& b) noexcept {
    return a == UtcTime(b);
  }
  friend constexpr std::strong_ordering operator<=>(const UtcTime& a,
                                                    const UtcInstant& b) noexcept {
    return a <=> UtcTime(b);
  }

 private:
  static constexpr std::int64_t kSecondsPerDay = 86'400;
  constexpr const UtcInstant& instant() const noexcept { return *this; }

  bool leapSecond_ = false;
};

// The instants that stand for an infinite date (PostgreSQL's 'infinity' and '-infinity'): the last
// tick of the reach, and the first midnight in it. Results hold no other date this far out (their
// dates stop centuries short), so in their cells these sort after (before) every date and are
// written as "infinity" ("-infinity"). Arithmetic on either leaves the reach: callers that compute
// with dates (bucket bounds, spans) treat them apart, as they treat the infinite numbers.
inline constexpr UtcTime kInfiniteFuture{UtcInstant::max()};
inline constexpr UtcTime kInfinitePast{std::chrono::ceil<std::chrono::days>(UtcInstant::min())};

constexpr bool isInfiniteTime(const UtcTime& time) noexcept {
  return time == kInfiniteFuture || time == kInfinitePast;
}
// "infinity" or "-infinity" for the infinite instants; nullopt for every other.
std::optional<std::string_view> infiniteTimeText(const UtcTime& time) noexcept;
// The side of the infinite date or timestamp that text names exactly, as PostgreSQL writes them
// and result cells keep them: +1 for "infinity", -1 for "-infinity", 0 for every other text.
int infiniteDateSign(std::string_view text) noexcept;

// The system clock now.
UtcTime utcNow();

// "2016-05-04T10:20:30.25Z": the year with at least four digits (ISO 8601 expanded form for
// years before 1: "0000", "-0044"), month, day, "T", hours, minutes, seconds (60 inside a leap
// second: "2016-12-31T23:59:60.5Z"), then "." and the fraction without trailing zeros only when
// there is one, then "Z".
std::string formatUtcTime(UtcTime time);

// The zone offsets a reading accepts, inclusive.
struct UtcOffsetRange {
  std::chrono::minutes lowest{-(23 * 60 + 59)};
  std::chrono::minutes highest{23 * 60 + 59};
};
// The offsets in use on Earth, -12:00 to +14:00.
inline constexpr UtcOffsetRange kIsoUtcOffsetRange{std::chrono::minutes{-12 * 60},
                                                   std::chrono::minutes{14 * 60}};

// Reads an ISO 8601 date and time: [-]YYYY-MM-DD (four or more year digits), "T" or a blank,
// HH:MM:SS with an optional fraction (digits beyond the seventh are dropped), then "Z" or an offset
// +HH:MM, +HHMM or +HH (also -) within offsets, converted to UTC. Second 60 that falls on 23:59:60
// UTC is that leap second (what formatUtcTime writes reads back equal); second 60 elsewhere reads
// as the next second. On failure the result is the reason: "Failed reading: invalid date" (also
// for an instant beyond UtcTime's reach, about 29,000 years either side of 1970), "Failed
// reading: invalid time" or "Failed reading: invalid time zone offset".
std::variant<UtcTime, std::string> parseUtcTime(std::string_view text,
                                                const UtcOffsetRange& offsets = {});

// For readers of other forms: the time a text with second 60 names, given the instant it reads
// as when second 60 is taken as the next second. That is the leap second when the text names
// 23:59:60 UTC, otherwise the instant itself.
UtcTime readSecond60(UtcInstant asNextSecond);

// Exactly count ASCII digits at text[pos] as a number, advancing pos past them; nullopt (pos
// unchanged) when fewer are there. For readers of other date and time grammars.
std::optional<int> readUtcDigits(std::string_view text, std::size_t& pos, std::size_t count);

}  // namespace lumra::support
