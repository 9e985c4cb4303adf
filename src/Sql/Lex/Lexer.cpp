#include "Sql/Lex/Lexer.hpp"

#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

// lexSqlWith's loop appends every token to the open statement, and is fastest with the append
// inlined; the compiler stops inlining it once other code here appends tokens too, so the
// split's token lists (lexSqlFor) are built in ScriptSplitter.cpp, not in this file.
LexResult lexSqlWith(const StatementLexer& lexer, std::string_view text) {
  LexResult result;
  Statement current;
  const std::size_t stop = forEachToken(lexer, text, [&](const LexToken& token) {
    current.push_back(token);
    if (token.category == TokenCategory::TokSem) {
      // Copied rather than moved: one exact allocation per statement, and current keeps its
      // capacity for the next one instead of growing again from nothing.
      result.statements.emplace_back(current.begin(), current.end());
      current.clear();
    }
  });
  // A statement cut short and the start of the next one stop at the same place, so lexing ends
  // at the first position where no token can be read.
  const bool cutShort = !current.empty();
  if (stop >= text.size()) {
    if (cutShort) result.statements.push_back(std::move(current));
    return result;
  }
  Fragment fragment;
  fragment.remainder = text.substr(stop);
  if (cutShort) fragment.tokens = std::move(current);
  result.fragment = std::move(fragment);
  return result;
}

StatementSpans splitScript(ScriptDialect dialect, std::string_view text, const SplitStart& start) {
  return splitScript(dialect, text, start, [](const LexToken&) {});
}

const StatementLexer& statementLexerFor(entity::DBType kind) {
  return kind == entity::DBType::DBMySQL ? mysqlStatementLexer() : postgresStatementLexer();
}

}  // namespace lumra::sql
