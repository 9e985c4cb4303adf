#pragma once
// UTC time points and their ISO 8601 text form, shared by log records and stored timestamps.
// Threads: pure functions.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <variant>

namespace lumra::support {

// The resolution of the system clock: 100 ns, which also spans every four-digit year.
using UtcTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// A UTC time point.
using UtcTime = std::chrono::sys_time<UtcTicks>;

// The system clock now.
UtcTime utcNow();

// "2016-05-04T10:20:30.25Z": the year with at least four digits (ISO 8601 expanded form for
// years before 1: "0000", "-0044"), month, day, "T", hours, minutes, seconds, then "." and the
// fraction without trailing zeros only when there is one, then "Z".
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
// HH:MM:SS with an optional fraction (digits beyond the seventh are dropped; second 60, a leap
// second, reads as the next second), then "Z" or an offset +HH:MM, +HHMM or +HH (also -) within
// offsets, converted to UTC. On failure the result is the reason: "Failed reading: invalid
// date" (also for an instant beyond UtcTime's reach, about 29,000 years either side of 1970),
// "Failed reading: invalid time" or "Failed reading: invalid time zone offset".
std::variant<UtcTime, std::string> parseUtcTime(std::string_view text,
                                                const UtcOffsetRange& offsets = {});

// Exactly count ASCII digits at text[pos] as a number, advancing pos past them; nullopt (pos
// unchanged) when fewer are there. For readers of other date and time grammars.
std::optional<int> readUtcDigits(std::string_view text, std::size_t& pos, std::size_t count);

}  // namespace lumra::support
