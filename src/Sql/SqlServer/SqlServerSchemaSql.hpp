#pragma once
// The fixed statements the SQL Server driver (which also serves the SQL warehouse kind) sends to
// learn a database's schema, SQL Server type names mapped to the shared column types, and the
// names given to result columns that arrive without one. Their rows are read by the shared ODBC
// decoders (Sql/OdbcDriver/OdbcSchemaRows.hpp).
// The texts are sent exactly as stored, never with a name spliced in; the row limits of the
// schema view (100000 and 101000 columns) live in them, not in code.
// Threads: pure; the texts are built once, thread-safely, and immutable.
#include <string>
#include <string_view>

#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

inline constexpr std::string_view kSqlServerProbeSql = "select 1";
// (schema, table) of every table owning one of the first 100000 column rows.
const std::string& sqlServerTablesSql();
// (schema, table, column, data type name): at most 101000 rows.
const std::string& sqlServerColumnsSql();
// The primary key, foreign key and index rows of the metadata row contract, is_unique as 0 or 1.
const std::string& sqlServerMetadataSql();

// The type name before its first "(", matched exactly and case-sensitively against the 36 known
// names; OtherType for any other. Never yields BoolType or TimestampType.
ColumnType sqlServerColumnType(std::string_view typeName) noexcept;

// Each column whose name is empty becomes "c" and its 1-based position among all columns; a name
// of blanks stays, and clashes with existing names are not avoided.
QueryHeader nameUnnamedColumns(QueryHeader header);

}  // namespace lumra::sql
