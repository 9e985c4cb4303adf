#include "Sql/MySql/MySqlStatementPieces.hpp"

#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/MySqlStatementEnd.hpp"

namespace lumra::sql {

namespace {

// What the server reads of a piece: more than white space, comments and semicolons (a comment it
// runs counts).
bool readByTheServer(const LexToken& token) noexcept {
  switch (token.category) {
    case TokenCategory::TokWht:
    case TokenCategory::TokSem:
      return false;
    case TokenCategory::TokCmt:
      return token.text.starts_with("/*!") || token.text.starts_with("/*M!");
    default:
      return true;
  }
}

}  // namespace

std::vector<std::string_view> mysqlStatementPieces(std::string_view sql) {
  // Most texts hold no semicolon but the one that ends them: those are not lexed.
  const std::size_t semicolon = sql.find(';');
  if (semicolon == std::string_view::npos ||
      sql.find_first_not_of(" \t\r\n;", semicolon) == std::string_view::npos) {
    return {};
  }
  const StatementLexer& lexer = mysqlStatementLexer();
  MySqlStatementEnd end(MySqlForms::WithOracle);
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  std::size_t pos = 0;
  bool read = false;
  while (pos < sql.size()) {
    const TokenEnd next = lexer.next(sql, pos);
    if (next.end == pos) return {};
    const LexToken token{next.category, sql.substr(pos, next.end - pos)};
    pos = next.end;
    read = read || readByTheServer(token);
    if (token.category == TokenCategory::TokCmt || token.category == TokenCategory::TokWht) {
      continue;
    }
    end.take(token);
    if (token.category != TokenCategory::TokSem || !end.semicolonEnds()) continue;
    if (read) pieces.push_back(sql.substr(begin, pos - begin));
    begin = pos;
    read = false;
    end.reset();
  }
  if (read) pieces.push_back(sql.substr(begin));
  if (pieces.size() < 2) return {};
  return pieces;
}

}  // namespace lumra::sql
