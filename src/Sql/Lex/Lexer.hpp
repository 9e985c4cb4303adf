#pragma once
// The SQL lexing front end: splits a text into statements with a dialect's token step.
//
// Lexing is pure and never fails: text the dialect cannot read comes back as the fragment.
// One pass; each token is read once, and a failed token attempt backs up only within itself.
// Threads: re-entrant; the dialect lexers are shared constants.
#include <cstddef>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/LexerStep.hpp"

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

// Where lexSqlWith(lexer, text) ends its statements, for callers that need only the boundaries.
// With e = semicolonEnds: the statements that end with their TokSem are text[0, e[0]),
// text[e[0], e[1]) ...; when stop == text.size(), a non-empty text[e.back(), size) is the last
// statement, without a TokSem; otherwise text[e.back(), size) is the fragment's text (its tokens,
// then the remainder text[stop, size)). e.back() stands for 0 when e is empty.
struct StatementEnds {
  std::vector<std::size_t> semicolonEnds;
  std::size_t stop = 0;
};
StatementEnds lexStatementEnds(const StatementLexer& lexer, std::string_view text);

// The MySQL lexer for DBMySQL, the PostgreSQL lexer for every other kind.
const StatementLexer& statementLexerFor(entity::DBType kind);
LexResult lexSqlFor(entity::DBType kind, std::string_view text);

}  // namespace lumra::sql
