#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "Stats/NumberBuckets.hpp"
#include "Stats/StatsTestUtil.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::stats {
namespace {

using test::dec;

TEST(NumberBucketsTest, PowersMultiplyInTheirFixedOrder) {
  EXPECT_EQ(powerDouble(10, 22), 1e22);
  EXPECT_EQ(powerDouble(10, 23), 1e23);
  EXPECT_EQ(powerDouble(10, 0), 1.0);
  // One unit in the last place above the double nearest 10^33: the order of the squarings decides.
  EXPECT_EQ(Decimal::fromDouble(powerDouble(10, 33)).toText(), "1.0000000000000001e33");
  EXPECT_THROW(powerDouble(10, -1), StatsError);
  EXPECT_EQ(powerDecimal(dec("10"), 3), dec("1000"));
  EXPECT_EQ(powerDecimal(dec("2.5"), 2), dec("6.25"));
  EXPECT_EQ(decimalBucketWidth(-2), dec("0.01"));
  EXPECT_EQ(decimalBucketWidth(0), dec("1"));
}

TEST(NumberBucketsTest, ScalingAndIndexes) {
  EXPECT_EQ(scaleByPowerOfTen(2, 1234.0), 12.34);
  EXPECT_EQ(scaleByPowerOfTen(-3, 5.0), 5000.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(scaleByPowerOfTen(0, -0.0)),
            std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_THROW(scaleByPowerOfTen(std::numeric_limits<std::int64_t>::min(), 1.0), StatsError);
  struct Case {
    std::int64_t e;
    double x;
    std::int64_t index;
  };
  // The index is exact for the value's shortest decimal: 0.29 lies in [0.29, 0.3) though
  // 0.29 * 100 is 28.999999999999996, and 3e70 in [3e70, 4e70) though the power by squaring
  // puts 3e70 / 10^70 below 3.
  const Case cases[] = {{1, 25.0, 2},   {1, 20.0, 2},    {1, 19.999, 1},    {1, -0.5, -1},
                        {0, -3.0, -3},  {-2, 0.29, 29},  {2, 300.0, 3},     {70, 3e70, 3},
                        {70, 1e70, 1},  {64, 1e64, 1},   {400, -1e308, -1}, {309, 1e-300, 0},
                        {-1, -0.1, -1}, {0, -1e-320, -1}};
  for (const Case& c : cases) EXPECT_EQ(bucketIndex(c.e, c.x), c.index) << c.e << " " << c.x;
}

TEST(NumberBucketsTest, IndexesOutOfRangeAreCheckedNotConverted) {
  EXPECT_FALSE(checkedBucketIndex(-300, 1e10));
  EXPECT_FALSE(checkedBucketIndex(0, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(checkedBucketIndex(0, INFINITY));
  EXPECT_EQ(bucketIndex(0, -1e300), -static_cast<std::int64_t>(kMaxBucketIndexMagnitude));
  EXPECT_EQ(checkedNearest(28.999999999999996), 29);
  EXPECT_EQ(checkedNearest(2.5), 2);
  EXPECT_EQ(clampedCeiling(-0.9999999999999998, -10, 10), 0);
  EXPECT_EQ(clampedCeiling(INFINITY, -10, 10), 10);
}

TEST(NumberBucketsTest, InlineIndexAgreesWithTheCheckedOne) {
  // Values at and beside bucket bounds, and fractions from a few bits to a double's full width,
  // at exponents inside and beside the powers a double holds exactly.
  std::vector<double> values{0.29, 0.3, -0.1, 1234.5, 1e-5, 5e-324, 123456789.125, 4.5e15};
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const double unit = static_cast<double>(state >> 11) * 0x1p-53;
    values.push_back((unit - 0.5) * std::pow(10.0, static_cast<double>(i % 40 - 20)));
    values.push_back(std::round(unit * 1000.0) / 100.0);
  }
  for (const std::int64_t e : {-23, -22, -15, -3, -2, -1, 0, 1, 2, 3, 7, 22, 23}) {
    for (const double x : values) {
      for (const double v : {x, std::nextafter(x, INFINITY), std::nextafter(x, -INFINITY)}) {
        std::int64_t index = -7;
        const bool found = bucketIndexInto(e, v, index);
        EXPECT_EQ(found ? std::optional(index) : std::nullopt, checkedBucketIndex(e, v))
            << e << " " << v;
      }
    }
  }
}

TEST(NumberBucketsTest, BoundsOfTheBucketHoldingAValue) {
  using Bounds = std::pair<double, double>;
  EXPECT_EQ(numericBucketBounds(ExactCounter{}, 7.25), Bounds(7.25, 7.25));
  const auto at = [](std::int64_t e) { return BucketCounter{0, e, 0, {}}; };
  EXPECT_EQ(numericBucketBounds(at(1), 25.0), Bounds(20.0, 30.0));
  EXPECT_EQ(numericBucketBounds(at(-1), 0.37), Bounds(3 / 10.0, 4 / 10.0));
  EXPECT_EQ(numericBucketBounds(at(0), -2.5), Bounds(-3.0, -2.0));
  EXPECT_EQ(numericBucketBounds(at(2), 300.0), Bounds(300.0, 400.0));
  // Through 10^22 the power is an exact double and the bound one division or product.
  EXPECT_EQ(numericBucketBounds(at(-19), 3e-19), Bounds(3e-19, 4e-19));
  EXPECT_EQ(numericBucketBounds(at(-20), 3e-20), Bounds(3e-20, 4e-20));
  EXPECT_EQ(numericBucketBounds(at(-22), 1.1e-21), Bounds(1.1e-21, 1.2e-21));
  EXPECT_EQ(numericBucketBounds(at(22), -3e22), Bounds(-3e22, -2e22));
  // Far out the bounds are the doubles nearest the bucket's decimal bounds, held to the finite.
  EXPECT_EQ(numericBucketBounds(at(70), 3e70), Bounds(3e70, 4e70));
  EXPECT_EQ(numericBucketBounds(at(63), 1e64), Bounds(1e64, 1.1e64));
  EXPECT_EQ(numericBucketBounds(at(308), -1e308), Bounds(-1e308, 0.0));
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(numericBucketBounds(at(308), largest), Bounds(1e308, largest));
  EXPECT_EQ(numericBucketBounds(at(400), -largest), Bounds(-largest, 0.0));
  // Off the grid a value is a bucket of its own, not the edge index's bucket that none holds.
  EXPECT_EQ(numericBucketBounds(at(-1), INFINITY), Bounds(INFINITY, INFINITY));
  EXPECT_EQ(numericBucketBounds(at(-1), -INFINITY), Bounds(-INFINITY, -INFINITY));
  EXPECT_EQ(numericBucketBounds(at(-300), 1e10), Bounds(1e10, 1e10));
  const auto nan = numericBucketBounds(at(1), std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan.first) && std::isnan(nan.second));
}

}  // namespace
}  // namespace lumra::stats
