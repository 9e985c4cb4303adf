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

ShortestDigits shortestDigits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t f = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const std::int64_t e = (biased == 0 ? 1 : biased) - 1075;
  // value = r / s; the interval's ends lie at (r - mMinus) / s and (r + mPlus) / s.
  const bool narrowBelow = fraction == 0 && biased > 1;
  mpz_class fz;
  mpz_import(fz.get_mpz_t(), 1, 1, sizeof f, 0, 0, &f);
  mpz_class r;
  mpz_class s;
  mpz_class mPlus;
  mpz_class mMinus;
  if (e >= 0) {
    const mpz_class be = shifted(mpz_class(1), e);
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
    s = shifted(mpz_class(1), 1 - e);
    mPlus = 1;
    mMinus = 1;
  } else {
    r = fz * 4;
    s = shifted(mpz_class(1), 2 - e);
    mPlus = 2;
    mMinus = 1;
  }
  std::int64_t k = estimateDecimalExponent(value);
  if (k >= 0) {
    s *= powerOfTen(k);
  } else {
    const mpz_class scale = powerOfTen(-k);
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
  mpz_class digit;
  for (;;) {
    r *= 10;
    mPlus *= 10;
    mMinus *= 10;
    mpz_fdiv_qr(digit.get_mpz_t(), r.get_mpz_t(), r.get_mpz_t(), s.get_mpz_t());
    const auto d = static_cast<char>('0' + digit.get_ui());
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

}  // namespace lumra::support
