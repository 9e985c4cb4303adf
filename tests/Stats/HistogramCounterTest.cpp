#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Stats/HistogramCounter.hpp"
#include "Stats/NumberBuckets.hpp"
#include "Stats/StatsTestUtil.hpp"
#include "TestSupport/PeakMemory.hpp"

namespace lumra::stats {
namespace {

using test::bin;
using test::dec;

HistogramCounter exactOf(std::initializer_list<std::pair<double, std::int64_t>> values) {
  HistogramCounter c = ExactCounter{};
  for (const auto& [v, n] : values) c = insertValue(std::move(c), v, n);
  return c;
}

HistogramCounter bucketsOf(std::int64_t e,
                           std::initializer_list<std::pair<std::int64_t, std::int64_t>> keys) {
  HistogramCounter c = BucketCounter{0, e, 0, {}};
  for (const auto& [k, n] : keys) c = endpointInsert(std::move(c), k, n);
  return c;
}

std::map<std::int64_t, std::int64_t> sortedCounts(const HistogramCounter& c) {
  const auto& b = std::get<BucketCounter>(c);
  return {b.counts.begin(), b.counts.end()};
}

// Histograms are bounded by their limits whatever the values: should a fault let one grow
// without bound, its test fails at this ceiling rather than take the machine's memory.
class HistogramCounterTest : public ::testing::Test {
  testsupport::AddressSpaceCeiling ceiling_{std::size_t{512} << 20};
};

TEST_F(HistogramCounterTest, FirstRebucketExponentFromTheSmallestGap) {
  struct Case {
    double a;
    double b;
    std::int64_t exponent;
  };
  // ceil(ln(g) / ln(10.0)) as doubles, which differs from a base-10 logarithm at exact powers.
  const Case cases[] = {{1.0, 1.1, 0},      {0.0, 0.01, -1}, {0.0, 0.001, -2},
                        {0.0, 0.00001, -5}, {0.0, 10.0, 1},  {0.0, 1000.0, 3}};
  for (const Case& c : cases) {
    const auto b = std::get<BucketCounter>(firstRebucket(exactOf({{c.a, 1}, {c.b, 1}})));
    EXPECT_EQ(b.exponent, c.exponent) << c.a << " " << c.b;
  }
  const auto single = std::get<BucketCounter>(firstRebucket(exactOf({{5.0, 4}})));
  EXPECT_EQ(single.exponent, 1);
  EXPECT_EQ(single.lowest, 0);
  EXPECT_EQ(sortedCounts(single), (std::map<std::int64_t, std::int64_t>{{0, 4}}));
  EXPECT_EQ(firstRebucket(ExactCounter{}), HistogramCounter(BucketCounter{}));
  const auto spread = firstRebucket(exactOf({{1.0, 1}, {1.01, 1}, {2.0, 1}}));
  EXPECT_EQ(std::get<BucketCounter>(spread).exponent, -1);
  EXPECT_EQ(sortedCounts(spread), (std::map<std::int64_t, std::int64_t>{{10, 2}, {20, 1}}));
}

TEST_F(HistogramCounterTest, LimitSwitchesToBucketsAtTheNextDistinctValue) {
  HistogramCounter c = ExactCounter{};
  for (double v : {1.0, 1.5, 4.0, 1.0}) c = rebucketToLimit(3, insertValue(std::move(c), v, 1));
  ASSERT_TRUE(std::holds_alternative<ExactCounter>(c));
  EXPECT_EQ(std::get<ExactCounter>(c).distinct, 3);
  c = rebucketToLimit(3, insertValue(std::move(c), 2.2, 1));
  const auto& b = std::get<BucketCounter>(c);
  EXPECT_EQ(b.exponent, 0);
  EXPECT_EQ(b.lowest, 1);
  EXPECT_EQ(b.bucketCount, 3);
  EXPECT_EQ(sortedCounts(c), (std::map<std::int64_t, std::int64_t>{{1, 3}, {2, 1}, {4, 1}}));
}

TEST_F(HistogramCounterTest, ReBucketMergesByFloor) {
  const auto c = reBucket(1, bucketsOf(0, {{-15, 1}, {9, 2}, {10, 1}, {25, 4}}));
  EXPECT_EQ(sortedCounts(c),
            (std::map<std::int64_t, std::int64_t>{{-2, 1}, {0, 2}, {1, 1}, {2, 4}}));
  EXPECT_EQ(std::get<BucketCounter>(c).lowest, -2);
  const auto limited = rebucketToLimit(2, bucketsOf(0, {{0, 1}, {5, 1}, {50, 1}, {500, 1}}));
  EXPECT_EQ(std::get<BucketCounter>(limited).exponent, 2);
  EXPECT_EQ(sortedCounts(limited), (std::map<std::int64_t, std::int64_t>{{0, 3}, {5, 1}}));
  EXPECT_THROW(reBucket(1, ExactCounter{}), StatsError);
  EXPECT_THROW(endpointInsert(ExactCounter{}, 0, 1), StatsError);
  EXPECT_THROW(firstRebucket(BucketCounter{}), StatsError);
}

TEST_F(HistogramCounterTest, LimitsBelowTwoTerminate) {
  const auto c = rebucketToLimit(0, bucketsOf(0, {{-5, 1}, {3, 1}, {7, 1}}));
  EXPECT_LE(std::get<BucketCounter>(c).bucketCount, 2);
  EXPECT_EQ(std::get<BucketCounter>(fitBuckets(-3, exactOf({{-1.0, 1}, {1.0, 1}}))).bucketCount, 2);
}

TEST_F(HistogramCounterTest, FitBucketsGivesContiguousBuckets) {
  // Buckets are never split (their values are gone); an exact counter's values are bucketed
  // at the narrower width themselves.
  const auto a = fitBuckets(100, bucketsOf(0, {{0, 1}, {5, 1}}));
  EXPECT_EQ(std::get<BucketCounter>(a).exponent, 0);
  EXPECT_EQ(sortedCounts(a),
            (std::map<std::int64_t, std::int64_t>{{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}}));
  // Held values are bucketed from their own range: 4.5 / 100 gives width 0.1.
  const auto narrowed = std::get<BucketCounter>(fitBuckets(100, exactOf({{5.5, 1}, {10.0, 1}})));
  EXPECT_EQ(narrowed.exponent, -1);
  EXPECT_EQ(narrowed.bucketCount, 46);
  EXPECT_EQ(narrowed.counts.at(55), 1);
  EXPECT_EQ(narrowed.counts.at(100), 1);

  HistogramCounter full = BucketCounter{};
  for (std::int64_t k = 0; k <= 1000; ++k) full = endpointInsert(std::move(full), k, 1);
  const auto b = fitBuckets(100, std::move(full));
  EXPECT_EQ(std::get<BucketCounter>(b).exponent, 2);
  EXPECT_EQ(std::get<BucketCounter>(b).bucketCount, 11);

  const auto c = fitBuckets(10, bucketsOf(0, {{0, 4}, {100, 6}}));
  EXPECT_EQ(std::get<BucketCounter>(c).exponent, 2);
  EXPECT_EQ(sortedCounts(c), (std::map<std::int64_t, std::int64_t>{{0, 4}, {1, 6}}));

  EXPECT_EQ(fitBuckets(100, bucketsOf(0, {{7, 2}})), bucketsOf(0, {{7, 2}}));
  // Two values whose closest gap first buckets them together still get the width of their range.
  const auto d = std::get<BucketCounter>(fitBuckets(100, exactOf({{1.0, 2}, {3.0, 1}})));
  EXPECT_EQ(d.exponent, -1);
  EXPECT_EQ(d.bucketCount, 21);
  EXPECT_EQ(d.counts.at(10), 2);
  EXPECT_EQ(d.counts.at(30), 1);
  EXPECT_EQ(sortedCounts(fitBuckets(100, exactOf({{5.0, 4}}))),
            (std::map<std::int64_t, std::int64_t>{{0, 4}}));
  EXPECT_EQ(fitBuckets(100, ExactCounter{}), HistogramCounter(BucketCounter{}));
  EXPECT_EQ(fitBuckets(100, BucketCounter{0, 4, 0, {}}),
            HistogramCounter(BucketCounter{0, 4, 0, {}}));
}

TEST_F(HistogramCounterTest, StoredFormConversions) {
  EXPECT_EQ(bucketsFromCounter(exactOf({{2.5, 3}, {-1.0, 1}})),
            (Buckets{dec("0"), {bin("-1", "-1", 1), bin("2.5", "2.5", 3)}}));
  EXPECT_EQ(bucketsFromCounter(exactOf({{0.1, 1}})).bins.front().lower, dec("0.1"));
  EXPECT_EQ(bucketsFromCounter(bucketsOf(-1, {{12, 4}, {13, 0}})),
            (Buckets{dec("0.1"), {bin("1.2", "1.3", 4), bin("1.3", "1.4", 0)}}));
  const Buckets hundred{dec("100"), {bin("-300", "-200", 7)}};
  EXPECT_EQ(bucketsFromCounter(bucketsOf(2, {{-3, 7}})), hundred);
  EXPECT_EQ(bucketsToCounter(hundred), bucketsOf(2, {{-3, 7}}));
  // Keys are rounded to the nearest index: 0.29 * 100 is 28.999999999999996.
  EXPECT_EQ(sortedCounts(bucketsToCounter({dec("0.01"), {bin("0.29", "0.3", 2)}})),
            (std::map<std::int64_t, std::int64_t>{{29, 2}}));
  EXPECT_EQ(bucketsToCounter({dec("10"), {}}), bucketsToCounter({dec("1e1"), {}}));
  EXPECT_TRUE(std::holds_alternative<ExactCounter>(bucketsToCounter({dec("0e5"), {}})));
  // A later bin with the same key replaces the earlier one.
  const auto rebuilt = bucketsToCounter({dec("0"), {bin("4", "4", 2), bin("4", "4", 7)}});
  EXPECT_EQ(std::get<ExactCounter>(rebuilt).counts.at(4.0), 7);
  EXPECT_THROW(bucketsToCounter({dec("-10"), {}}), StatsError);
  // Widths beyond the doubles read back exactly, up to the widest a counter chooses.
  EXPECT_EQ(bucketsToCounter({dec("1e309"), {bin("-1e309", "0", 1), bin("0", "1e309", 2)}}),
            bucketsOf(309, {{-1, 1}, {0, 2}}));
  EXPECT_THROW(bucketsToCounter({dec("1e401"), {}}), StatsError);
}

TEST_F(HistogramCounterTest, BothZerosAreOneValue) {
  const auto c = exactOf({{0.0, 1}, {-0.0, 2}, {1.0, 1}});
  EXPECT_EQ(std::get<ExactCounter>(c).distinct, 2);
  EXPECT_EQ(bucketsFromCounter(c), (Buckets{dec("0"), {bin("0", "0", 3), bin("1", "1", 1)}}));
}

TEST_F(HistogramCounterTest, HugeAndTinyValuesRaiseTheExponentInsteadOfOverflowing) {
  HistogramCounter c = exactOf({{0.0, 1}, {1e-300, 1}, {1e10, 1}});
  c = firstRebucket(std::move(c));
  const auto& b = std::get<BucketCounter>(c);
  EXPECT_GT(b.exponent, -300);
  for (const auto& [k, n] : b.counts)
    EXPECT_LT(std::abs(static_cast<double>(k)), kMaxBucketIndexMagnitude);
  c = insertValue(std::move(c), -1.7e308, 1);
  c = insertValue(std::move(c), 1.7e308, 1);
  std::int64_t total = 0;
  for (const auto& [k, n] : std::get<BucketCounter>(c).counts) total += n;
  EXPECT_EQ(total, 5);
}

TEST_F(HistogramCounterTest, StoredFormRoundTripsForRandomCounters) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 50; ++round) {
    HistogramCounter c = ExactCounter{};
    const int values = 1 + static_cast<int>(rng() % 3000);
    const double scale = std::pow(10.0, static_cast<double>(rng() % 20) - 10);
    for (int i = 0; i < values; ++i) {
      const double v = std::round(std::normal_distribution<double>(0, 1000)(rng)) * scale;
      c = rebucketToLimit(1000, insertValue(std::move(c), v, 1));
    }
    HistogramCounter back = bucketsToCounter(bucketsFromCounter(c));
    EXPECT_EQ(back, c) << round;
  }
}

