#pragma once
// The shared column types and cell values of ODBC column types and fetched cells.
// Threads: pure functions.
#include <optional>

#include "Odbc/OdbcType.hpp"
#include "Odbc/OdbcValue.hpp"
#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql {

ColumnType odbcColumnType(odbc::OdbcType type) noexcept;

// NULL is NullValue; each present cell converts by its own kind, whatever its column's type.
// Dates are clamped into the calendar (month to 1..12, then the day into that month); a TIME is
// taken as the binding read it, a time of day (the binding fails a fetch of any other time).
SqlValue convertOdbcValue(const std::optional<odbc::OdbcValue>& cell);

}  // namespace lumra::sql
