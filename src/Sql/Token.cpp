/*
 * Renders lexer tokens as text: the category name, a space and the token's text in quotes, with
 * brackets and commas around a list. The append functions write to a caller's string, and the show
 * functions wrap them with a fresh one. appendQuotedText does the escaping and yields printable
 * ASCII whatever the input bytes.
 */
#include "Sql/Token.hpp"

#include "Sql/LexMatch.hpp"

namespace lumra::sql {

namespace {

// Indexed by character code; codes 7 to 13 have single letters, giving escapes such as \n, and the
// others have their ASCII names.
constexpr std::string_view kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The value shown for a character; an ill-formed byte shows as its byte value.
std::uint32_t shownCode(char32_t c) noexcept {
  return c >= kInvalidByteBase ? static_cast<std::uint32_t>(c - kInvalidByteBase)
                               : static_cast<std::uint32_t>(c);
}

}  // namespace

std::string_view tokenCategoryName(TokenCategory category) noexcept {
  switch (category) {
    case TokenCategory::TokIdn: return "TokIdn";
    case TokenCategory::TokPos: return "TokPos";
    case TokenCategory::TokLit: return "TokLit";
    case TokenCategory::TokCmt: return "TokCmt";
    case TokenCategory::TokWht: return "TokWht";
    case TokenCategory::TokSpc: return "TokSpc";
    case TokenCategory::TokSem: return "TokSem";
  }
  return "TokIdn";
}

void appendQuotedText(std::string& out, std::string_view text) {
  out += '"';
  // What the previous escape needs to be told apart from the next character.
  enum class Pending { None, Numeric, ShiftOut } pending = Pending::None;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar d = decodeChar(text, pos);
    const char32_t c = d.codePoint;
    // A numeric escape would swallow a following digit, and \SO followed by H would read as \SOH,
    // the name of code 1. The empty escape \& parts them: U+00E9 and then 1 gives \233\&1.
    if ((pending == Pending::Numeric && c >= '0' && c <= '9') ||
        (pending == Pending::ShiftOut && c == 'H')) {
      out += "\\&";
    }
    pending = Pending::None;
    // The quote and the backslash are themselves printable, so they must be caught before the
    // printable range.
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += '\\';
      out += kControlNames[c];
      if (c == 0x0E) pending = Pending::ShiftOut;
    } else if (c == 0x7F) {
      out += "\\DEL";
    } else {
      out += '\\';
      out += std::to_string(shownCode(c));
      pending = Pending::Numeric;
    }
    pos += d.length;
  }
  out += '"';
}

std::string showQuotedText(std::string_view text) {
  std::string out;
  appendQuotedText(out, text);
  return out;
}

void appendToken(std::string& out, const LexToken& token, int precedence) {
  // From 11 up the text is wrapped, as in (TokIdn "a"); list elements pass 0 and stay bare.
  const bool parens = precedence >= 11;
  if (parens) out += '(';
  out += tokenCategoryName(token.category);
  out += ' ';
  appendQuotedText(out, token.text);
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
