/*
 * Pins down how rows are grouped into bars and what a bar remembers of its cells. The first three
 * tests cover the keys of a BucketMap, whose equality and hashes have to agree for two rows to
 * meet in one bucket. The last two feed cells through accumulateCell into accumulators made for a
 * column kind, and join two buckets with mergeBucketEntry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "ChartData/ChartAccumulator.hpp"
#include "ChartData/ChartDataTestUtil.hpp"
#include "ChartData/ChartDataTypes.hpp"

namespace lumra::chartdata {
namespace {

using test::at;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ChartDataKeysTest, EqualityIsIeeeWhileTheBucketMapJoinsNaNBounds) {
  EXPECT_EQ(ChartDataKey(ChartDataKeyN{0.0, 1}), ChartDataKey(ChartDataKeyN{-0.0, 1}));
  EXPECT_NE(ChartDataKey(ChartDataKeyN{kNaN, kNaN}), ChartDataKey(ChartDataKeyN{kNaN, kNaN}));
  EXPECT_NE(BucketKey({ChartDataKeyNull{}, std::nullopt}),
            BucketKey({ChartDataKeyNull{}, ChartDataKeyNull{}}));

  BucketMap map;
  // Negating flips the sign of the NaN, so the two differ in their bits, yet the map has to join
  // them. The == above could not, as NaN never equals NaN.
  const double otherNaN = -std::numeric_limits<double>::quiet_NaN();
  map[BucketKey{ChartDataKeyN{kNaN, kNaN}, std::nullopt}].rowCount += 1;
  map[BucketKey{ChartDataKeyN{otherNaN, otherNaN}, std::nullopt}].rowCount += 1;
  map[BucketKey{ChartDataKeyN{-0.0, 1}, std::nullopt}].rowCount += 1;
  map[BucketKey{ChartDataKeyN{0.0, 1}, std::nullopt}].rowCount += 1;
  ASSERT_EQ(map.size(), 2u);
  for (const auto& [key, entry] : map) EXPECT_EQ(entry.rowCount, 2);
}

TEST(ChartDataKeysTest, OrderByLowerBoundWithNullLastAndKindsNotMixed) {
  // 1 to 5 and 1 to 2 come out level, each at or before the other, because the upper bound takes
  // no part in the order.
  const ChartDataKey a = ChartDataKeyN{1, 5};
  const ChartDataKey b = ChartDataKeyN{1, 2};
  EXPECT_TRUE(keyLessOrEqual(a, b));
  EXPECT_TRUE(keyLessOrEqual(b, a));
  // A NaN bound is neither before nor after a number, so a false result does not make the swapped
  // call true.
  EXPECT_FALSE(keyLessOrEqual(ChartDataKeyN{kNaN, 0}, a));
  EXPECT_FALSE(keyLessOrEqual(a, ChartDataKeyN{kNaN, 0}));
  EXPECT_TRUE(keyLessOrEqual(ChartDataKeyT{"ab"}, ChartDataKeyT{"b"}));
  EXPECT_TRUE(keyLessOrEqual(ChartDataKeyT{"a"}, ChartDataKeyT{"ab"}));
  EXPECT_TRUE(keyLessOrEqual(ChartDataKeyD{at("2016-01-01T00:00:00Z"), {}},
                             ChartDataKeyD{at("2016-01-01T00:00:01Z"), {}}));
  EXPECT_TRUE(keyLessOrEqual(ChartDataKeyT{"z"}, ChartDataKeyNull{}));
  EXPECT_FALSE(keyLessOrEqual(ChartDataKeyNull{}, ChartDataKeyT{"z"}));
  try {
    keyLessOrEqual(ChartDataKeyT{"a"}, a);
    ADD_FAILURE() << "mixed kinds were ordered";
  } catch (const ChartDataError& e) {
    EXPECT_STREQ(e.what(), "ChartData key type mismatch");
  }

  const BucketKey none{std::nullopt, std::nullopt};
  const BucketKey first{a, std::nullopt};
  const BucketKey firstWithSecond{a, ChartDataKeyNull{}};
  // A missing part comes before a present one, null included, although null is last among the keys
  // themselves.
  EXPECT_TRUE(bucketKeyLessOrEqual(none, first));
  EXPECT_FALSE(bucketKeyLessOrEqual(first, none));
  EXPECT_TRUE(bucketKeyLessOrEqual(first, firstWithSecond));
  EXPECT_FALSE(bucketKeyLessOrEqual(firstWithSecond, first));
}

TEST(ChartDataKeysTest, HashesFollowTheSaltedCombination) {
  constexpr std::uint64_t p = 16777619u;
  constexpr std::uint64_t mark = 0x5555555555555555ull;
  const std::uint64_t s = kDefaultHashSalt;
  EXPECT_EQ(hashChartDataKey(s, ChartDataKeyNull{}), s * p);
  EXPECT_EQ(hashBucketKey(s, BucketKey{}), s * p * p);
  // A missing part or a null key costs one multiplication by p. A present part also mixes in the
  // mark first: s * p ^ mark for being there, times p for the null key, times p for the missing
  // second part.
  EXPECT_EQ(hashBucketKey(s, BucketKey{ChartDataKeyNull{}, std::nullopt}),
            (((s * p) ^ mark) * p) * p);
  // The two zeros compare equal, so they must hash alike or the map could keep them in separate
  // buckets.
  EXPECT_EQ(hashChartDataKey(s, ChartDataKeyN{-0.0, 1}),
            hashChartDataKey(s, ChartDataKeyN{0.0, 1}));
  // Each bound goes in as a multiplication and an XOR with its 64 bits: 0 for 0.0, then
  // 0x3FF0000000000000 for 1.0.
  EXPECT_EQ(hashChartDataKey(s, ChartDataKeyN{0.0, 1.0}),
            ((s * p) ^ 0) * p ^ 0x3FF0000000000000ull);
  // FNV-1 over UTF-16 code units, low byte first: "a" is 0x61 0x00.
  const std::uint32_t s32 = static_cast<std::uint32_t>(s);
  // The XOR with the high byte 0x00 changes nothing and is left out, so only its multiplication
  // shows.
  const std::uint32_t a = ((s32 * 16777619u) ^ 0x61u) * 16777619u;
  EXPECT_EQ(hashChartDataKey(s, ChartDataKeyT{"a"}),
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a))));
  // Only the low half of the salt reaches a text hash; both salts end in 00000001.
  EXPECT_EQ(hashChartDataKey(0x1234567800000001ull, ChartDataKeyT{"é"}),
            hashChartDataKey(0xFFFFFFFF00000001ull, ChartDataKeyT{"é"}));
  EXPECT_NE(hashChartDataKey(s, ChartDataKeyT{"😀"}),
            hashChartDataKey(s, ChartDataKeyT{"\xEF\xBF\xBD"}));
}

TEST(ChartDataKeysTest, AccumulatorsKeepRawFiguresPerColumnKind) {
  ChartDataAccumulator n = initialAccumulator({"n", entity::ColumnKind::NumberT});
  // The null is skipped, which leaves three values: the sum is 6 and the squares 9 + 1 + 4 = 14.
  for (const auto& cell : {test::num(3), test::null(), test::num(1), test::num(2)})
    accumulateCell(cell, n);
  const ChartDataAccN& numbers = std::get<ChartDataAccN>(n);
  EXPECT_EQ(numbers.values.count(), 3);
  EXPECT_EQ(numbers.values.sum(), 6);
  EXPECT_EQ(numbers.values.sumOfSquares(), 14);
  EXPECT_EQ(numbers.min, 1);
  EXPECT_EQ(numbers.max, 3);

  ChartDataAccumulator d = initialAccumulator({"d", entity::ColumnKind::DateT});
  accumulateCell(test::date("2016-03-01T10:00:00Z"), d);
  accumulateCell(test::date("2016-03-01T09:00:00Z"), d);
  EXPECT_EQ(d, ChartDataAccumulator(
                   ChartDataAccD{at("2016-03-01T09:00:00Z"), at("2016-03-01T10:00:00Z"), 2}));

  ChartDataAccumulator t = initialAccumulator({"t", entity::ColumnKind::TextT});
  for (const auto& cell : {test::text("a"), test::null(), test::text("b")}) accumulateCell(cell, t);
  EXPECT_EQ(t, ChartDataAccumulator(ChartDataAccT{2}));

  try {
    accumulateCell(test::num(1), t);
    ADD_FAILURE() << "a number was counted in a text column";
  } catch (const ChartDataError& e) {
    EXPECT_STREQ(e.what(), "ChartData type mismatch");
  }
  EXPECT_EQ(t, ChartDataAccumulator(ChartDataAccT{2}));
}

// A bar's figures are those of its values whatever their order, and whichever rows were merged
// into it: the extremes leave NaN apart (as the statistics do), the sum and average lose nothing
// to a large value of the other sign.
TEST(ChartDataKeysTest, NumberFiguresDoNotHangOnTheOrderOfTheRows) {
  const double inf = std::numeric_limits<double>::infinity();
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    std::vector<double> values;
    std::optional<double> min;
    std::optional<double> max;
    double sum;  // NaN: not a number
  };
  // Plain addition would fail the last two: -largest + 5 rounds back to -largest, so adding
  // largest gives 0 and not 5, and largest + largest overflows to infinity before -largest can
  // bring it back. The exact sum of the last case, largest + 0.5, rounds to largest.
  const Case cases[] = {
      {{5, kNaN, 1}, 1, 5, kNaN},
      {{inf, kNaN, 1}, 1, inf, kNaN},
      {{kNaN, 5, 1, -inf}, -inf, 5, kNaN},
      {{kNaN, kNaN}, std::nullopt, std::nullopt, kNaN},
      {{-largest, 5, largest}, -largest, largest, 5},
      {{largest, largest, -largest, 0.5}, -largest, largest, largest},
  };
  for (const Case& c : cases) {
    // Indexes are permuted instead of values because NaN has no place in the ordering
    // next_permutation relies on. They start ascending, as any other start would skip the
    // arrangements before it.
    std::vector<std::size_t> order(c.values.size());
    std::iota(order.begin(), order.end(), 0);
    do {
      std::vector<double> values;
      for (const std::size_t i : order) values.push_back(c.values[i]);
      const std::string named = ::testing::PrintToString(values);
      // Each split of the rows into two bars merged again gives the same figures.
      for (std::size_t split = 0; split <= values.size(); ++split) {
        ChartDataAccumulator first = initialAccumulator({"n", entity::ColumnKind::NumberT});
        // Splits at 0 and at the full size leave one side without values, so merging an empty
        // accumulator is covered too.
        ChartDataAccumulator second = first;
        for (std::size_t i = 0; i < values.size(); ++i)
          accumulateCell(test::num(values[i]), i < split ? first : second);
        BucketEntry into{static_cast<std::int64_t>(split), {{0, first}}};
        mergeBucketEntry({static_cast<std::int64_t>(values.size() - split), {{0, second}}}, into);
        const auto& acc = std::get<ChartDataAccN>(into.metrics.at(0).second);
        EXPECT_EQ(acc.min, c.min) << named << " split " << split;
        EXPECT_EQ(acc.max, c.max) << named << " split " << split;
        EXPECT_EQ(acc.values.count(), static_cast<std::int64_t>(values.size())) << named;
        // NaN never compares equal, so EXPECT_EQ could not confirm an expected NaN.
        if (std::isnan(c.sum)) {
          EXPECT_TRUE(std::isnan(acc.values.sum())) << named << " split " << split;
        } else {
          EXPECT_EQ(acc.values.sum(), c.sum) << named << " split " << split;
        }
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
  EXPECT_EQ(test::numbers({-largest, 5, largest}).values.mean(), 5.0 / 3);
}

}  // namespace
}  // namespace lumra::chartdata
