/*
 * Tests how doubles turn into shortest decimal digits and how exact fractions and decimals turn
 * back into doubles. Tables of known values pin single results, while expectShortestNearestInside
 * rebuilds a double's rounding interval in GMP fractions, which never round, and judges the digits
 * against it. Random bit patterns, values of everyday shape and chosen edges all go through that
 * check. The random engines have fixed seeds, so a value that fails turns up again in the next
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Support/Json/ExactNumber.hpp"

namespace lumra::support {
namespace {

// The parse result is dereferenced unchecked, so text must be a valid JSON number.
JsonNumber num(const char* text) { return *JsonNumber::fromText(text); }

// Writes the digits as an integer times a power of ten, without a decimal point: 2.5 has the
// digits 25 and the exponent -1, which gives "25e-1".
std::string shortestText(double value) {
  const ShortestDigits s = shortestDigits(value);
  return s.digits + "e" + std::to_string(s.exponent);
}

TEST(ShortestDigitsTest, ExclusiveEndsAndNearestCandidate) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1e23, "9999999999999999e7"},  // 10^23 is the upper end of the interval, so excluded
      {0.1, "1e-1"},
      {0.3, "3e-1"},
      {1.0, "1e0"},
      {2.5, "25e-1"},
      {10.0, "1e1"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "17976931348623157e292"},
      {0.12345678901234568, "12345678901234568e-17"},
      {1e22, "1e22"},
      {2.2250738585072014e-308, "22250738585072014e-324"},
      {9007199254740992.0, "9007199254740992e0"},  // 2^53: the narrower lower half
      {1.0000000000000001e33, "10000000000000001e17"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortestText(c.value), c.text) << c.value;
}

TEST(ShortestDigitsTest, ReadsBackAsTheSameDoubleForRandomBitPatterns) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    do {
      // Clearing the top bit drops the sign, so v is never negative and fromParts below can take
      // false for it. NaN has to be drawn again because it would not compare equal even to itself.
      const std::uint64_t bits = rng() & 0x7fffffffffffffffULL;
      v = std::bit_cast<double>(bits);
    } while (!std::isfinite(v) || v == 0.0);
    const ShortestDigits s = shortestDigits(v);
    // Seventeen significant digits are enough to tell any two doubles apart.
    ASSERT_LE(s.digits.size(), 17u);
    ASSERT_EQ(JsonNumber::fromParts(false, s.digits, s.exponent).toDouble(), v) << v;
  }
}

// What the digits must be, checked in exact fractions for any way of producing them: strictly
// inside the double's rounding interval, no decimal of fewer digits inside it, and the other
// candidate of that length around the double outside it or farther (the raised one on a tie).
void expectShortestNearestInside(double v) {
  const ShortestDigits s = shortestDigits(v);
  // GMP raises only to unsigned powers, so a negative exponent becomes a fraction: -2 gives 1/100.
  auto power = [](std::int64_t exponent) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10,
                  static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
    return exponent < 0 ? mpq_class(1, p) : mpq_class(p);
  };
  const mpq_class value(v);
  const double below = std::nextafter(v, 0.0);
  const double above = std::nextafter(v, std::numeric_limits<double>::infinity());
  // The two half-gaps are worked out separately because they differ at a power of two, where the
  // doubles below lie twice as close as those above.
  const mpq_class low = (value + mpq_class(below)) / 2;
  // The largest double has infinity above it, which no fraction can hold, so the gap below is
  // mirrored upwards.
  const mpq_class high = std::isinf(above) ? mpq_class(value + (value - mpq_class(below)) / 2)
                                           : mpq_class((value + mpq_class(above)) / 2);
  auto inside = [&](const mpq_class& x) { return low < x && x < high; };
  const mpq_class unit = power(s.exponent);
  const mpq_class digits(mpz_class(s.digits, 10));
  const mpq_class chosen = digits * unit;
  ASSERT_TRUE(inside(chosen)) << v;
  // Any decimal with fewer digits is a multiple of ten units. The interval surrounds v, so if it
  // held such a multiple it would hold one of the two next to v, and testing those two is enough.
  // For 2.5 the unit is 1/10, and 2 and 3 are tested.
  const mpq_class coarse = unit * 10;
  mpz_class floor;
  mpz_fdiv_q(floor.get_mpz_t(), mpq_class(value / coarse).get_num_mpz_t(),
             mpq_class(value / coarse).get_den_mpz_t());
  ASSERT_FALSE(inside(mpq_class(floor) * coarse)) << v << " has a shorter form";
  ASSERT_FALSE(inside(mpq_class(floor + 1) * coarse)) << v << " has a shorter form";
  if (chosen == value) return;
  const mpq_class other = chosen > value ? mpq_class(chosen - unit) : mpq_class(chosen + unit);
  if (!inside(other)) return;
  const mpq_class mine = abs(chosen - value);
  const mpq_class theirs = abs(other - value);
  // 1125899906842624.25 shows the tie: the candidates ending in .2 and .3 are both inside and
  // equally far away, so .3 must be chosen.
  ASSERT_TRUE(mine < theirs || (mine == theirs && chosen > value)) << v << " is not the nearest";
}

TEST(ShortestDigitsTest, AreTheShortestNearestDigitsInsideTheInterval) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  for (int i = 0; i < 3000; ++i) {
    double v;
    do {
      v = std::bit_cast<double>(rng() & 0x7fffffffffffffffULL);
    } while (!std::isfinite(v) || v == 0.0);
    // A failed ASSERT in the helper leaves the helper alone, so the loop goes on to the next
    // value.
    expectShortestNearestInside(v);
    // Values as results hold them: cents, quarters, integers, and long fractions.
    const double x = std::fabs(wide(rng));
    for (const double typical : {std::round(x * 100) / 100, std::round(x) / 4, std::round(x), x,
                                 x * 1e-12, x * 1e20, 1125899906842624.0 + std::round(x) + 0.25}) {
      // An x below 0.5 rounds to zero, where the lower bound would be zero itself and the strict
      // comparison could not hold.
      if (typical != 0.0) expectShortestNearestInside(typical);
    }
  }
  for (const double edge :
       {1e23, 9007199254740992.0, 1125899906842624.25, 1e-17, 1e33, std::ldexp(1.0, -110),
        std::ldexp(1.0, 56), 5e-324, std::numeric_limits<double>::max()}) {
    expectShortestNearestInside(edge);
  }
}

TEST(ShortestDigitsTest, JsonNumberUsesTheseDigits) {
  // The 16 digits 9999999999999999e7 get a point after the first one, which raises the exponent by
  // 15 to 22.
  EXPECT_EQ(JsonNumber::fromDouble(1e23).toText(), "9.999999999999999e22");
  EXPECT_EQ(JsonNumber::fromDouble(-0.0).toText(), "0");
}

TEST(RationalToDoubleTest, RoundsOnceToNearestTiesToEven) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    mpq_class value;
    double expected;
  };
  // This is 2^-1075, half the smallest double. It is built as a fraction because no double can
  // hold it.
  const mpq_class halfTiny = mpq_class(1) / (mpq_class(mpz_class(1) << 1075));
  // Quotients such as 2.0 / 3.0 have exact operands, so the expected values are rounded once as
  // well. In the last case 2^53 + 3 lies midway between 2^53 + 2 and 2^53 + 4 and goes up, since
  // that neighbour is the even one.
  const Case cases[] = {
      {mpq_class(3, 20), 0.15},
      {mpq_class(2, 3), 2.0 / 3.0},
      {mpq_class(-11, 12), -11.0 / 12.0},
      {mpq_class(1, 3), 1.0 / 3.0},
      {halfTiny, 0.0},                              // a tie rounds to the even zero
      {halfTiny * 3, 2 * tiny},                     // 1.5 tiny is a tie to the even 2 tiny
      {halfTiny * mpq_class(101, 100), tiny},       // just above the tie
      {mpq_class(mpz_class(1) << 1024), INFINITY},  // 2^1024 overflows
      {-mpq_class(mpz_class(1) << 1100), -INFINITY},
      {mpq_class(0), 0.0},
      // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2; ties go to the even 2^53.
      {mpq_class((mpz_class(1) << 53) + 1), 9007199254740992.0},
      {mpq_class((mpz_class(1) << 53) + 3), 9007199254740996.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rationalToDouble(c.value), c.expected) << c.value.get_str();
  }
}

TEST(RationalToDoubleTest, DecimalsConvertExactly) {
  EXPECT_EQ(decimalToRational(num("2.5")), mpq_class(5, 2));
  EXPECT_EQ(decimalToRational(num("-1.2e3")), mpq_class(-1200));
  // The fraction holds 10^400 exactly; it becomes infinity only in the step to a double.
  EXPECT_EQ(rationalToDouble(decimalToRational(num("1e400"))), INFINITY);
  EXPECT_EQ(rationalToDouble(decimalToRational(num("0.1"))), 0.1);
  EXPECT_EQ(rationalToDouble(decimalToRational(num("0.12345678901234567891"))),
            0.12345678901234568);
  // Held exactly, this value would be an integer of a billion digits, so the conversion throws.
  EXPECT_THROW(decimalToRational(num("1e999999999")), Error);
}

}  // namespace
}  // namespace lumra::support
