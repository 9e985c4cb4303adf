#pragma once
// The values of date columns read as the server's text (odbc::DateColumns::ServerText), as MySQL
// writes them: "YYYY-MM-DD", or that, one blank and "HH:MM:SS" with up to six digits of a second.
// Threads: pure functions.
#include <optional>
#include <string>

#include "Odbc/OdbcValue.hpp"
#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql {

// A calendar date as a DateValue, a date and time of day as a TimestampValue. A text of that form
// that is no calendar date or time (MySQL's 0000-00-00, 2020-00-15, 2020-02-31, 2020-02-00
// 10:00:00) is a DateTextValue of itself at its place (year, month, day, time, as MySQL sorts it);
// a text of no such form, which no server should send, one at a place after every date.
SqlValue dateOfServerText(std::string text);

// The cell of a column of that type: a text cell of a date or timestamp column (one read as the
// server's text) by dateOfServerText, every other cell by convertOdbcValue.
SqlValue convertOdbcCell(ColumnType type, const std::optional<odbc::OdbcValue>& cell);

}  // namespace lumra::sql
