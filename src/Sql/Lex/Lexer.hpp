#pragma once
// The SQL lexing front end: splits a text into statements with a dialect's token step.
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

// The statements of lexSqlWith(lexer, text), each as its span of the text rather than its
// tokens, so that a text of any size costs a few words per statement: what run creation and the
// classifier need. spans[i] is text[begin, end) of statement i; nonVacuous is isNonVacuous of
// its tokens.
struct StatementSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool nonVacuous = false;
  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};
// Where the fragment lies when lexing stopped before the end: its tokens are text[begin, stop),
// its remainder text[stop, text.size()).
struct FragmentSpan {
  std::size_t begin = 0;
  std::size_t stop = 0;
  friend bool operator==(const FragmentSpan&, const FragmentSpan&) = default;
};
struct StatementSpans {
  std::vector<StatementSpan> statements;
  std::optional<FragmentSpan> fragment;  // present exactly when lexSqlWith's fragment is
  friend bool operator==(const StatementSpans&, const StatementSpans&) = default;
};

// The statements of text as spans; calls visit(LexToken) for every token, in text order (the
// fragment's tokens included), for callers that fold the tokens as they go.
template <typename Visit>
StatementSpans lexStatementSpans(const StatementLexer& lexer, std::string_view text,
                                 Visit&& visit) {
  StatementSpans spans;
  StatementSpan current;
  bool open = false;  // current holds at least one token
  const std::size_t stop = forEachToken(lexer, text, [&](const LexToken& token) {
    visit(token);
    open = true;
    current.end += token.text.size();
    current.nonVacuous = current.nonVacuous || isMeaningful(token.category);
    if (token.category == TokenCategory::TokSem) {
      spans.statements.push_back(current);
      current = StatementSpan{current.end, current.end, false};
      open = false;
    }
  });
  if (stop >= text.size()) {
    if (open) spans.statements.push_back(current);
  } else {
    spans.fragment = FragmentSpan{current.begin, stop};
  }
  return spans;
}
StatementSpans lexStatementSpans(const StatementLexer& lexer, std::string_view text);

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
