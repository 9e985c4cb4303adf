#pragma once
// The number literals of texts written for people (BigQuery's cell texts, the display texts of
// keys): an optional "-", then a decimal literal with an optional fraction and exponent, a
// "0x"/"0X" hexadecimal or "0o"/"0O" octal integer, or, where words are allowed, "NaN" or
// "Infinity". A "+" is never a sign.
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumra::support {

enum class LiteralBase { Decimal, Hex, Octal, NaN, Infinity };

// One signed literal as it stands in a text; the views borrow that text.
struct NumberLiteral {
  bool negative = false;
  LiteralBase base = LiteralBase::Decimal;
  std::string_view integerDigits;   // the digits after any 0x / 0o prefix
  std::string_view fractionDigits;  // decimal only
  bool hasExponent = false;
  bool exponentNegative = false;
  std::string_view exponentDigits;
};

struct NumberLiteralRead {
  NumberLiteral literal;
  std::size_t end = 0;  // the position after the literal
};

// Reads the longest literal that starts at pos (white space before it is the caller's). The "-"
// must be followed by the literal or by white space (which may come before the literal): "--5",
// "-+5", "-.5" and "-(5)" do not read. A "." or exponent without the digits it needs is not part
// of the literal, nor is "0x" without a hexadecimal digit (that reads as the literal 0).
// nullopt when no literal starts there.
std::optional<NumberLiteralRead> readNumberLiteral(std::string_view text, std::size_t pos,
                                                   bool allowWords);

// The signed value of a hexadecimal, octal or decimal literal without fraction or exponent;
// nullopt for any other literal and for a value outside the signed 64-bit range (which is
// refused, never wrapped).
std::optional<std::int64_t> literalInt64(const NumberLiteral& literal);

// floor(digits × 10^exponent) for a decimal with the given sign and ASCII digits (leading zeros
// allowed), exactly; nullopt when its magnitude passes limit. A huge negative exponent floors a
// nonzero value to 0 or -1. Requires: 0 <= limit < 2^120.
std::optional<__int128> floorOfScaledDigits(bool negative, std::string_view digits,
                                            std::int64_t exponent, __int128 limit);

// The value of a digit of any of the three bases. Requires: c is such a digit.
unsigned literalDigitValue(char c) noexcept;

}  // namespace lumra::support
