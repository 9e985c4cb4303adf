#pragma once
// The SQL lexing front end: a text's tokens, its statements split at every semicolon token
// (lexSqlWith), and a script's statements as its database's own client splits them
// (splitScript, lexSqlFor; see ScriptSplitter.hpp).
//
// Lexing is pure and never fails: text the dialect cannot read comes back as the fragment.
// One pass; each token is read once, and a failed token attempt backs up only within itself.
// Threads: re-entrant; the dialect lexers are shared constants.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::sql {

// Splits text into statements that end at TokSem tokens. The result views text.
LexResult lexSqlWith(const StatementLexer& lexer, std::string_view text);

// The tokens lexSqlWith reads, without the lists it keeps them in: calls visit(LexToken) for each
// token in text order and returns the position where lexing stopped, text.size() when the whole
// text lexed. The tokens view text.
template <typename Visit>
std::size_t forEachToken(const StatementLexer& lexer, std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const TokenEnd token = lexer.next(text, pos);
    if (token.end == pos) break;
    visit(LexToken{token.category, text.substr(pos, token.end - pos)});
    pos = token.end;
  }
  return pos;
}

// The statements of text as spans; calls visit(LexToken) for every token read, in text order
// (the fragment's tokens included), for callers that fold the tokens as they go.
template <typename Visit>
StatementSpans splitScript(ScriptDialect dialect, std::string_view text, const SplitStart& start,
                           Visit&& visit) {
  ScriptSplitter splitter(dialect, text, start);
  StatementSpans spans;
  while (const std::optional<StatementSpan> span = splitter.next(visit)) {
    spans.statements.push_back(*span);
  }
  spans.fragment = splitter.fragment();
  return spans;
}
StatementSpans splitScript(ScriptDialect dialect, std::string_view text,
                           const SplitStart& start = {});

// The MySQL lexer for DBMySQL, the PostgreSQL lexer (for standard strings) for every other kind.
const StatementLexer& statementLexerFor(entity::DBType kind);

}  // namespace lumra::sql
