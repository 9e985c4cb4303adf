#include "Support/Json/ExactNumber.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace lumra::support {

namespace {

mpz_class powerOfTen(std::int64_t exponent) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(exponent));
  return p;
}

std::size_t bitLength(const mpz_class& v) { return mpz_sizeinbase(v.get_mpz_t(), 2); }

mpz_class shifted(const mpz_class& v, std::int64_t bits) {
  mpz_class out;
  if (bits >= 0) {
    mpz_mul_2exp(out.get_mpz_t(), v.get_mpz_t(), static_cast<mp_bitcnt_t>(bits));
  } else {
    mpz_fdiv_q_2exp(out.get_mpz_t(), v.get_mpz_t(), static_cast<mp_bitcnt_t>(-bits));
  }
  return out;
}

// The smallest power of ten (as 10^k) that is above value, estimated; callers correct it.
std::int64_t estimateDecimalExponent(double value) {
  return static_cast<std::int64_t>(std::ceil(std::log10(value) - 1e-10));
}

}  // namespace

mpq_class decimalToRational(const JsonNumber& value) {
  if (value.isZero()) return mpq_class(0);
  const std::int64_t e = value.exponent();
  if (e > kMaxRationalExponent || e < -kMaxRationalExponent) {
    throw Error(ErrorKind::BadRequest,
                "number exponent out of range for exact arithmetic: " + value.toText());
  }
  mpz_class coefficient(std::string(value.coefficient()), 10);
  if (value.negative()) coefficient = -coefficient;
  mpq_class out;
  if (e >= 0) {
    out = mpq_class(coefficient * powerOfTen(e));
  } else {
    out = mpq_class(coefficient, powerOfTen(-e));
    out.canonicalize();
  }
  return out;
}

