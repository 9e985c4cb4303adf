#pragma once
// The table-sample (preview) query of every SQL dialect: the first 1000 rows of one table, its
// namespace and name quoted in the dialect's own standard form, so that no name (whatever
// quotes, dots or brackets it holds) can change what the query does.
//   PostgreSQL  select * from "ns"."t" limit 1000;       (" doubled inside)
//   MySQL       select * from `ns`.`t` limit 1000;       (` doubled inside)
//   SQL Server  select top 1000 * from "ns"."t"          (" doubled inside; no ";")
//   BigQuery    select * from [ns.t] limit 1000;        (no escape exists: a name holding "]"
//                                                          or a control character is refused)
// Threads: pure functions.
#include <string>
#include <string_view>

#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/SchemaPath.hpp"

namespace lumra::sql {

inline constexpr int kPreviewRowLimit = 1000;

enum class PreviewDialect { Postgres, MySql, SqlServer, BigQuery };

// The name between the dialect's quotes, the closing quote character doubled inside. Requires:
// dialect is not BigQuery (whose names are checked, not escaped).
std::string quoteSqlIdentifier(PreviewDialect dialect, std::string_view name);

// The preview query of the table, or (BigQuery only) the failure "Table names holding \"]\" or
// control characters cannot be previewed: " followed by the path's text form.
Outcome<std::string> previewSql(PreviewDialect dialect, const SchemaPath& table);

}  // namespace lumra::sql
