/*
 * Parses one metadata row by position. The row's shape is tested first, then the tag selects which
 * cells must be text, and only after that do the helpers read them, so each unchecked read follows
 * its check. A row that matches no tag falls through to the one failure at the end.
 */
#include "Sql/Schema/MetadataRow.hpp"

#include <cstddef>
#include <initializer_list>

namespace lumra::sql {

namespace {

constexpr std::size_t kMetadataCells = 10;

bool allText(const Row& row, std::initializer_list<std::size_t> cells) {
  for (std::size_t cell : cells) {
    if (!std::holds_alternative<TextValue>(row[cell])) return false;
  }
  return true;
}

// Throws std::bad_variant_access on a cell of another kind, so callers check the cell first.
const std::string& text(const Row& row, std::size_t cell) {
  return std::get<TextValue>(row[cell]).text;
}

SchemaPath path(const Row& row, std::size_t namespaceCell) {
  return SchemaPath{text(row, namespaceCell), text(row, namespaceCell + 1)};
}

// Cells 4, 5 and 6 (zero-based 3, 4, 5): the table and one of its columns.
ColumnRef tableColumn(const Row& row) { return ColumnRef{path(row, 3), text(row, 5)}; }

}  // namespace

Outcome<MetadataRow> parseMetadataRow(const Row& row) {
  // The size test must come first: cells 0 and 9 are sure to exist only once it holds.
  if (row.size() == kMetadataCells && std::holds_alternative<TextValue>(row[0]) &&
      std::holds_alternative<BoolValue>(row[9])) {
    const std::string& tag = text(row, 0);
    if (tag == "PRIMARY" && allText(row, {3, 4, 5})) {
      return MetadataRow(PrimaryKeyRow{tableColumn(row)});
    }
    if (tag == "FOREIGN" && allText(row, {1, 2, 3, 4, 5, 6, 7, 8})) {
      return MetadataRow(
          ForeignKeyRow{path(row, 1), tableColumn(row), ColumnRef{path(row, 6), text(row, 8)}});
    }
    if (tag == "INDEX" && allText(row, {1, 2, 3, 4, 5})) {
      return MetadataRow(
          IndexRow{path(row, 1), tableColumn(row), std::get<BoolValue>(row[9]).value});
    }
  }
  return Failure{std::string(kMalformedMetadataText) + showRow(row)};
}

}  // namespace lumra::sql
