#pragma once
// The conversion of driver results into result cells: each row's values become cells
// (sql::sqlValueToCell), each of the ten driver column types one of the three column kinds. The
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

entity::ColumnKind columnKind(sql::ColumnType type) noexcept;
entity::Column toResultColumn(const sql::HeaderColumn& column);
entity::Schema toResultColumns(const sql::QueryHeader& header);
// One cell per value (sql::sqlValueToCell), in order; the row's length is not checked here.
CellRow rowToCells(const sql::Row& row);
CellRow rowToCells(sql::Row&& row);
// The same cells written over those of cells, which ends as long as row: a short text goes into
// the room of the text cell it replaces, so that a row used again costs no allocation; a long
// one is moved in, and a text cell with more room than a short text needs gives it up, so that
// a row used again never holds more than the rows it has held need.
void assignCells(CellRow& cells, sql::Row&& row);

}  // namespace lumra::run
