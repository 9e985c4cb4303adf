/*
 * Writes tokens as display text. The append functions add to the caller's string and do the work,
 * while showToken and showTokens run them on an empty one. A list passes precedence 0 for its
 * elements, so they stay bare.
 */
#include "Sql/Lex/Token.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::sql {

std::string_view tokenCategoryName(TokenCategory category) noexcept {
  switch (category) {
    case TokenCategory::TokIdn:
      return "TokIdn";
    case TokenCategory::TokPos:
      return "TokPos";
    case TokenCategory::TokLit:
      return "TokLit";
    case TokenCategory::TokCmt:
      return "TokCmt";
    case TokenCategory::TokWht:
      return "TokWht";
    case TokenCategory::TokSpc:
      return "TokSpc";
    case TokenCategory::TokSem:
      return "TokSem";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "TokIdn";
}

std::string showQuotedText(std::string_view text) { return support::displayText(text); }

void appendToken(std::string& out, const LexToken& token, int precedence) {
  const bool parens = precedence >= support::kArgumentPrecedence;
  if (parens) out += '(';
  out += tokenCategoryName(token.category);
  out += ' ';
  support::appendDisplayText(out, token.text);
  if (parens) out += ')';
}

std::string showToken(const LexToken& token, int precedence) {
  std::string out;
  appendToken(out, token, precedence);
  return out;
}

void appendTokens(std::string& out, std::span<const LexToken> tokens) {
  out += '[';
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The comma goes before each element but the first, so an empty span gives "[]" and two
    // semicolon tokens give [TokSem ";",TokSem ";"].
    if (i > 0) out += ',';
    appendToken(out, tokens[i], 0);
  }
  out += ']';
}

std::string showTokens(std::span<const LexToken> tokens) {
  std::string out;
  appendTokens(out, tokens);
  return out;
}

}  // namespace lumra::sql
