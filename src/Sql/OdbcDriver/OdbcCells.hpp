#pragma once
// The shared column types and cell values of ODBC column types and fetched cells.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>

#include "Odbc/OdbcType.hpp"
#include "Odbc/OdbcValue.hpp"
#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql {

ColumnType odbcColumnType(odbc::OdbcType type) noexcept;

// NULL is NullValue; each present cell converts by its own kind, whatever its column's type.
// Dates are clamped into the calendar (month to 1..12, then the day into that month). Binary
// values become a BinaryValue of their hex text (binaryHexText), so no byte is lost when a cell
// shows it. A TIME that is a time of day is a TimeValue; any other (negative, or a day or more,
// as MySQL's durations are) is a TextValue of its text as MySQL writes it ("-01:00:00",
// "838:59:59"), which is the text a time-of-day cell shows too, so a column reads alike. A
// single-precision value (REAL, MySQL's FLOAT) is the double of its shortest single-precision
// text (shortestSingleAsDouble), so that every reader of the double writes what the server's own
// client writes.
SqlValue convertOdbcValue(const std::optional<odbc::OdbcValue>& cell);

// The double nearest the shortest decimal that reads back as value: 1.1f (1.10000002384...) is
// the double 1.1, 1e-05f is 1e-05. NaN and the infinities stay what they are; -0 stays -0.
double shortestSingleAsDouble(float value) noexcept;

// "0x" and two upper-case hexadecimal digits per byte, as MySQL writes a binary literal:
// "0xDEADBEEF"; "0x" for no bytes.
std::string binaryHexText(std::string_view bytes);

}  // namespace lumra::sql
