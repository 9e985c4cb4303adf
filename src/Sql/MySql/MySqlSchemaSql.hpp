#pragma once
// The fixed statements the MySQL driver sends to learn a database's schema, and MySQL column type
// texts mapped to the shared column types. Their rows are read by the shared ODBC decoders
// (Sql/OdbcDriver/OdbcSchemaRows.hpp).
// The texts are sent as stored, never with a name spliced in; the row limits of the schema view
// live in them, not in code.
// Threads: pure; the texts are immutable.
#include <string>
#include <string_view>

#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql {

inline constexpr std::string_view kMySqlProbeSql = "select 1";
const std::string& mysqlTablesSql();
const std::string& mysqlColumnsSql();
const std::string& mysqlMetadataSql();

// The type name before the first "(", matched exactly; OtherType when unknown.
ColumnType mysqlColumnType(std::string_view typeText) noexcept;

}  // namespace lumra::sql
