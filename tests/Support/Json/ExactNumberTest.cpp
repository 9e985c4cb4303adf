#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Support/Json/ExactNumber.hpp"

namespace lumra::support {
namespace {

JsonNumber num(const char* text) { return *JsonNumber::fromText(text); }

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
      const std::uint64_t bits = rng() & 0x7fffffffffffffffULL;
      v = std::bit_cast<double>(bits);
    } while (!std::isfinite(v) || v == 0.0);
    const ShortestDigits s = shortestDigits(v);
    ASSERT_LE(s.digits.size(), 17u);
    ASSERT_EQ(JsonNumber::fromParts(false, s.digits, s.exponent).toDouble(), v) << v;
  }
}

TEST(ShortestDigitsTest, JsonNumberUsesTheseDigits) {
  EXPECT_EQ(JsonNumber::fromDouble(1e23).toText(), "9.999999999999999e22");
  EXPECT_EQ(JsonNumber::fromDouble(-0.0).toText(), "0");
}

TEST(RationalToDoubleTest, RoundsOnceToNearestTiesToEven) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    mpq_class value;
    double expected;
  };
  const mpq_class halfTiny = mpq_class(1) / (mpq_class(mpz_class(1) << 1075));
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
  EXPECT_EQ(rationalToDouble(decimalToRational(num("1e400"))), INFINITY);
  EXPECT_EQ(rationalToDouble(decimalToRational(num("0.1"))), 0.1);
  EXPECT_EQ(rationalToDouble(decimalToRational(num("0.12345678901234567891"))),
            0.12345678901234568);
  EXPECT_THROW(decimalToRational(num("1e999999999")), Error);
}

}  // namespace
}  // namespace lumra::support