double rationalToDouble(const mpq_class& value) {
  const int sign = sgn(value);
  if (sign == 0) return 0.0;
  const double signedOne = sign < 0 ? -1.0 : 1.0;
  const mpz_class n = abs(value.get_num());
  const mpz_class& d = value.get_den();
  // The binary exponent E with 2^E <= n/d < 2^(E+1).
  std::int64_t e =
      static_cast<std::int64_t>(bitLength(n)) - static_cast<std::int64_t>(bitLength(d));
  const bool atLeast = e >= 0 ? n >= shifted(d, e) : shifted(n, -e) >= d;
  if (!atLeast) --e;
  if (e >= 1024) return signedOne * std::numeric_limits<double>::infinity();
  if (e < -1076) return signedOne * 0.0;  // below half the smallest subnormal
  // Weight of the last mantissa bit: 53 significant bits for normals, fixed for subnormals.
  const std::int64_t lsb = std::max<std::int64_t>(e - 52, -1074);
  mpz_class q;
  mpz_class r;
  mpz_class divisor;
  if (lsb >= 0) {
    divisor = shifted(d, lsb);
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), divisor.get_mpz_t());
  } else {
    divisor = d;
    const mpz_class scaled = shifted(n, -lsb);
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), scaled.get_mpz_t(), divisor.get_mpz_t());
  }
  const int half = cmp(mpz_class(r * 2), divisor);
  if (half > 0 || (half == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
  // q has at most 54 bits, so it converts exactly; ldexp overflows to infinity where it must.
  return signedOne * std::ldexp(q.get_d(), static_cast<int>(lsb));
}

namespace {

using Native = unsigned __int128;

// The exponents inside which every quantity of the digit generation stays below 2^122 and so
// fits a Native: the scaled fractions below 2^115, and at most 110 times that while the estimate
// is corrected and digits are produced (the remainder times ten plus the upper margin).
constexpr std::int64_t kNativeMinBinaryExponent = -110;
constexpr std::int64_t kNativeMaxBinaryExponent = 56;
constexpr std::int64_t kNativeMinDecimalExponent = -18;
constexpr std::int64_t kNativeMaxDecimalExponent = 33;

Native nativePowerOfTen(std::int64_t exponent) {
  Native p = 1;
  for (std::int64_t i = 0; i < exponent; ++i) p *= 10;
  return p;
}

mpz_class scaleOf(const mpz_class&, std::int64_t exponent) { return powerOfTen(exponent); }
Native scaleOf(const Native&, std::int64_t exponent) { return nativePowerOfTen(exponent); }

// Replaces r by r mod s and gives the quotient, a single digit.
unsigned nextDigit(mpz_class& r, const mpz_class& s) {
  mpz_class digit;
  mpz_fdiv_qr(digit.get_mpz_t(), r.get_mpz_t(), r.get_mpz_t(), s.get_mpz_t());
  return static_cast<unsigned>(digit.get_ui());
}
unsigned nextDigit(Native& r, const Native& s) {
  const auto digit = static_cast<unsigned>(r / s);
  r %= s;
  return digit;
}

// The digit generation of shortestDigits in exact integers of type Int: GMP's for any double,
// or Native where the exponents keep every quantity inside it. Both compute the same integers.
template <class Int>
ShortestDigits shortestDigitsIn(std::uint64_t f, std::int64_t e, bool narrowBelow, std::int64_t k) {
  // value = r / s; the interval's ends lie at (r - mMinus) / s and (r + mPlus) / s.
  const Int fz(f);
  Int r;
  Int s;
  Int mPlus;
  Int mMinus;
  if (e >= 0) {
    const Int be = Int(1) << static_cast<unsigned>(e);
    if (!narrowBelow) {
      r = fz * be * 2;
      s = 2;
      mPlus = be;
      mMinus = be;
    } else {
      r = fz * be * 4;
      s = 4;
      mPlus = be * 2;
      mMinus = be;
    }
  } else if (!narrowBelow) {
    r = fz * 2;
    s = Int(1) << static_cast<unsigned>(1 - e);
    mPlus = 1;
    mMinus = 1;
  } else {
    r = fz * 4;
    s = Int(1) << static_cast<unsigned>(2 - e);
    mPlus = 2;
    mMinus = 1;
  }
  if (k >= 0) {
    s *= scaleOf(s, k);
  } else {
    const Int scale = scaleOf(s, -k);
    r *= scale;
    mPlus *= scale;
    mMinus *= scale;
  }
  // Fix the estimate: the first digit is the first one of (r + mPlus) / s below 10^k exclusive
  // of the upper end.
  while (r + mPlus > s) {
    s *= 10;
    ++k;
  }
  while ((r + mPlus) * 10 <= s) {
    r *= 10;
    mPlus *= 10;
    mMinus *= 10;
    --k;
  }
  ShortestDigits out;
  for (;;) {
    r *= 10;
    mPlus *= 10;
    mMinus *= 10;
    const auto d = static_cast<char>('0' + nextDigit(r, s));
    const bool low = r < mMinus;
    const bool high = r + mPlus > s;
    if (!low && !high) {
      out.digits += d;
      continue;
    }
    if (low && !high) {
      out.digits += d;
    } else if (!low && high) {
      out.digits += static_cast<char>(d + 1);
    } else {
      out.digits += (r * 2 < s) ? d : static_cast<char>(d + 1);
    }
    break;
  }
  // A raised last digit never reaches 10: the digits so far plus one stay inside the interval,
  // which lies below 10^k.
  out.exponent = k - static_cast<std::int64_t>(out.digits.size());
  while (out.digits.size() > 1 && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  return out;
}

}  // namespace

ShortestDigits shortestDigits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t f = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const std::int64_t e = (biased == 0 ? 1 : biased) - 1075;
  const bool narrowBelow = fraction == 0 && biased > 1;
  const std::int64_t k = estimateDecimalExponent(value);
  // Almost every double a result holds lies in this range (about 4e-18 to 6e32), where machine
  // integers do the work GMP would do at many times the cost.
  if (e >= kNativeMinBinaryExponent && e <= kNativeMaxBinaryExponent &&
      k >= kNativeMinDecimalExponent && k <= kNativeMaxDecimalExponent) {
    return shortestDigitsIn<Native>(f, e, narrowBelow, k);
  }
  return shortestDigitsIn<mpz_class>(f, e, narrowBelow, k);
}

}  // namespace lumra::support
