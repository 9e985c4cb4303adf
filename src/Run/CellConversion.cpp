#include "Run/CellConversion.hpp"

#include <utility>
#include <variant>

#include "Sql/Core/SqlValueCell.hpp"

namespace lumra::run {

namespace {

entity::Field movedValueToCell(sql::SqlValue&& value) {
  // A text moves into its cell rather than being copied: it is most of a row's bytes.
  if (auto* text = std::get_if<sql::TextValue>(&value)) return entity::TextF{std::move(text->text)};
  return sql::sqlValueToCell(value);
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

}  // namespace lumra::run