// Whether every value lies within the bin its final bucket stands for, the bins' counts are the
// values' counts, and the bins stay within the limit.
testing::AssertionResult binsHoldTheirValues(const std::vector<double>& values, std::int64_t limit,
                                             const HistogramCounter& counter) {
  const Buckets buckets = bucketsFromCounter(counter);
  if (static_cast<std::int64_t>(buckets.bins.size()) > limit) {
    return testing::AssertionFailure() << buckets.bins.size() << " bins above the limit " << limit;
  }
  std::vector<std::int64_t> held(buckets.bins.size(), 0);
  for (const double v : values) {
    const Decimal exact = Decimal::fromDouble(v);
    const auto bin =
        std::find_if(buckets.bins.begin(), buckets.bins.end(), [&](const NumberBin& b) {
          return b.lower <= exact && (buckets.width.isZero() ? exact <= b.upper : exact < b.upper);
        });
    if (bin == buckets.bins.end()) {
      testing::AssertionResult failure = testing::AssertionFailure();
      failure << v << " lies in no bin of width " << buckets.width.toText() << ":";
      for (const NumberBin& b : buckets.bins) {
        failure << " [" << b.lower.toText() << ", " << b.upper.toText() << "] " << b.count;
      }
      return failure;
    }
    ++held[static_cast<std::size_t>(bin - buckets.bins.begin())];
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] != buckets.bins[i].count) {
      return testing::AssertionFailure()
             << "bin [" << buckets.bins[i].lower.toText() << ", " << buckets.bins[i].upper.toText()
             << ") counts " << buckets.bins[i].count << " but holds " << held[i]
             << " of the values";
    }
  }
  return testing::AssertionSuccess();
}

