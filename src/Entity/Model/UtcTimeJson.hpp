#pragma once
// UTC times in the JSON forms of entity records: written as "2016-03-01T10:20:30.5Z" (no
// fraction when it is zero) and read from any ISO 8601 date and time with a zone.
//
// The reading accepts [-]YYYY-MM-DD (four or five year digits), "T" or a blank, HH:MM with optional
// :SS and a fraction (seconds below 61, a second of 60 counting as the next second), then, after at
// most one blank, "Z" or an offset +HH:MM, +HHMM or +HH (or -) between -12:00 and +14:00. Times are
// held at 100 ns: of a longer fraction the first twelve digits count and are rounded to the nearest
// 100 ns. Threads: pure functions.
#include <string>
#include <string_view>
#include <variant>

#include "Support/Json/JsonDecode.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::entity {

// The instant, or the reason: "Failed reading: invalid date", "Failed reading: invalid time",
// "Failed reading: invalid time zone offset" or "Failed reading: endOfInput" (text after the zone).
std::variant<support::UtcTime, std::string> parseJsonUtcTime(std::string_view text);

// A JSON string read by parseJsonUtcTime. Throws support::JsonDecodeError at the value's path:
// "expected UTCTime, encountered Number", "could not parse date: " + the reason.
support::UtcTime utcTimeFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity
