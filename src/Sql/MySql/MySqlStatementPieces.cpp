#include "Sql/MySql/MySqlStatementPieces.hpp"

#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::sql {

std::vector<std::string_view> mysqlStatementPieces(std::string_view sql) {
  // Most texts hold no semicolon but the one that ends them: those are not lexed.
  const std::size_t semicolon = sql.find(';');
  if (semicolon == std::string_view::npos ||
      sql.find_first_not_of(" \t\r\n;", semicolon) == std::string_view::npos) {
    return {};
  }
  std::vector<std::string_view> pieces;
  ScriptSplitter splitter(ScriptDialect::MySql, sql);
  while (const std::optional<StatementSpan> span = splitter.next()) {
    if (span->nonVacuous) pieces.push_back(spanText(sql, *span));
  }
  if (splitter.fragment() || pieces.size() < 2) return {};
  return pieces;
}

}  // namespace lumra::sql
