#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Stats/NumberMoments.hpp"

namespace lumra::stats {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

NumberMoments momentsOf(const std::vector<double>& values) {
  NumberMoments m;
  for (const double v : values) m.add(v);
  return m;
}

mpq_class exactSum(const std::vector<double>& values) {
  mpq_class sum = 0;
  for (const double v : values) sum += mpq_class(v);
  return sum;
}

mpq_class exactVariance(const std::vector<double>& values) {
  const mpq_class n = static_cast<long>(values.size());
  const mpq_class mean = exactSum(values) / n;
  mpq_class spread = 0;
  for (const double v : values) spread += (mpq_class(v) - mean) * (mpq_class(v) - mean);
  return spread / n;
}

// Whether ours lies within `units` units in the last place of exact, the exact figure held to
// the largest double.
testing::AssertionResult near(double ours, const mpq_class& exact, double units = 1) {
  const double rounded = std::clamp(exact.get_d(), -kLargest, kLargest);
  const mpq_class held = abs(exact) > mpq_class(kLargest) ? mpq_class(rounded) : exact;
  const double magnitude = std::fabs(rounded);
  const double ulp = magnitude == kLargest ? magnitude - std::nextafter(magnitude, 0.0)
                                           : std::nextafter(magnitude, kInf) - magnitude;
  if (std::isfinite(ours) && abs(mpq_class(ours) - held) <= mpq_class(ulp * units)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << ours << " where the exact figure is " << rounded;
}

// The sum loses no value to a larger one of the other sign, and never overflows on the way; a
// sum past the largest double is that double, as a decimal past it reads.
TEST(NumberMomentsTest, SumsAndMeansAreThoseOfTheExactSum) {
  const std::vector<std::vector<double>> cases{
      {-kLargest, 5, kLargest},
      {kLargest, 5, -kLargest, 0.25},
      {kLargest, kLargest, -kLargest},
      {kLargest, kLargest},
      {1e16, 1, 1},
      {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
      {5e-324, -5e-324, 1e-323},
      {1e-310, 1e300, -1e300, 3e-320},
      {-0.0, -0.0},
  };
  for (const std::vector<double>& values : cases) {
    std::vector<double> order = values;
    std::sort(order.begin(), order.end());
    do {
      const NumberMoments m = momentsOf(order);
      const std::string named = testing::PrintToString(order);
      EXPECT_TRUE(near(m.sum(), exactSum(order))) << named;
      EXPECT_TRUE(near(m.mean(), exactSum(order) / static_cast<long>(order.size()))) << named;
      EXPECT_EQ(m.count(), static_cast<std::int64_t>(order.size()));
    } while (std::next_permutation(order.begin(), order.end()));
  }
  EXPECT_EQ(momentsOf({-kLargest, 5, kLargest}).mean(), 5.0 / 3);
  EXPECT_EQ(momentsOf({kLargest, kLargest}).mean(), kLargest);
  EXPECT_EQ(NumberMoments().sum(), 0);
  EXPECT_TRUE(std::isnan(NumberMoments().mean()));
  EXPECT_TRUE(std::isnan(NumberMoments().variance()));
}

// Columns whose values lie far apart in binary order, or whose sum outgrows any one integer
// count, keep their exact sums too: the count hands on to the partials wherever it must (a value
// far finer than those before it, one far coarser, a sum past 2^127 of the finest unit, whether
// its terms came one by one or straight in), and so do merges of sums in the middle of such a
// count.
TEST(NumberMomentsTest, SumsStayExactWhereNoIntegerCountHoldsThem) {
  std::mt19937_64 rng(11);
  std::vector<std::vector<double>> cases;
  cases.push_back({1.0, 0x1p-60, 0x1p-100, 0x1p+70, 3.0, -0x1p-100});
  std::vector<double> overflowing{0x1p-64};
  for (int i = 0; i < 3000; ++i) overflowing.push_back(i % 2 == 0 ? 0x1.fffffffffffffp+52 : -1e-3);
  cases.push_back(overflowing);
  // Each term goes straight into the count (within 63 binary orders of its unit), and their sum
  // passes 2^127 there.
  std::vector<double> passing{1.0};
  passing.insert(passing.end(), 5000, 0x1.fffffffffffffp+52 * 0x1p+62);
  cases.push_back(passing);
  std::vector<double> scattered;
  for (int i = 0; i < 4000; ++i) {
    const double significand = std::uniform_real_distribution<>(-2, 2)(rng);
    scattered.push_back(std::ldexp(significand, static_cast<int>(rng() % 1800) - 900));
  }
  cases.push_back(scattered);
  for (const std::vector<double>& values : cases) {
    const mpq_class sum = exactSum(values);
    EXPECT_TRUE(near(momentsOf(values).sum(), sum)) << values.size();
    EXPECT_TRUE(near(momentsOf(values).mean(), sum / static_cast<long>(values.size())));
    NumberMoments merged;
    for (std::size_t at = 0; at < values.size(); at += 333) {
      merged.merge(
          momentsOf({values.begin() + static_cast<long>(at),
                     values.begin() + static_cast<long>(std::min(values.size(), at + 333))}));
    }
    EXPECT_TRUE(near(merged.sum(), sum)) << values.size();
  }
}

// The variance is that of the exact values, never negative, however close together the values
// lie or however far from zero; past the largest double it is that double.
TEST(NumberMomentsTest, VariancesAreThoseOfTheExactValues) {
  const double top = 9007199254740992.0;  // 2^53
  struct Case {
    std::vector<double> values;
    double units;  // of the last place allowed off the exact figure
  };
  const std::vector<Case> cases{
      {{top - 1, top, top + 1}, 2},  // as doubles the last is 2^53 too: 2/9
      {{1e200, 1e200}, 0},
      {{0.1, 0.1, 0.1}, 0},
      {{1000000000.1, 1000000000.1, 1000000000.1}, 0},
      {{1, 2, 3, 4}, 1},
      {{1e-160, 3e-160}, 1},
      {{5e-324, -5e-324}, 1},
      {{-1e300, 1e300, 0}, 0},
      {{kLargest, -kLargest}, 0},
      {{1e300, 1e300 + 1e285, 1e300 - 1e285}, 4},
      {{-kLargest, 5, kLargest, 7, 1e-300}, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> order = c.values;
    std::sort(order.begin(), order.end());
    do {
      const double variance = momentsOf(order).variance();
      EXPECT_GE(variance, 0) << testing::PrintToString(order);
      EXPECT_TRUE(near(variance, exactVariance(order), std::max(c.units, 1.0)))
          << testing::PrintToString(order);
    } while (std::next_permutation(order.begin(), order.end()));
  }
  EXPECT_EQ(momentsOf({top - 1, top, top}).variance(), 2.0 / 9);
  EXPECT_EQ(momentsOf({1e200, 1e200}).variance(), 0);
  EXPECT_EQ(momentsOf({7}).variance(), 0);
}

// A column of ordinary values among which the largest double of either sign turns up now and
// then (decimals past a double read as it): the figures stay those of the exact values, in
// any order and over any split into merged batches.
TEST(NumberMomentsTest, ManyValuesInAnyOrderAndBatchesKeepTheirFigures) {
  std::mt19937_64 rng(73);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const double v = std::round(std::normal_distribution<double>(200, 1000)(rng) * 4) / 4;
    values.push_back(i % 100 == 7 ? (i % 200 == 7 ? kLargest : -kLargest) : v);
  }
  const mpq_class sum = exactSum(values);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(values.begin(), values.end(), rng);
    const NumberMoments whole = momentsOf(values);
    EXPECT_TRUE(near(whole.sum(), sum)) << round;
    EXPECT_TRUE(near(whole.mean(), sum / static_cast<long>(values.size()))) << round;
    NumberMoments merged;
    for (std::size_t at = 0; at < values.size();) {
      const std::size_t batch = 1 + rng() % 3000;
      const std::size_t end = std::min(values.size(), at + batch);
      merged.merge(momentsOf(
          {values.begin() + static_cast<long>(at), values.begin() + static_cast<long>(end)}));
      at = end;
    }
    EXPECT_TRUE(near(merged.sum(), sum)) << round;
    EXPECT_EQ(merged.count(), whole.count());
  }
  // The variance of values spread a little around 1e9 and of the same values batched.
  std::vector<double> close;
  for (int i = 0; i < 5000; ++i) close.push_back(1e9 + std::uniform_real_distribution<>(0, 1)(rng));
  const mpq_class variance = exactVariance(close);
  EXPECT_TRUE(near(momentsOf(close).variance(), variance, 1e6));  // 1e-10 of the figure
  NumberMoments batches;
  for (std::size_t at = 0; at < close.size(); at += 700) {
    batches.merge(momentsOf({close.begin() + static_cast<long>(at),
                             close.begin() + static_cast<long>(std::min(close.size(), at + 700))}));
  }
  EXPECT_TRUE(near(batches.variance(), variance, 1e6));
  EXPECT_TRUE(near(batches.mean(), exactSum(close) / 5000L));
}

// Long columns, whose values join the spread a few at a time, keep a variance within a few units
// of the exact one, and merged halves the same: ordinary values, long runs of one value, values
// close together far from zero, deviations below the normal doubles, and values near the
// largest double among ordinary ones. A NaN anywhere leaves no variance.
TEST(NumberMomentsTest, LongColumnsKeepTheVarianceOfTheExactValues) {
  std::mt19937_64 rng(29);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<>(low, high)(rng);
  };
  struct Case {
    const char* name;
    std::function<double(int)> value;
  };
  const std::vector<Case> cases{
      {"quarters", [&](int) { return std::round(uniform(-4000, 4000) * 4) / 4; }},
      {"cents", [&](int) { return std::round(uniform(0, 10000) * 100) / 100; }},
      {"runs", [&](int i) { return i / 100 % 2 == 0 ? 0.1 : 0.3; }},
      {"close", [&](int) { return 1e9 + uniform(0, 1); }},
      {"subnormal", [&](int i) { return (i % 7) * 5e-324; }},
      {"orders",
       [&](int) { return std::ldexp(uniform(-2, 2), static_cast<int>(rng() % 400) - 200); }},
      {"huge", [&](int i) { return i % 250 == 3 ? 1e300 : uniform(-1, 1); }},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    for (int i = 0; i < 1500; ++i) values.push_back(c.value(i));
    const mpq_class exact = exactVariance(values);
    EXPECT_TRUE(near(momentsOf(values).variance(), exact, 64)) << c.name;
    NumberMoments halves = momentsOf({values.begin(), values.begin() + 701});
    halves.merge(momentsOf({values.begin() + 701, values.end()}));
    EXPECT_TRUE(near(halves.variance(), exact, 64)) << c.name;
    values[1001] = kNaN;
    EXPECT_TRUE(std::isnan(momentsOf(values).variance())) << c.name;
  }
}

// NaN and the infinities give the figures plain arithmetic gives them, and still count.
TEST(NumberMomentsTest, NaNAndInfinitiesAmongTheValues) {
  struct Case {
    std::vector<double> values;
    double sum;
  };
  const Case cases[] = {
      {{1, kNaN, 2}, kNaN},
      {{kInf, 1}, kInf},
      {{1, -kInf, kLargest}, -kInf},
      {{kInf, -kInf}, kNaN},
  };
  for (const Case& c : cases) {
    const NumberMoments m = momentsOf(c.values);
    const std::string named = testing::PrintToString(c.values);
    EXPECT_EQ(m.count(), static_cast<std::int64_t>(c.values.size())) << named;
    if (std::isnan(c.sum)) {
      EXPECT_TRUE(std::isnan(m.sum())) << named;
    } else {
      EXPECT_EQ(m.sum(), c.sum) << named;
    }
    EXPECT_TRUE(std::isnan(m.variance())) << named;
    NumberMoments merged = momentsOf({3});
    merged.merge(m);
    EXPECT_TRUE(std::isnan(merged.variance())) << named;
  }
  EXPECT_EQ(momentsOf({1e200, 1e200}).sumOfSquares(), kInf);
}

// Figures read back give the same figures, and merge on as the values they stand for would.
TEST(NumberMomentsTest, FiguresReadBackGiveThemAgain) {
  const std::vector<std::vector<double>> cases{
      {3, 1, 2}, {kLargest, kLargest}, {-kLargest, 5, kLargest}, {1e-320, 3e-320}, {1, kNaN}, {}};
  for (const std::vector<double>& values : cases) {
    const NumberMoments m = momentsOf(values);
    const NumberMoments back =
        NumberMoments::fromFigures(m.count(), m.sum(), m.sumOfSquares(), m.mean(), m.variance());
    EXPECT_EQ(back, m) << testing::PrintToString(values);
  }
  NumberMoments back = NumberMoments::fromFigures(3, 6, 14, 2, 2.0 / 3);
  back.merge(momentsOf({4, 5}));
  EXPECT_TRUE(near(back.variance(), exactVariance({1, 2, 3, 4, 5})));
  EXPECT_EQ(back.sum(), 15);
  // An older file has no mean: it comes from the sum.
  EXPECT_EQ(NumberMoments::fromFigures(2, 3, 5, kNaN, 0.25).mean(), 1.5);
}

}  // namespace
}  // namespace lumra::stats
