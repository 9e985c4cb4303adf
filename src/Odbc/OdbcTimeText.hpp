#pragma once
// The value of a TIME cell, read from the text the driver writes for it. TIME travels as text
// because the time record has no sign and no room for more than a day: MySQL's TIME is a span
// from -838:59:59 to 838:59:59 (what timediff() and sec_to_time() give), of which a time of day
// is only the part from 00:00:00 to 23:59:59.
// Threads: plain values and pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Odbc/OdbcStructs.hpp"

namespace lumra::odbc {

// A signed span of whole seconds. A span of zero is never negative.
struct OdbcTimeSpan {
  bool negative = false;
  std::uint32_t hours = 0;
  std::uint16_t minutes = 0;  // 0 to 59
  std::uint16_t seconds = 0;  // 0 to 59
  friend bool operator==(const OdbcTimeSpan&, const OdbcTimeSpan&) = default;
};

// The span written as "[-]H:MM:SS[.F]" (H one to nine digits, F one or more), its fraction
// dropped as the time of day of a TIME cell always had it: "12:30:05.5" gives 12:30:05,
// "-00:00:01.5" gives -00:00:01 and "-00:00:00.5" gives 00:00:00. nullopt for a text of another
// form, or a minute or second past 59.
std::optional<OdbcTimeSpan> timeSpanFromText(std::string_view text) noexcept;

// The time of day the span is; nullopt for a negative span or one of 24 hours or more.
std::optional<SqlTimeStruct> timeOfDayOf(const OdbcTimeSpan& span) noexcept;

// "-" when negative, then the hours in at least two digits, ":", the minutes, ":" and the seconds
// in two digits each, as MySQL writes a TIME: "-01:00:00", "838:59:59", "00:00:00".
std::string timeSpanText(const OdbcTimeSpan& span);

// "OdbcTimeSpan {negative = False, hours = 838, minutes = 59, seconds = 59}", parenthesised at
// the argument precedence.
std::string displayOdbcTimeSpan(const OdbcTimeSpan& span, int precedence = 0);

}  // namespace lumra::odbc
