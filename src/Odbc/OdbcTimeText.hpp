#pragma once
// The time record of a TIME cell, read from the text the driver writes for it. TIME travels as
// text because the time record has no sign: a MySQL duration of -01:00:00 would arrive as
// 01:00:00.
// Threads: pure functions.
#include <optional>
#include <string_view>

#include "Odbc/OdbcStructs.hpp"

namespace lumra::odbc {

// The time of day written as "[-]H:MM:SS[.F]" (H one or more digits, F one or more), its
// fraction dropped as the time record has no room for it: "12:30:05.5" gives 12:30:05, and
// "-00:00:00.5" gives 00:00:00. nullopt for a text of another form, a minute or second past 59,
// and a time the record cannot hold without changing it: negative, or 24 hours or more.
std::optional<SqlTimeStruct> timeOfDayFromText(std::string_view text) noexcept;

}  // namespace lumra::odbc
