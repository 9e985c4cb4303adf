/*
 * Writes a text as an escaped literal and parses such a literal back. Writing replaces malformed
 * UTF-8 first and leaves the escaping to the shared display code. Reading makes one pass from the
 * opening quote, turns each escape into a code point appended as UTF-8, and stops at the first
 * unescaped quote.
 */
#include "Entity/Types/QuotedLiteral.hpp"

#include <array>
#include <cstdint>

#include "Entity/Types/Utf8Text.hpp"
#include "Support/Display/Display.hpp"
#include "Support/HexDigit.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {
namespace {

// The index is the code point: "a" at index 7 means 0x07 and "US" at index 31 means 0x1F, so the
// order must not change.
constexpr std::array<std::string_view, 32> kControlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The bytes of the character at text[pos]: a whole well-formed sequence, or one malformed byte.
std::size_t characterLength(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  const std::size_t length = support::utf8SequenceLength(text, pos);
  // A length of at least 1 keeps the reader moving past malformed bytes.
  return length == 0 ? 1 : length;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void appendQuotedLiteral(std::string& out, std::string_view text) {
  // Texts here count a malformed byte as U+FFFD, as the stored-value text reading decodes it.
  if (isStrictUtf8(text)) {
    support::appendDisplayText(out, text);
  } else {
    support::appendDisplayText(out, lossyUtf8(text));
  }
}

std::string quotedLiteral(std::string_view text) {
  std::string out;
  appendQuotedLiteral(out, text);
  return out;
}

std::optional<QuotedLiteralRead> readQuotedLiteral(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  QuotedLiteralRead result;
  std::size_t pos = 1;
  const auto readNumber = [&](int base, std::size_t& at) -> std::optional<char32_t> {
    std::uint32_t value = 0;
    const std::size_t start = at;
    while (at < text.size()) {
      const char c = text[at];
      const int digit = support::hexValue(c);
      if (digit < 0 || digit >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
      // Checking after each digit also prevents overflow: the value entering a step is at most
      // 0x10FFFF, and 16 times that plus 15 fits in 32 bits.
      if (value > 0x10FFFF) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    return static_cast<char32_t>(value);
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      // Both quotes are counted, so "ab" followed by other text gives 4.
      result.consumed = pos + 1;
      return result;
    }
    if (c != '\\') {
      const std::size_t length = characterLength(text, pos);
      result.text.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    ++pos;
    if (pos >= text.size()) return std::nullopt;
    const char e = text[pos];
    std::optional<char32_t> cp;
    switch (e) {
      case '"':
        cp = '"', ++pos;
        break;
      case '\\':
        cp = '\\', ++pos;
        break;
      case '\'':
        cp = '\'', ++pos;
        break;
      // Stands for no character but ends a number: \12\&3 is code point 12 and then the digit 3,
      // while \123 is code point 123.
      case '&':
        ++pos;
        continue;
      case 'x':
        ++pos, cp = readNumber(16, pos);
        break;
      case 'o':
        ++pos, cp = readNumber(8, pos);
        break;
      case '^':
        // '@' to '_' map to 0 to 31, so \^A is 1. Any other character leaves cp empty and the
        // whole read fails.
        if (pos + 1 < text.size() && text[pos + 1] >= '@' && text[pos + 1] <= '_') {
          cp = static_cast<char32_t>(text[pos + 1] - '@');
          pos += 2;
        }
        break;
      default:
        if (isDigit(e)) {
          // readNumber starts at the digit itself, since a decimal escape has no prefix letter to
          // skip.
          cp = readNumber(10, pos);
          break;
        }
        // The longest control name that matches ("SOH" before "SO").
        for (std::size_t length = 3; length >= 1 && !cp; --length) {
          const std::string_view name = text.substr(pos, length);
          for (std::size_t index = 0; index < kControlNames.size(); ++index) {
            // Near the end of text, substr returns fewer than length bytes. The size check stops a
            // clipped "n" from matching in the pass for length 3, which would advance pos too far.
            if (kControlNames[index] == name && name.size() == length) {
              cp = static_cast<char32_t>(index);
              pos += length;
              break;
            }
          }
          // Code 0x7F lies outside the table's 0 to 31, so its name is tested separately.
          if (!cp && length == 3 && name == "DEL") {
            cp = 0x7F;
            pos += 3;
          }
        }
    }
    if (!cp) return std::nullopt;
    // A surrogate has no UTF-8 form of its own.
    if (*cp >= 0xD800 && *cp <= 0xDFFF) cp = 0xFFFD;
    support::appendUtf8(result.text, *cp);
  }
  // The text ended before a closing quote.
  return std::nullopt;
}

}  // namespace lumra::entity
