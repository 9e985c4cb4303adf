/*
 * Builds the preview statement for a table from its namespace and name. Dialects that can escape a
 * quote go through quoteSqlIdentifier, one path part at a time; BigQuery's bracketed path is
 * checked instead and may be refused, which is the one way previewSql returns a failure.
 */
#include "Sql/Schema/PreviewSql.hpp"

#include <algorithm>

namespace lumra::sql {

namespace {

std::string quoted(std::string_view name, char open, char close) {
  std::string out(1, open);
  for (char c : name) {
    // Only the closing character needs doubling, as it alone could end the name: a"b becomes
    // "a""b".
    if (c == close) out += close;
    out += c;
  }
  out += close;
  return out;
}

bool bigQuerySafe(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return c == ']' || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::string quoteSqlIdentifier(PreviewDialect dialect, std::string_view name) {
  switch (dialect) {
    case PreviewDialect::MySql:
      return quoted(name, '`', '`');
    case PreviewDialect::SqlServer:
    case PreviewDialect::Postgres:
    case PreviewDialect::BigQuery:
      break;
  }
  return quoted(name, '"', '"');
}

Outcome<std::string> previewSql(PreviewDialect dialect, const SchemaPath& table) {
  const std::string limit = std::to_string(kPreviewRowLimit);
  if (dialect == PreviewDialect::BigQuery) {
    if (!bigQuerySafe(table.spNamespace) || !bigQuerySafe(table.spPathedName)) {
      return Failure{"Table names holding \"]\" or control characters cannot be previewed: " +
                     renderSchemaPath(table)};
    }
    return "select * from [" + table.spNamespace + "." + table.spPathedName + "] limit " + limit +
           ";";
  }
  const std::string path = quoteSqlIdentifier(dialect, table.spNamespace) + "." +
                           quoteSqlIdentifier(dialect, table.spPathedName);
  // No ";" here: the server takes the statement as it stands.
  if (dialect == PreviewDialect::SqlServer) return "select top " + limit + " * from " + path;
  return "select * from " + path + " limit " + limit + ";";
}

}  // namespace lumra::sql
