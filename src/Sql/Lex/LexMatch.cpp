/*
 * Decodes the UTF-8 sequences that start outside ASCII, renders failure labels, finds where a
 * decimal number ends and classifies letters. The scanning loops of the header reach
 * decodeCharSlow for bytes of 0x80 and above and step by the length it returns, so even a
 * malformed byte must yield a length of 1. A MatchResult holds its label as one character until
 * labels() has charLabel turn it into text. Positions are byte offsets throughout, and no state is
 * kept between calls.
 */
#include "Sql/Lex/LexMatch.hpp"

#include <unicode/uchar.h>

namespace lumra::sql {

namespace {

constexpr bool isContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The length is 1 even when b announces a longer sequence, so decoding resumes at the very next
// byte: E2 28 gives 0x1100E2, then "(".
DecodedChar invalidByte(unsigned char b) noexcept { return {kInvalidByteBase + b, 1}; }

// The escape texts of the C0 controls without a one-letter escape, by code.
constexpr std::string_view kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

// Expects a byte of 0x80 or above; an ASCII byte would match no branch and come back as invalid.
DecodedChar decodeCharSlow(std::string_view text, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const std::size_t left = text.size() - pos;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  // C0 and C1 are left out because they could only encode values below 0x80. C3 A9 gives (3 << 6)
  // | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && isContinuation(at(1))) {
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (at(1) & 0x3F)), 2};
    }
    return invalidByte(b0);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The length is tested first because at() indexes without a bounds check.
    if (left < 3 || !isContinuation(at(1)) || !isContinuation(at(2))) return invalidByte(b0);
    const char32_t c = ((b0 & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return invalidByte(b0);  // overlong, surrogate
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3))) {
      return invalidByte(b0);
    }
    const char32_t c =
        ((b0 & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    // F4 90 80 80 would decode to 0x110000, which is kInvalidByteBase itself, so the upper bound
    // keeps real characters apart from invalid bytes.
    if (c < 0x10000 || c > 0x10FFFF) return invalidByte(b0);
    return {c, 4};
  }
  // Left for stray continuation bytes, C0, C1 and F5 to FF.
  return invalidByte(b0);
}

std::string charLabel(char32_t c) {
  std::string out = "'";
  if (c == '\'') {
    out += "\\'";
  } else if (c == '\\') {
    out += "\\\\";
  } else if (c < 0x20) {
    out += '\\';
    // The table has 32 entries, so the c < 0x20 test also bounds the index; code 10 gives '\n'.
    out += kControlNames[c];
  } else if (c == 0x7F) {
    out += "\\DEL";
  } else if (c > 0x7F) {
    out += '\\';
    out += std::to_string(static_cast<std::uint32_t>(c));
  } else {
    out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

std::vector<std::string> MatchResult::labels() const {
  if (ok() || labelChar_ == kNoLabel) return {};
  return {charLabel(labelChar_)};
}

namespace {

std::size_t asciiDigitsEnd(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && isAsciiDigit(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// pos, or the end of an exponent that starts there.
std::size_t withOptionalExponent(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size() || (text[pos] != 'e' && text[pos] != 'E')) return pos;
  std::size_t p = pos + 1;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  const std::size_t digits = asciiDigitsEnd(text, p);
  // Without a digit the "e" and any sign are given back: for "1e+" with pos 1 the result is 1.
  return digits == p ? pos : digits;
}

}  // namespace

std::size_t decimalNumberEnd(std::string_view text, std::size_t pos) noexcept {
  std::size_t p = pos;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  const std::size_t intEnd = asciiDigitsEnd(text, p);
  if (intEnd > p) {
    if (intEnd < text.size() && text[intEnd] == '.') {
      // Digits after the point are optional once there are integer digits: "-1.e5" is consumed
      // whole, and "1." ends at 2.
      return withOptionalExponent(text, asciiDigitsEnd(text, intEnd + 1));
    }
    return withOptionalExponent(text, intEnd);
  }
  if (p < text.size() && text[p] == '.') {
    const std::size_t fracEnd = asciiDigitsEnd(text, p + 1);
    // With no integer part the point needs a digit after it, so "." and "+." are not numbers.
    if (fracEnd > p + 1) return withOptionalExponent(text, fracEnd);
  }
  return std::string_view::npos;
}

bool isUnicodeLetter(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Values standing for invalid bytes are turned away before ICU is asked.
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

}  // namespace lumra::sql
