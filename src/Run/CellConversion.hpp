#pragma once
// The conversion of driver results into result cells: each of the eleven driver values becomes
// one of the four cells, each of the ten driver column types one of the three column kinds. The
// two agree: a value of a column's type becomes a cell of that column's kind, or NullF.
// Threads: pure functions.
#include <string>
#include <vector>

#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::run {

// Texts unchanged; bytes as UTF-8 with U+FFFD for what does not decode; integers, decimals and
// booleans (0, 1) as the nearest double (out of range: an infinity, or zero); dates at midnight
// UTC; times of day as the text HH:MM:SS (the fraction dropped); timestamps unchanged.
entity::Field sqlValueToCell(const sql::SqlValue& value);
entity::ColumnKind columnKind(sql::ColumnType type) noexcept;
entity::Column toResultColumn(const sql::HeaderColumn& column);
entity::Schema toResultColumns(const sql::QueryHeader& header);
// One cell per value, in order; the row's length is not checked here.
CellRow rowToCells(const sql::Row& row);
CellRow rowToCells(sql::Row&& row);

}  // namespace lumra::run
