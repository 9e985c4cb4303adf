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

// The status check, which the run sends after a failed statement: SHOW WARNINGS changes none of
// what the session's next statement may read of the one before (FOUND_ROWS(), the warnings, the
// row an error names), and after a failure ROW_COUNT() is -1 already, as SHOW leaves it.
inline constexpr std::string_view kMySqlProbeSql = "SHOW WARNINGS LIMIT 0";
const std::string& mysqlTablesSql();
const std::string& mysqlColumnsSql();
const std::string& mysqlMetadataSql();

// The type name before the first "(", matched exactly; OtherType when unknown.
ColumnType mysqlColumnType(std::string_view typeText) noexcept;

}  // namespace lumra::sql