TEST_F(HistogramCounterTest, EveryValueIsCountedInABinThatHoldsItAtEveryMagnitude) {
  const double kMax = std::numeric_limits<double>::max();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  const std::vector<std::vector<double>> sets{
      {3e70, 1e70, 2e70},
      {1e64, -1e64, 0},
      {1e308, -1e308},
      {1e62, 2e62, 3e62},
      {1e62, -1e64, 1e70, -1e300},
      {1e300, 2e300, 5e299, -1e300},
      {kMax, -kMax, 0, 1},
      {kMax, kMax / 2, kMax / 3},
      {1.5, 1e300, -7e64, 2.5e-300, -kTiny, kTiny},
      {0.1, 0.2, 0.3, 0.7},
  };
  for (const std::vector<double>& values : sets) {
    for (const std::int64_t limit : {2, 3, 20, 100, 1000}) {
      HistogramCounter folded = ExactCounter{};
      for (const double v : values)
        folded = rebucketToLimit(limit, insertValue(std::move(folded), v, 1));
      const std::string named =
          ::testing::PrintToString(values) + " limit " + std::to_string(limit);
      EXPECT_TRUE(binsHoldTheirValues(values, limit, folded)) << named;
      EXPECT_TRUE(binsHoldTheirValues(values, limit, fitBuckets(limit, folded)))
          << named << " fitted";
      EXPECT_TRUE(binsHoldTheirValues(values, limit, bucketsToCounter(bucketsFromCounter(folded))))
          << named << " stored";
    }
  }
}

