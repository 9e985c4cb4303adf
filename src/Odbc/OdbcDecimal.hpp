#pragma once
// The exact decimal numbers of DECIMAL and NUMERIC cells, and the grammar of their text.
//
// A decimal is kept as the driver wrote it: 1.50 is coefficient 150 with exponent -2. Equality,
// order and display compare and print the value, by normalising, so no step ever forms a power
// of ten: "1e999999999999" costs a few bytes.
// Threads: plain values and pure functions.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Support/Json/Json.hpp"

namespace lumra::odbc {

class OdbcDecimal {
 public:
  OdbcDecimal() = default;  // zero
  // Requires: coefficientDigits is ASCII digits (leading zeros allowed, may be empty for zero).
  OdbcDecimal(bool negative, std::string_view coefficientDigits, std::int64_t exponent);

  // The sign; zero is never negative.
  bool negative() const noexcept { return negative_; }
  // The coefficient's magnitude as digits without leading zeros ("0" for zero).
  const std::string& coefficientDigits() const noexcept { return digits_; }
  std::int64_t exponent() const noexcept { return exponent_; }

  // The same value in the system's exact number type (normalised).
  support::JsonNumber toJsonNumber() const;

  friend bool operator==(const OdbcDecimal& a, const OdbcDecimal& b);
  friend std::strong_ordering operator<=>(const OdbcDecimal& a, const OdbcDecimal& b);

 private:
  bool negative_ = false;
  std::string digits_ = "0";
  std::int64_t exponent_ = 0;
};

// The failure texts of the grammar, which reach users inside InvalidRationalValue.
inline constexpr std::string_view kNotEnoughInput = "not enough input";
inline constexpr std::string_view kTakeWhileFailed = "Failed reading: takeWhile1";
inline constexpr std::string_view kEndOfInput = "endOfInput";
// An exponent that does not fit 64 bits, or whose sum with the fraction's shift does not.
inline constexpr std::string_view kExponentOutOfRange = "exponent out of range";

struct NumericTextFailure {
  std::string_view message;  // one of the constants above
  friend bool operator==(const NumericTextFailure&, const NumericTextFailure&) = default;
};

// Reads a whole text as an optional sign, a mantissa (".5", "1.5", "1.", "1") and an optional
// exponent ("e", "E", then nothing or digits with at most one sign). Only ASCII digits count.
// Fails with kNotEnoughInput for the empty text, kTakeWhileFailed when no number starts the
// text, kEndOfInput when characters follow the number (a sign after the marker with no digit
// is left unread, so "1e+" fails so), and kExponentOutOfRange.
std::variant<OdbcDecimal, NumericTextFailure> parseNumericText(std::string_view text);

// The digits of integer part I and fraction digits D as I * 10^|D| + D with exponent -|D|.
// Requires: both are ASCII digits (either may be empty).
OdbcDecimal decimalFromParts(std::string_view integerDigits, std::string_view fractionDigits);

// The value in the shared number display: 1.5, 100.0, 5.0e-2, -1.5 (never parenthesised).
std::string displayOdbcDecimal(const OdbcDecimal& value);

}  // namespace lumra::odbc
