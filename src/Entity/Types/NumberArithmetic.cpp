#include "Entity/Types/NumberArithmetic.hpp"

#include <cmath>
#include <string>

namespace lumra::entity {
namespace {

// 2^63 as a double: the first magnitude beyond the signed 64-bit range.
constexpr double kInt64Bound = 9223372036854775808.0;

std::optional<std::int64_t> toInt64(double integral) noexcept {
  if (!(integral >= -kInt64Bound && integral < kInt64Bound)) return std::nullopt;
  return static_cast<std::int64_t>(integral);
}

// Multiplies the decimal digits (most significant first) by a small factor in place.
void multiplyDigits(std::string& digits, unsigned factor) {
  unsigned carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const unsigned product = static_cast<unsigned>(*it - '0') * factor + carry;
    *it = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

}  // namespace

NumberV absNumberV(NumberV x) noexcept { return {std::fabs(x.value)}; }

NumberV signumNumberV(NumberV x) noexcept {
  if (x.value > 0) return {1.0};
  if (x.value < 0) return {-1.0};
  return x;
}

NumberV recipNumberV(NumberV x) noexcept { return {1.0 / x.value}; }

NumberV numberVFromInteger(std::int64_t value) noexcept { return {static_cast<double>(value)}; }

NumberV numberVFromRational(const support::JsonNumber& value) { return {value.toDouble()}; }

NumberV numberVFromRational(std::int64_t numerator, std::int64_t denominator) noexcept {
  return {static_cast<double>(static_cast<long double>(numerator) /
                              static_cast<long double>(denominator))};
}

std::optional<support::JsonNumber> numberVToRational(NumberV x) {
  if (!std::isfinite(x.value)) return std::nullopt;
  int exponent = 0;
  // x = mantissa * 2^exponent with mantissa an integer of at most 53 bits.
  const double fraction = std::frexp(std::fabs(x.value), &exponent);
  constexpr int kMantissaBits = 53;
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, kMantissaBits));
  exponent -= kMantissaBits;
  while (mantissa != 0 && mantissa % 2 == 0 && exponent < 0) {
    mantissa /= 2;
    ++exponent;
  }
  std::string digits = std::to_string(mantissa);
  std::int64_t decimalExponent = 0;
  if (exponent >= 0) {
    for (int step = 0; step < exponent; ++step) multiplyDigits(digits, 2);
  } else {
    // m / 2^k is m * 5^k / 10^k.
    for (int step = 0; step < -exponent; ++step) multiplyDigits(digits, 5);
    decimalExponent = exponent;
  }
  return support::JsonNumber::fromParts(std::signbit(x.value) && mantissa != 0, digits,
                                        decimalExponent);
}

std::optional<std::int64_t> truncateNumberV(NumberV x) noexcept {
  return toInt64(std::trunc(x.value));
}

std::optional<std::int64_t> roundNumberV(NumberV x) noexcept {
  // The default floating-point environment rounds to nearest with ties to even.
  return toInt64(std::nearbyint(x.value));
}

}  // namespace lumra::entity