// At every exponent a double has, subnormals included, pairs (of both signs, and a value with
// its double) and eleven values (1 to 11 times the power) are each counted in a bin that holds
// them, folded exactly or into buckets and then reduced to the 100 buckets of an answer; the
// counts add up and the bins stay within their limits. Two subnormals of opposite signs made
// the reduction fill a bucket for every index of a span of 10^18.
TEST_F(HistogramCounterTest, ReductionsHoldEveryValueWithinTheirLimitsAtEveryExponent) {
  const auto decimal = [](int k, int e) {
    return std::strtod((std::to_string(k) + "e" + std::to_string(e)).c_str(), nullptr);
  };
  for (int e = -324; e <= 308; ++e) {
    const double x = std::max(decimal(1, e), std::numeric_limits<double>::denorm_min());
    std::vector<std::vector<double>> sets{{x, -x}, {x, 2 * x}, {}};
    for (int k = 1; k <= 11; ++k) {
      const double v = decimal(k, e);
      sets.back().push_back(std::isfinite(v) ? v : decimal(k, e - 1));
    }
    for (std::vector<double>& values : sets) {
      std::erase_if(values, [](double v) { return !std::isfinite(v); });
      for (const std::int64_t limit : {3, 1000}) {
        HistogramCounter folded = ExactCounter{};
        for (const double v : values)
          folded = rebucketToLimit(limit, insertValue(std::move(folded), v, 1));
        const HistogramCounter stored = bucketsToCounter(bucketsFromCounter(folded));
        const std::string named =
            ::testing::PrintToString(values) + " folded within " + std::to_string(limit);
        ASSERT_TRUE(binsHoldTheirValues(values, limit, stored)) << named;
        ASSERT_TRUE(binsHoldTheirValues(values, 100, fitBuckets(100, stored))) << named;
      }
    }
  }
}

