/*
 * Turns numeric text into a sign, a digit string and a power of ten, without ever computing the
 * number itself. parseNumericText() finds the mantissa, adds the written exponent to the shift
 * caused by the fraction, and hands both digit runs to joinedDecimal(). The constructor strips
 * leading zeros; comparison and display go through JsonNumber.
 */
#include "Odbc/OdbcDecimal.hpp"

#include <limits>
#include <optional>

#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns 0 when pos is the end of the text, so callers may pass the position just behind a last
// character.
std::size_t digitRun(std::string_view text, std::size_t pos) noexcept {
  std::size_t end = pos;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - pos;
}

// Where a mantissa's digits lie in the text, and where it ends.
struct Mantissa {
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::size_t end = 0;
};

// The mantissa forms in their order of trial: ".d", "d.d", "d.", "d".
std::optional<Mantissa> readUnsignedDecimal(std::string_view text, std::size_t pos) {
  // A lone "." has no fraction digits, falls through, and fails below because no integer digit
  // stands at pos either.
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction = digitRun(text, pos + 1);
    if (fraction > 0) return Mantissa{{}, text.substr(pos + 1, fraction), pos + 1 + fraction};
  }
  const std::size_t integer = digitRun(text, pos);
  if (integer == 0) return std::nullopt;
  const std::string_view integerDigits = text.substr(pos, integer);
  std::size_t end = pos + integer;
  if (end < text.size() && text[end] == '.') {
    // The fraction may be empty here: "1." gives integer digits "1" and an end behind the point.
    const std::size_t fraction = digitRun(text, end + 1);
    return Mantissa{integerDigits, text.substr(end + 1, fraction), end + 1 + fraction};
  }
  return Mantissa{integerDigits, {}, end};
}

// The decimal I * 10^|D| + D times 10^exponent, the digits joined only when both parts hold some
// past the integer part's leading zeros: a cell's text becomes its value in one copy.
OdbcDecimal joinedDecimal(bool negative, std::string_view integerDigits,
                          std::string_view fractionDigits, std::int64_t exponent) {
  // With "0.05" the integer part holds only zeros, so "05" is passed on alone and becomes 5 with
  // exponent -2. With "001.50" the join gives "150", also with exponent -2.
  const std::size_t significant = integerDigits.find_first_not_of('0');
  if (significant == std::string_view::npos) {
    return OdbcDecimal(negative, fractionDigits, exponent);
  }
  if (fractionDigits.empty()) return OdbcDecimal(negative, integerDigits, exponent);
  std::string digits;
  digits.reserve(integerDigits.size() - significant + fractionDigits.size());
  digits.append(integerDigits.substr(significant)).append(fractionDigits);
  return OdbcDecimal(negative, digits, exponent);
}

// The exponent's digits as a 64-bit value; nullopt when they do not fit.
std::optional<std::int64_t> exponentValue(std::string_view digits, bool negative) {
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  unsigned __int128 value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value stays far below the 128-bit limit however long the text
    // is. One past the maximum is let through because -9223372036854775808 is a valid exponent.
    if (value > kMax + 1) return std::nullopt;
  }
  if (!negative && value > kMax) return std::nullopt;
  // Negated in 128 bits, as 9223372036854775808 has no positive 64-bit form.
  return negative ? static_cast<std::int64_t>(-static_cast<__int128>(value))
                  : static_cast<std::int64_t>(value);
}

}  // namespace

OdbcDecimal::OdbcDecimal(bool negative, std::string_view coefficientDigits, std::int64_t exponent)
    : exponent_(exponent) {
  const auto first = coefficientDigits.find_first_not_of('0');
  // Zero drops its sign but keeps its exponent: "-0.00" becomes coefficient "0", not negative,
  // with exponent -2.
  if (first == std::string_view::npos) {
    digits_ = "0";
    negative_ = false;
  } else {
    digits_ = std::string(coefficientDigits.substr(first));
    negative_ = negative;
  }
}

support::JsonNumber OdbcDecimal::toJsonNumber() const {
  return support::JsonNumber::fromParts(negative_, digits_, exponent_);
}

bool operator==(const OdbcDecimal& a, const OdbcDecimal& b) {
  // Compares values, not fields: 150 with exponent -2 equals 15 with exponent -1.
  return a.toJsonNumber() == b.toJsonNumber();
}

std::strong_ordering operator<=>(const OdbcDecimal& a, const OdbcDecimal& b) {
  return a.toJsonNumber() <=> b.toJsonNumber();
}

OdbcDecimal decimalFromParts(std::string_view integerDigits, std::string_view fractionDigits) {
  // "12" and "05" give 1205 with exponent -2.
  return joinedDecimal(false, integerDigits, fractionDigits,
                       -static_cast<std::int64_t>(fractionDigits.size()));
}

std::variant<OdbcDecimal, NumericTextFailure> parseNumericText(std::string_view text) {
  bool negative = false;
  std::optional<Mantissa> mantissa;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    // A sign is only kept when a number follows it; otherwise the unsigned form fails at 0.
    mantissa = readUnsignedDecimal(text, 1);
    negative = mantissa && text[0] == '-';
  }
  if (!mantissa) mantissa = readUnsignedDecimal(text, 0);
  if (!mantissa) return NumericTextFailure{text.empty() ? kNotEnoughInput : kTakeWhileFailed};
  std::size_t end = mantissa->end;
  // Starts as the fraction's shift, to which a written exponent is added: "1.50e3" is 150 with -2
  // + 3 = 1, that is 1500.
  std::int64_t exponent = -static_cast<std::int64_t>(mantissa->fractionDigits.size());
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    // The marker counts as read even when no digits follow, so "1e" is accepted as 1.
    ++end;
    bool exponentNegative = false;
    std::size_t digitsAt = end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
      if (digitRun(text, end + 1) > 0) {
        exponentNegative = text[end] == '-';
        digitsAt = end + 1;
      }
    }
    const std::size_t digits = digitRun(text, digitsAt);
    if (digits > 0) {
      const auto x = exponentValue(text.substr(digitsAt, digits), exponentNegative);
      // The sum can overflow although the exponent fits: "1.5e-9223372036854775808" fails here
      // because of the extra -1. This test comes before the one for trailing characters, so its
      // failure is the one reported when both apply.
      if (!x || __builtin_add_overflow(exponent, *x, &exponent)) {
        return NumericTextFailure{kExponentOutOfRange};
      }
      end = digitsAt + digits;
    }
  }
  if (end != text.size()) return NumericTextFailure{kEndOfInput};
  return joinedDecimal(negative, mantissa->integerDigits, mantissa->fractionDigits, exponent);
}

std::string displayOdbcDecimal(const OdbcDecimal& value) {
  return support::displayDecimal(value.toJsonNumber());
}

}  // namespace lumra::odbc
