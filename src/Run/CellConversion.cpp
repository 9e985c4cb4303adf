/*
 * Turns driver rows and headers into result cells and columns. Text is moved or copied here, and
 * values of other types go through sql::sqlValueToCell. A row can be converted into fresh cells or
 * written over the cells of an earlier row, which saves allocations.
 */
#include "Run/CellConversion.hpp"

#include <utility>
#include <variant>

#include "Sql/Core/SqlValueCell.hpp"

namespace lumra::run {

namespace {

// The most bytes of text a cell used again keeps room for.
constexpr std::size_t kReusedTextBytes = 256;

entity::Field movedValueToCell(sql::SqlValue&& value) {
  // A text moves into its cell rather than being copied: it is most of a row's bytes.
  if (auto* text = std::get_if<sql::TextValue>(&value)) return entity::TextF{std::move(text->text)};
  return sql::sqlValueToCell(value);
}

void assignCell(entity::Field& cell, sql::SqlValue&& value) {
  if (auto* text = std::get_if<sql::TextValue>(&value)) {
    if (auto* room = std::get_if<entity::TextF>(&cell)) {
      // A text cell with room for 100 bytes takes a text of 40 by copying and keeps its room. A
      // text of 101 fails the second test, and a cell with room for 300 fails the first whatever
      // the text; both go on to the swap.
      if (room->text.capacity() <= kReusedTextBytes && text->text.size() <= room->text.capacity()) {
        room->text.assign(text->text);
        return;
      }
      // A swap, since moving a short text into a string keeps that string's room.
      std::string taken = std::move(text->text);
      // The cell's old room leaves with taken and is freed on return.
      room->text.swap(taken);
      return;
    }
    cell = entity::TextF{std::move(text->text)};
    return;
  }
  cell = sql::sqlValueToCell(value);
}

}  // namespace

entity::ColumnKind columnKind(sql::ColumnType type) noexcept {
  switch (type) {
    case sql::ColumnType::TextType:
    case sql::ColumnType::BinaryType:
    case sql::ColumnType::TimeType:
    case sql::ColumnType::OtherType:
      return entity::ColumnKind::TextT;
    case sql::ColumnType::IntType:
    case sql::ColumnType::DoubleType:
    case sql::ColumnType::NumericType:
    case sql::ColumnType::BoolType:
      return entity::ColumnKind::NumberT;
    case sql::ColumnType::DateType:
    case sql::ColumnType::TimestampType:
      return entity::ColumnKind::DateT;
  }
  // An enum can hold a value that none of the cases names; such a column counts as text.
  return entity::ColumnKind::TextT;
}

entity::Column toResultColumn(const sql::HeaderColumn& column) {
  return entity::Column{column.name, columnKind(column.type)};
}

entity::Schema toResultColumns(const sql::QueryHeader& header) {
  entity::Schema columns;
  columns.reserve(header.size());
  for (const sql::HeaderColumn& column : header) columns.push_back(toResultColumn(column));
  return columns;
}

CellRow rowToCells(const sql::Row& row) {
  CellRow cells;
  cells.reserve(row.size());
  for (const sql::SqlValue& value : row) cells.push_back(sql::sqlValueToCell(value));
  return cells;
}

CellRow rowToCells(sql::Row&& row) {
  CellRow cells;
  cells.reserve(row.size());
  for (sql::SqlValue& value : row) cells.push_back(movedValueToCell(std::move(value)));
  return cells;
}

void assignCells(CellRow& cells, sql::Row&& row) {
  // The cells that stay keep their text room for assignCell to use; surplus ones go, and missing
  // ones are added, so the loop has one cell per value.
  cells.resize(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) assignCell(cells[i], std::move(row[i]));
}

}  // namespace lumra::run