// Whether every value, read as the double it is, lies in the bin that counts it with the bin's
// bounds read back as doubles (min <= v < max, or v = min of an exact bin), and no bucket's bounds
// read back as one double.
testing::AssertionResult binsHoldTheirDoubles(
    const std::vector<std::pair<double, std::int64_t>>& values, const HistogramCounter& counter) {
  const Buckets buckets = bucketsFromCounter(counter);
  std::vector<std::int64_t> held(buckets.bins.size(), 0);
  for (const NumberBin& b : buckets.bins) {
    if (!buckets.width.isZero() && !(b.lower.toDouble() < b.upper.toDouble())) {
      return testing::AssertionFailure()
             << "bucket [" << b.lower.toText() << ", " << b.upper.toText() << ") of width "
             << buckets.width.toText() << " reads back as [" << b.lower.toDouble() << ", "
             << b.upper.toDouble() << ")";
    }
  }
  for (const auto& [v, count] : values) {
    const auto bin =
        std::find_if(buckets.bins.begin(), buckets.bins.end(), [&, v = v](const NumberBin& b) {
          return buckets.width.isZero() ? v == b.lower.toDouble()
                                        : b.lower.toDouble() <= v && v < b.upper.toDouble();
        });
    if (bin == buckets.bins.end()) {
      return testing::AssertionFailure() << v << " lies in no bin of width "
                                         << buckets.width.toText() << " read back as doubles";
    }
    held[static_cast<std::size_t>(bin - buckets.bins.begin())] += count;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i] != buckets.bins[i].count) {
      return testing::AssertionFailure()
             << "bin [" << buckets.bins[i].lower.toText() << ", " << buckets.bins[i].upper.toText()
             << ") counts " << buckets.bins[i].count << " but holds " << held[i] << " values";
    }
  }
  return testing::AssertionSuccess();
}

// Values one step of a double apart, where the spacing is 2^-52 (at 1), 1 (at 2^52) and the
// smallest double (the subnormals): a bucket narrower than that step had bounds that read back
// as one double ([1, 1] holding the ones, [1, 1.0000000000000002) none of them), whichever way
// the histogram was folded and reduced.
TEST_F(HistogramCounterTest, ABucketIsNeverNarrowerThanTheStepOfItsDoubles) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<std::pair<std::string, std::vector<std::pair<double, std::int64_t>>>> sets{
      {"at 1", {}}, {"at 2^52", {}}, {"at 2^53", {}}, {"subnormal", {}}};
  for (int k = 0; k <= 40; ++k) {
    const std::int64_t count = k == 0 ? 128 : 1 + k % 3;
    sets[0].second.emplace_back(1.0 + k * 0x1p-52, count);
    sets[1].second.emplace_back(0x1p52 + k, count);
    sets[2].second.emplace_back(0x1p53 + 2.0 * k, count);
    if (k <= 12) sets[3].second.emplace_back(-k * tiny, k == 9 ? 105 : count);
  }
  for (const auto& [name, values] : sets) {
    for (const std::int64_t limit : {3, 20, 1000}) {
      HistogramCounter folded = ExactCounter{};
      for (const auto& [v, count] : values) {
        folded = rebucketToLimit(limit, insertValue(std::move(folded), v, count));
      }
      const HistogramCounter stored = bucketsToCounter(bucketsFromCounter(folded));
      const std::string named = name + " folded within " + std::to_string(limit);
      EXPECT_TRUE(binsHoldTheirDoubles(values, folded)) << named;
      EXPECT_TRUE(binsHoldTheirDoubles(values, fitBuckets(100, stored))) << named << ", fitted";
      EXPECT_TRUE(binsHoldTheirDoubles(values, fitBuckets(3, stored))) << named << ", fitted to 3";
    }
  }
  // The width at each: the narrowest power of ten no narrower than the step.
  EXPECT_EQ(spacingExponent(1.0), -15);
  EXPECT_EQ(spacingExponent(0x1p52), 0);
  EXPECT_EQ(spacingExponent(0x1p53), 1);
  EXPECT_EQ(spacingExponent(9 * tiny), -323);
  EXPECT_EQ(spacingExponent(0.0), kFinestBucketExponent);
  EXPECT_EQ(spacingExponent(std::numeric_limits<double>::max()), 293);
}

}  // namespace
}  // namespace lumra::stats
