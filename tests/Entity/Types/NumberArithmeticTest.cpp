/*
 * Checks arithmetic on a number that wraps a double, above all where doubles behave unlike
 * integers: signed zero, NaN, infinities, subnormals and values beyond 64 bits. Conversions to an
 * exact decimal and back must lose nothing for finite values, and conversions that have no result
 * give an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Entity/Types/NumberArithmetic.hpp"

namespace lumra::entity {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberArithmeticTest, SignAbsoluteValueAndReciprocal) {
  EXPECT_EQ(absNumberV({-2.5}).value, 2.5);
  // The sign bit is tested because -0.0 == 0.0 holds, so an equality check could not tell the two
  // zeros apart.
  EXPECT_FALSE(std::signbit(absNumberV({-0.0}).value));
  // NaN is unequal even to itself, so it needs isnan.
  EXPECT_TRUE(std::isnan(absNumberV({kNaN}).value));
  EXPECT_EQ(signumNumberV({-7}).value, -1.0);
  EXPECT_EQ(signumNumberV({1e-300}).value, 1.0);
  EXPECT_TRUE(std::signbit(signumNumberV({-0.0}).value));
  EXPECT_TRUE(std::isnan(signumNumberV({kNaN}).value));
  EXPECT_EQ(recipNumberV({4}).value, 0.25);
  EXPECT_EQ(recipNumberV({-0.0}).value, -kInf);
}

TEST(NumberArithmeticTest, FromIntegersAndFractions) {
  EXPECT_EQ(numberVFromInteger(-3).value, -3.0);
  // 2^63 - 1 has no double of its own and rounds up to 2^63.
  EXPECT_EQ(numberVFromInteger(std::numeric_limits<std::int64_t>::max()).value,
            9223372036854775808.0);
  EXPECT_EQ(numberVFromRational(1, 3).value, 1.0 / 3.0);
  EXPECT_EQ(numberVFromRational(-7, 2).value, -3.5);
  EXPECT_EQ(numberVFromRational(*support::JsonNumber::fromText("0.1")).value, 0.1);
  // 1e400 is finite as a decimal but beyond the largest double, about 1.8e308, so it becomes
  // infinity.
  EXPECT_EQ(numberVFromRational(*support::JsonNumber::fromText("1e400")).value, kInf);
}

TEST(NumberArithmeticTest, ExactFractionOfADouble) {
  struct Case {
    double value;
    std::string_view exact;
  };
  // The row for 0.1 spells out the binary value the double really holds, not the shortest decimal
  // that reads back as it. Negative zero loses its sign, as an exact fraction has none.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1000000000000000055511151231257827021181583404541015625"},
  };
  for (const Case& c : cases) {
    const auto exact = numberVToRational({c.value});
    ASSERT_TRUE(exact.has_value()) << c.value;
    EXPECT_EQ(*exact, *support::JsonNumber::fromText(c.exact)) << c.value;
  }
  // The smallest subnormal is exact too, and reads back as itself.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(numberVToRational({tiny})->toDouble(), tiny);
  EXPECT_EQ(numberVToRational({std::numeric_limits<double>::max()})->toDouble(),
            std::numeric_limits<double>::max());
  EXPECT_FALSE(numberVToRational({kNaN}).has_value());
  EXPECT_FALSE(numberVToRational({-kInf}).has_value());
}

TEST(NumberArithmeticTest, TruncationAndRounding) {
  struct Case {
    double value;
    std::optional<std::int64_t> truncated;
    std::optional<std::int64_t> rounded;
  };
  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while truncation drops the
  // fraction towards zero. 9.3e18 lies above the int64 maximum of about 9.22e18 and gives nothing,
  // but -2^63 fits exactly.
  const Case cases[] = {
      {2.5, 2, 2},
      {3.5, 3, 4},
      {-2.5, -2, -2},
      {-2.7, -2, -3},
      {0.49, 0, 0},
      {kNaN, {}, {}},
      {kInf, {}, {}},
      {9.3e18, {}, {}},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateNumberV({c.value}), c.truncated) << c.value;
    EXPECT_EQ(roundNumberV({c.value}), c.rounded) << c.value;
  }
}

}  // namespace
}  // namespace lumra::entity
