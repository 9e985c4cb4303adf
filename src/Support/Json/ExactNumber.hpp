#pragma once
// Exact arithmetic beside JsonNumber: exact rationals (GMP) and their correctly rounded doubles,
// and the shortest digits of a double.
//
// The statistics compute medians and compare histogram bounds exactly and round only once, at
// the end; these are the conversions they need. A decimal's power of ten is only ever formed
// for exponents that a double can come near; comparisons of decimals never form one (JsonNumber
// compares normalised forms).
// Threads: pure functions.
#include <gmpxx.h>

#include <cstdint>
#include <string>

#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::support {

// The largest decimal exponent magnitude decimalToRational accepts. Far beyond any bound that
// comes from a double (|exponent| < 400) and small enough that 10^e stays cheap to form.
inline constexpr std::int64_t kMaxRationalExponent = 100'000;

// The exact value of the decimal as a fraction in lowest terms. Throws support::Error
// (BadRequest) when |exponent| exceeds kMaxRationalExponent.
mpq_class decimalToRational(const JsonNumber& value);

// The double nearest to the fraction, ties to even, subnormals included; magnitudes from 2^1024
// on become an infinity of the fraction's sign, and the fraction 0 becomes +0.0.
// Requires: the fraction is canonical (positive denominator).
double rationalToDouble(const mpq_class& value);

// The digits of the shortest decimal strictly inside the rounding interval of a double (the
// open interval between the midpoints to its neighbours; the lower half is half as wide when
// the double is a power of two above the smallest normal): produced one at a time until the
// digits so far, as they stand or with the last digit raised, lie inside; when both do, the one
// nearer to the double, the raised one on a tie. The ends never qualify, so the double nearest
// 10^23 gives 9999999999999999 and exponent 7, not 1 and 23.
struct ShortestDigits {
  std::string digits;         // no leading or trailing zeros
  std::int64_t exponent = 0;  // value = digits * 10^exponent
  friend bool operator==(const ShortestDigits&, const ShortestDigits&) = default;
};
// Requires: value is finite and greater than zero.
ShortestDigits shortestDigits(double value);

}  // namespace lumra::support
