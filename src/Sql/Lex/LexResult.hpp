#pragma once
// LexResult: a SQL text split into statements, plus the part that did not lex.
//
// Invariants of every result lexSqlWith produces:
// - the token texts of all statements, then the fragment's tokens and remainder, are the input;
// - a statement is non-empty and holds at most one TokSem, as its last token;
// - with a fragment every statement ends with TokSem; without one, all but the last do;
// - whitespace and comments after a semicolon open the next statement.
// Lifetime: tokens and the remainder view the lexed text.
// Threads: plain values.
#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

using Statement = std::vector<LexToken>;

// Where lexing stopped before the end: the tokens of the statement cut short (possibly none) and
// the unread rest of the text (never empty).
struct Fragment {
  std::vector<LexToken> tokens;
  std::string_view remainder;

  friend bool operator==(const Fragment&, const Fragment&) = default;
  friend std::strong_ordering operator<=>(const Fragment& a, const Fragment& b) noexcept;
};

struct LexResult {
  std::vector<Statement> statements;
  std::optional<Fragment> fragment;  // present exactly when lexing stopped before the end

  friend bool operator==(const LexResult&, const LexResult&) = default;
  // statements first (element-wise, a proper prefix first), then the fragment (absent first).
  friend std::strong_ordering operator<=>(const LexResult& a, const LexResult& b) noexcept;
};

// The token texts joined in order; "" for no tokens.
std::string tokensToText(std::span<const LexToken> tokens);
// The same without copying: the span of text from the first token to the end of the last.
// Requires: tokens are consecutive spans of one text (as lexSqlWith makes them).
std::string_view tokensSpan(std::span<const LexToken> tokens) noexcept;
// The fragment's tokens joined, then its remainder.
std::string lexResultToText(const Fragment& fragment);

// The first TokIdn, TokPos, TokLit or TokSpc token; nullopt when there is none.
std::optional<LexToken> firstMeaningfulToken(std::span<const LexToken> statement) noexcept;
// Whether the statement holds anything but comments, whitespace and semicolons.
bool isNonVacuous(std::span<const LexToken> statement) noexcept;
std::vector<Statement> dropVacuous(std::vector<Statement> statements);

// "(" + tokens display + "," + quoted remainder + ")".
std::string showFragment(const Fragment& fragment);
// "LexResult [[...],...] Nothing" or "LexResult [...] (Just (...))"; in parentheses when
// precedence is 11 or more.
std::string showLexResult(const LexResult& result, int precedence = 0);

}  // namespace lumra::sql
