#pragma once
// The result cell (entity::Field) of a driver value, as results, previews and statistics show it,
// and the dates and timestamps a date cell holds.
// Threads: pure functions.
#include <optional>
#include <string>

#include "Entity/Types/Field.hpp"
#include "Sql/Core/CellValue.hpp"

namespace lumra::sql {

// Whether a date cell (DateF) holds the date: an infinite one (dateInfinity), held as the
// infinite instants (support::kInfiniteFuture, kInfinitePast), or one of the days
// entity::kFirstHeldDay to kLastHeldDay (-27200-01-01 to 31099-12-31).
bool dateCellHolds(const DateValue& date) noexcept;

// Texts stay texts; bytes become text with every malformed UTF-8 sequence replaced by U+FFFD;
// integers, doubles and decimals become the nearest double, except that a decimal beyond the
// largest double becomes the largest of its sign and a nonzero decimal below the smallest nonzero
// double that one of its sign (never an infinity or zero); booleans 0 or 1; a date that day at
// 00:00:00 UTC; a time of day the text HH:MM:SS (24:00:00 for the end of the day); a timestamp
// its instant; a DateTextValue its DateTextF; null NullF. A date or timestamp no DateF holds
// (dateCellHolds) is a DateTextF at its place, of the text showDate writes, then for a timestamp
// a blank and showTime's: a date column keeps its kind, so every value of it stays a date.
// Never fails.
entity::Field sqlValueToCell(const SqlValue& value);

}  // namespace lumra::sql
