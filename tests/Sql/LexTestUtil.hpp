#pragma once
// Compact renderings of lexing results for table-driven tests.
#include <string>
#include <string_view>

#include "Sql/Lexer.hpp"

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

}  // namespace lumra::sql::testing
