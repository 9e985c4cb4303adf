#pragma once
// The fixed statements the MySQL driver sends to learn a database's schema, the decoders of
// their rows, and MySQL column type texts mapped to the shared column types.
// The texts are sent as stored, never with a name spliced in; the row limits of the schema view
// live in them, not in code.
// Threads: pure; the texts are immutable.
#include <string>
#include <string_view>

#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Core/SchemaPath.hpp"

namespace lumra::sql {

inline constexpr std::string_view kMySqlProbeSql = "select 1";
const std::string& mysqlTablesSql();
const std::string& mysqlColumnsSql();
const std::string& mysqlMetadataSql();

// A row of two texts (schema, table); any other row fails with the table-list message.
Outcome<TableItem> parseMySqlTableRow(const Row& row);
// A row of four texts (schema, table, column, column_type).
Outcome<ColumnItem> parseMySqlColumnRow(const Row& row);

// Adds one metadata row (ten cells, the last an integer truth value) to metadata; fails with
// the metadata message and the row's display text when its shape is wrong.
Outcome<Unit> foldMySqlMetadataRow(const Row& row, Metadata& metadata);

// The type name before the first "(", matched exactly; OtherType when unknown.
ColumnType mysqlColumnType(std::string_view typeText) noexcept;

// `name` with each backquote doubled.
std::string quoteMySqlIdentifier(std::string_view name);
// select * from `schema`.`table` limit 1000;
std::string mysqlPreviewSql(const SchemaPath& path);

}  // namespace lumra::sql
