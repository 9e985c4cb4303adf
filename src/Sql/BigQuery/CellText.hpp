#pragma once
// The whole-text readers behind BigQuery cells and type names.
//
// A text reads when it holds exactly one value: Unicode white space (support::isUnicodeSpace) may
// stand around every token,
// the value may sit in any number of matching parentheses, and numbers may carry a "-" (never a
// "+"), optionally followed by white space. Literals are decimal (leading zeros allowed, with an
// optional fraction and exponent), "0x"/"0X" hexadecimal or "0o"/"0O" octal; doubles also read
// "NaN" and "Infinity". Anything else gives nullopt.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sql/Core/CellValue.hpp"

namespace lumra::sql::bigquery {

// One identifier token (a letter or "_", then letters, digits, "_" and "'"), in parentheses and
// white space as above; the token itself.
std::optional<std::string_view> readWholeIdentifier(std::string_view text);
// A hexadecimal, octal or decimal integer without fraction or exponent. A value outside the
// 64-bit range does not read (it is not wrapped).
std::optional<std::int64_t> readWholeInt64(std::string_view text);
// The literal's exact value rounded to the nearest double (ties to even), beyond the range
// infinity, below the smallest subnormal zero; the sign applied last.
std::optional<double> readWholeDouble(std::string_view text);
// Seconds since 1970-01-01T00:00:00Z written as a number the double reader accepts, taken as an
// exact decimal and floored to whole picoseconds. NaN, the infinities and instants beyond about
// a million years from 1970 do not read.
std::optional<TimestampValue> readWholeTimestamp(std::string_view text);

// The civil date and time of day of a count of picoseconds since 1970 (negative before 1970).
TimestampValue timestampFromPicoseconds(__int128 picoseconds);

}  // namespace lumra::sql::bigquery
