#pragma once
// The row contract every SQL driver's metadata query follows, and the parser that turns one such
// row into a MetadataRow for the fold (Sql/Schema/MetadataFold.hpp).
//
// A metadata row has exactly ten cells and describes one column of one primary key, foreign key
// or index (a key over several columns comes as one row per column):
//   1 tag                      TextValue "PRIMARY", "FOREIGN" or "INDEX"
//   2 constraint_schema        FOREIGN, INDEX: TextValue, the key's or index's own namespace
//   3 constraint_name          FOREIGN, INDEX: TextValue, its own name
//   4 table_schema             TextValue: the table the key or index belongs to
//   5 table_name               TextValue
//   6 column_name              TextValue: one column of that table
//   7 referenced_table_schema  FOREIGN: TextValue
//   8 referenced_table_name    FOREIGN: TextValue
//   9 referenced_column_name   FOREIGN: TextValue
//  10 is_unique                BoolValue for every tag; read only for INDEX
// Cells not listed for a tag may hold anything and are not looked at. A driver whose database
// answers other cell kinds (an integer for is_unique, say) converts them before parsing.
// Threads: pure functions.
#include <string>
#include <string_view>
#include <variant>

#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Core/SchemaPath.hpp"

namespace lumra::sql {

// One column of one table.
struct ColumnRef {
  SchemaPath table;
  std::string column;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

struct PrimaryKeyRow {
  ColumnRef column;
  friend bool operator==(const PrimaryKeyRow&, const PrimaryKeyRow&) = default;
};
struct ForeignKeyRow {
  SchemaPath key;  // the constraint's own namespace and name
  ColumnRef pointer;
  ColumnRef referenced;
  friend bool operator==(const ForeignKeyRow&, const ForeignKeyRow&) = default;
};
struct IndexRow {
  SchemaPath key;  // the index's own namespace and name
  ColumnRef column;
  bool unique = false;
  friend bool operator==(const IndexRow&, const IndexRow&) = default;
};
using MetadataRow = std::variant<PrimaryKeyRow, ForeignKeyRow, IndexRow>;

inline constexpr std::string_view kMalformedMetadataText =
    "Querying the database for metadata yielded malformed data";

// The row as a MetadataRow, or the failure kMalformedMetadataText followed directly by the row's
// display (showRow: "[TextValue \"X\",NullValue]") for a row that fits no tag's pattern.
Outcome<MetadataRow> parseMetadataRow(const Row& row);

}  // namespace lumra::sql
