/*
 * Reads number literals out of text and turns their digits into exact integers. readNumberLiteral
 * splits a literal into sign, base and digit runs without computing a value, so its length is not
 * limited by a number type. literalInt64 evaluates such a parsed literal, while
 * floorOfScaledDigits works on a bare digit string and a power of ten. Both check the range as
 * they accumulate digits and return nullopt instead of overflowing.
 */
#include "Support/NumberLiteral.hpp"

#include <algorithm>
#include <limits>

#include "Support/HexDigit.hpp"
#include "Support/Utf8.hpp"

namespace lumra::support {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return hexValue(c) >= 0; }
bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Wider than the letters of the two accepted words, so that "NaN1" is taken as one word and
// refused, not read as "NaN" with a rest.
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '\''; }

// The run of characters that accept takes, starting at pos.
std::string_view runAt(std::string_view text, std::size_t pos, bool (*accept)(char)) {
  std::size_t end = pos;
  while (end < text.size() && accept(text[end])) ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

std::optional<NumberLiteralRead> readNumberLiteral(std::string_view text, std::size_t pos,
                                                   bool allowWords) {
  // Past the end this gives '\0', which is no digit, letter or sign, so the lookahead below needs
  // no bounds checks of its own.
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  NumberLiteral literal;
  if (at(pos) == '-') {
    literal.negative = true;
    ++pos;
    if (!isDigit(at(pos)) && !(allowWords && isLetter(at(pos)))) {
      // "- 5" reads as -5: the space is skipped and the checks below judge what follows. In "-.5"
      // nothing is skipped, so it is refused.
      const std::size_t after = skipUnicodeSpace(text, pos);
      if (after == pos) return std::nullopt;
      pos = after;
    }
  }
  if (allowWords && isLetter(at(pos))) {
    const std::string_view word = runAt(text, pos, isWordChar);
    if (word == "NaN") {
      literal.base = LiteralBase::NaN;
    } else if (word == "Infinity") {
      literal.base = LiteralBase::Infinity;
    } else {
      return std::nullopt;
    }
    return NumberLiteralRead{literal, pos + word.size()};
  }
  if (!isDigit(at(pos))) return std::nullopt;
  const char marker = at(pos + 1);
  if (at(pos) == '0' && (marker == 'x' || marker == 'X') && isHexDigit(at(pos + 2))) {
    literal.base = LiteralBase::Hex;
    literal.integerDigits = runAt(text, pos + 2, isHexDigit);
    return NumberLiteralRead{literal, pos + 2 + literal.integerDigits.size()};
  }
  if (at(pos) == '0' && (marker == 'o' || marker == 'O') && isOctalDigit(at(pos + 2))) {
    literal.base = LiteralBase::Octal;
    literal.integerDigits = runAt(text, pos + 2, isOctalDigit);
    return NumberLiteralRead{literal, pos + 2 + literal.integerDigits.size()};
  }
  // A leading zero alone does not select octal: "010" is decimal with the digits "010".
  literal.integerDigits = runAt(text, pos, isDigit);
  pos += literal.integerDigits.size();
  if (at(pos) == '.' && isDigit(at(pos + 1))) {
    literal.fractionDigits = runAt(text, pos + 1, isDigit);
    pos += 1 + literal.fractionDigits.size();
  }
  // pos moves only once an exponent digit is found. In "2e-3" the digits start at index 3 and the
  // literal ends at 4; in "2e-" it ends at 1, before the "e".
  if (at(pos) == 'e' || at(pos) == 'E') {
    const bool signedExponent = at(pos + 1) == '+' || at(pos + 1) == '-';
    const std::size_t digits = pos + (signedExponent ? 2 : 1);
    if (isDigit(at(digits))) {
      literal.hasExponent = true;
      literal.exponentNegative = at(pos + 1) == '-';
      literal.exponentDigits = runAt(text, digits, isDigit);
      pos = digits + literal.exponentDigits.size();
    }
  }
  return NumberLiteralRead{literal, pos};
}

std::optional<std::int64_t> literalInt64(const NumberLiteral& literal) {
  // Judged by form, not by value: "1e3" and "5.0" are refused although they are whole numbers.
  if (!literal.fractionDigits.empty() || literal.hasExponent) return std::nullopt;
  unsigned radix = 10;
  switch (literal.base) {
    case LiteralBase::Decimal:
      break;
    case LiteralBase::Hex:
      radix = 16;
      break;
    case LiteralBase::Octal:
      radix = 8;
      break;
    case LiteralBase::NaN:
    case LiteralBase::Infinity:
      return std::nullopt;
  }
  // The magnitude may reach 2^63 for a negative value.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
                              (literal.negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (const char c : literal.integerDigits) {
    const unsigned digit = literalDigitValue(c);
    // Tested before multiplying, so magnitude never exceeds limit. For 9223372036854775808 the
    // last step compares 922337203685477580 with (limit - 8) / 10: that is 922337203685477579
    // without a sign, so it is refused, and 922337203685477580 with "-", so it fits.
    if (magnitude > (limit - digit) / radix) return std::nullopt;
    magnitude = magnitude * radix + digit;
  }
  if (!literal.negative) return static_cast<std::int64_t>(magnitude);
  // Negated while unsigned, because a magnitude of 2^63 has no positive signed counterpart.
  return static_cast<std::int64_t>(0 - magnitude);
}

// Octal and decimal digits have the same values as hexadecimal ones, so one lookup serves the
// three bases.
unsigned literalDigitValue(char c) noexcept { return static_cast<unsigned>(hexValue(c)); }

std::optional<__int128> floorOfScaledDigits(bool negative, std::string_view digits,
                                            std::int64_t exponent, __int128 limit) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (exponent < 0) {
    // Dividing by a power of ten is done by cutting digits off the end, at most as many as there
    // are. With "5" and exponent -3 nothing is left and value stays 0.
    const auto cut = static_cast<std::size_t>(
        std::min<std::int64_t>(-exponent, static_cast<std::int64_t>(digits.size())));
    const std::string_view dropped = digits.substr(digits.size() - cut);
    digits = digits.substr(0, digits.size() - cut);
    __int128 value = 0;
    for (char c : digits) {
      // With limit below 2^120, one more digit stays far inside __int128, so checking after the
      // step is enough.
      value = value * 10 + (c - '0');
      if (value > limit) return std::nullopt;
    }
    const bool inexact = dropped.find_first_not_of('0') != std::string_view::npos;
    // Floor rounds toward minus infinity: "1234" with exponent -2 gives 12, but -13 when negative;
    // "1200" gives exactly -12.
    if (negative) return inexact ? -value - 1 : -value;
    return value;
  }
  __int128 value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  // Zero stops the loop at once, whatever the exponent; any other value soon passes limit, so a
  // huge exponent costs few steps.
  for (std::int64_t i = 0; i < exponent && value != 0; ++i) {
    value *= 10;
    if (value > limit) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace lumra::support
