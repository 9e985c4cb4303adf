#include "Sql/Lex/Lexer.hpp"

#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

LexResult lexSqlWith(const StatementLexer& lexer, std::string_view text) {
  LexResult result;
  std::size_t pos = 0;
  Statement current;
  bool stopped = false;
  while (!stopped) {
    const TokenStepResult step = lexer.step(text, pos);
    if (!step.match.ok()) break;
    current.push_back(step.token);
    pos = step.match.end();
    if (step.token.category == TokenCategory::TokSem) {
      // Copied rather than moved: one exact allocation per statement, and current keeps its
      // capacity for the next one instead of growing again from nothing.
      result.statements.emplace_back(current.begin(), current.end());
      current.clear();
    }
    // A statement cut short and the start of the next one stop at the same place, so the loop
    // ends at the first position where no token can be read.
    stopped = pos >= text.size();
  }
  const bool cutShort = !current.empty();
  if (pos >= text.size()) {
    if (cutShort) result.statements.push_back(std::move(current));
    return result;
  }
  Fragment fragment;
  fragment.remainder = text.substr(pos);
  if (cutShort) fragment.tokens = std::move(current);
  result.fragment = std::move(fragment);
  return result;
}

const StatementLexer& statementLexerFor(entity::DBType kind) {
  return kind == entity::DBType::DBMySQL ? mysqlStatementLexer() : postgresStatementLexer();
}

LexResult lexSqlFor(entity::DBType kind, std::string_view text) {
  return lexSqlWith(statementLexerFor(kind), text);
}

}  // namespace lumra::sql
