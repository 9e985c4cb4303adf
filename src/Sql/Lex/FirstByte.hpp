#pragma once
// What the first byte of a token starts, as the dialects' quick steps (LexerStep.hpp) read it:
// the classes both dialects read alike, the few of one dialect, and the runs they name the same
// way. Each dialect builds its table once, at compile time, from its own classes and its own
// spaces and special characters.
// Threads: constants and pure functions.
#include <array>
#include <cstdint>
#include <optional>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

// In a token table's terms. Bytes of class Table start nothing the quick step reads (a
// backslash, a control character, the first byte of a multi-byte character).
enum class FirstByte : std::uint8_t {
  Table,
  Word,     // a letter without a string form of its own, "_" (and MySQL's "$")
  LetterB,  // b'...' or a word
  LetterE,  // PostgreSQL: e'...' or a word
  LetterU,  // PostgreSQL: U&"..." or U&'...' or a word
  LetterX,  // x'...' or a word
  Digit,
  Plus,     // a number or the special "+"
  Minus,    // a dashed comment, a number or the special "-"
  Dot,      // a number or the special "."
  Slash,    // a block comment or the special "/"
  Special,  // any other special character
  Semicolon,
  Space,
  Quote,
  DoubleQuote,
  Dollar,     // PostgreSQL: a parameter or a dollar-quoted string
  Hash,       // MySQL: a hash comment
  At,         // MySQL: a user or system variable
  BackQuote,  // MySQL: a quoted name
};

// A dialect's table of first bytes: own(c) for the ASCII characters whose class is the dialect's
// own (nullopt for the others), then the classes both dialects give "b", "x", "_", the signs of
// numbers and comments, ";" and the quotes, then a word for the other letters, a digit, the
// dialect's space (isSpace) and special characters (isSpecial); Table for everything else, and for
// every byte from 0x80.
template <class Own, class IsSpace, class IsSpecial>
constexpr std::array<FirstByte, 256> firstByteTable(Own own, IsSpace isSpace, IsSpecial isSpecial) {
  return byteTable<FirstByte>([&](int b) {
    if (b >= 0x80) return FirstByte::Table;
    const char c = static_cast<char>(b);
    if (const std::optional<FirstByte> mine = own(c)) return *mine;
    switch (c) {
      case 'b':
      case 'B':
        return FirstByte::LetterB;
      case 'x':
      case 'X':
        return FirstByte::LetterX;
      case '_':
        return FirstByte::Word;
      case '+':
        return FirstByte::Plus;
      case '-':
        return FirstByte::Minus;
      case '.':
        return FirstByte::Dot;
      case '/':
        return FirstByte::Slash;
      case ';':
        return FirstByte::Semicolon;
      case '\'':
        return FirstByte::Quote;
      case '"':
        return FirstByte::DoubleQuote;
      default:
        break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return FirstByte::Word;
    if (isAsciiDigit(static_cast<char32_t>(b))) return FirstByte::Digit;
    if (isSpace(static_cast<char32_t>(b))) return FirstByte::Space;
    if (isSpecial(static_cast<char32_t>(b))) return FirstByte::Special;
    return FirstByte::Table;
  });
}

// The runs of a dialect whose quick step reads a Word as a run of kAsciiWordBytes and a Space as
// a run of spaceBytes (each going on past ASCII as the quick step says).
constexpr RunStarts firstByteRuns(const std::array<FirstByte, 256>& firstBytes,
                                  const std::array<bool, 256>& spaceBytes) {
  RunStarts runs{};
  for (std::size_t b = 0; b < runs.size(); ++b) {
    if (firstBytes[b] == FirstByte::Word)
      runs[b] = RunStart{&kAsciiWordBytes, TokenCategory::TokIdn};
    if (firstBytes[b] == FirstByte::Space) runs[b] = RunStart{&spaceBytes, TokenCategory::TokWht};
  }
  return runs;
}

// The first-character tests of the token-table kinds both dialects have (TokenTable.hpp).
namespace first {
inline bool slash(char32_t c) noexcept { return c == '/'; }
inline bool hyphen(char32_t c) noexcept { return c == '-'; }
inline bool letterB(char32_t c) noexcept { return c == 'b' || c == 'B'; }
inline bool letterX(char32_t c) noexcept { return c == 'x' || c == 'X'; }
inline bool number(char32_t c) noexcept {
  return isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}
inline bool singleQuote(char32_t c) noexcept { return c == '\''; }
inline bool doubleQuote(char32_t c) noexcept { return c == '"'; }
inline bool semicolon(char32_t c) noexcept { return c == ';'; }
inline bool dot(char32_t c) noexcept { return c == '.'; }
}  // namespace first

}  // namespace lumra::sql
