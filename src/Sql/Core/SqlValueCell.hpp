#pragma once
// The result cell (entity::Field) of a driver value, as results, previews and statistics show it.
// Threads: pure functions.
#include "Entity/Types/Field.hpp"
#include "Sql/Core/CellValue.hpp"

namespace lumra::sql {

// Never fails. Texts stay texts; bytes become text with every malformed UTF-8 sequence replaced
// by U+FFFD; integers, doubles and decimals become the nearest double; booleans 0 or 1; a date
// that day at 00:00:00 UTC; a time of day the text HH:MM:SS; a timestamp its instant; null NullF.
// A date or timestamp beyond the about 29,000 years a UtcTime spans stays text (its display).
entity::Field sqlValueToCell(const SqlValue& value);

}  // namespace lumra::sql
