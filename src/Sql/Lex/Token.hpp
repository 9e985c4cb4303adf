#pragma once
// LexToken: one token of SQL text, its category and its exact source text.
//
// Every dialect lexer produces these seven categories; the dialect's own token kinds never leave
// the lexer. A token's text is a span of the text that was lexed: nothing is unquoted, unescaped,
// case-folded or trimmed, so the texts of consecutive tokens joined give back the input.
// Lifetime: a LexToken views the lexed text and is valid only while that text is.
// Threads: a plain value.
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumra::sql {

// In declaration order, which is also the order of tokens of different categories.
enum class TokenCategory : std::uint8_t {
  TokIdn,  // identifier or keyword
  TokPos,  // positional parameter
  TokLit,  // literal
  TokCmt,  // comment
  TokWht,  // whitespace
  TokSpc,  // special character
  TokSem,  // the semicolon that ends a statement
};

struct LexToken {
  TokenCategory category = TokenCategory::TokIdn;
  std::string_view text;

  // Equal when category and text are equal. Order: category first, then the texts by code point
  // (UTF-8 byte order is code point order), a proper prefix first.
  friend bool operator==(const LexToken&, const LexToken&) = default;
  friend std::strong_ordering operator<=>(const LexToken& a, const LexToken& b) noexcept {
    if (a.category != b.category) return a.category <=> b.category;
    return a.text.compare(b.text) <=> 0;
  }
};

constexpr std::string_view tokenText(const LexToken& token) noexcept { return token.text; }

// Whether a token of the category makes a statement non-vacuous: TokIdn, TokPos, TokLit and
// TokSpc do; comments, whitespace and semicolons do not.
constexpr bool isMeaningful(TokenCategory category) noexcept {
  switch (category) {
    case TokenCategory::TokIdn:
    case TokenCategory::TokPos:
    case TokenCategory::TokLit:
    case TokenCategory::TokSpc:
      return true;
    case TokenCategory::TokCmt:
    case TokenCategory::TokWht:
    case TokenCategory::TokSem:
      return false;
  }
  return false;
}

// "TokIdn" ... "TokSem".
std::string_view tokenCategoryName(TokenCategory category) noexcept;

// The quoted display of a text: support::displayText, which token displays also use.
std::string showQuotedText(std::string_view text);

// "TokIdn \"select\"", inside parentheses when precedence is 11 or more (an argument of another
// constructor), bare as a list element.
std::string showToken(const LexToken& token, int precedence = 0);
void appendToken(std::string& out, const LexToken& token, int precedence = 0);
// "[" + the element displays joined by "," + "]".
std::string showTokens(std::span<const LexToken> tokens);
void appendTokens(std::string& out, std::span<const LexToken> tokens);

}  // namespace lumra::sql
