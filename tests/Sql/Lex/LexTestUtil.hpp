#pragma once
// Compact renderings of lexing results for table-driven tests.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "Sql/Lex/Lexer.hpp"

namespace lumra::sql::testing {

// Every token as Cat(text), space separated, statements and fragment tokens alike; when lexing
// stopped early, " | " and the unread rest follow.
inline std::string flatTokens(const StatementLexer& lexer, std::string_view text) {
  const LexResult result = lexSqlWith(lexer, text);
  std::string out;
  auto add = [&](const LexToken& t) {
    if (!out.empty()) out += ' ';
    out += tokenCategoryName(t.category).substr(3);
    out += '(';
    out += t.text;
    out += ')';
  };
  for (const Statement& s : result.statements) {
    for (const LexToken& t : s) add(t);
  }
  if (result.fragment) {
    for (const LexToken& t : result.fragment->tokens) add(t);
    out += " | ";
    out += result.fragment->remainder;
  }
  return out;
}

// One row of a token table: the input and its flatTokens form.
struct TokenCase {
  std::string_view text;
  std::string_view tokens;
};

inline void expectTokens(const StatementLexer& lexer, std::span<const TokenCase> cases) {
  for (const TokenCase& c : cases) {
    EXPECT_EQ(flatTokens(lexer, c.text), c.tokens) << c.text;
  }
}

}  // namespace lumra::sql::testing
