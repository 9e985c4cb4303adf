/*
 * Checks medians read off histograms: the bins are walked to the middle rank, and values inside a
 * bin are taken as evenly spaced. The cases go from whole histograms, through the flag that marks
 * a median as estimated, down to the mix of two neighbouring bins.
 */
#include <gtest/gtest.h>

#include "Stats/Quantile.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using test::bin;
using test::dec;

// Equal bounds leave nothing to interpolate, so these bins act as a plain list of counted values.
std::vector<NumberBin> values(std::initializer_list<std::pair<const char*, std::int64_t>> vs) {
  std::vector<NumberBin> out;
  for (const auto& [v, c] : vs) out.push_back(bin(v, v, c));
  return out;
}

TEST(QuantileTest, MediansOfGivenHistograms) {
  struct Case {
    std::vector<NumberBin> bins;
    std::int64_t n;
    const char* median;
  };
  // The rank is (n + 1) / 2, and value k of a bin with c entries lies at lower + width * k / (c +
  // 1). Bins 0-10 with 4 and 10-20 with 2 give rank 3.5 and 10 * 3.5 / 5 = 7. With 3 and 3, rank
  // 3.5 falls halfway between 7.5 and 12.5, hence 10. An empty middle bin still takes part: 7.5
  // and its 20 give 13.75.
  const Case cases[] = {
      {values({{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}), 4, "2.5"},
      {values({{"1", 2}, {"5", 1}}), 3, "1"},
      {values({{"0.1", 1}, {"0.2", 1}}), 2, "0.15"},
      {{bin("0", "10", 4), bin("10", "20", 2)}, 6, "7"},
      {{bin("0", "10", 3), bin("10", "20", 3)}, 6, "10"},
      {{bin("0", "1", 1), bin("1", "2", 2)}, 2, "0.9166666666666666"},
      {{bin("0", "5", 3), bin("5", "10", 0), bin("10", "15", 4)}, 7, "11"},
      {{bin("0", "10", 3), bin("10", "20", 0), bin("20", "30", 3)}, 6, "13.75"},
      {values({{"0.12345678901234567891", 1}}), 1, "0.12345678901234568"},
      {{bin("0", "10", 2)}, 4, "10"},  // past the last bin by less than one: its upper bound
      {{bin("0", "10", 2)}, 10, "0"},  // the walk runs off the end
      {values({{"1", 2}, {"9", 1}}), 3, "1"},
      {values({{"1", 1}, {"2", 1}, {"3", 1}}), 3, "2"},
      {values({{"-3", 1}, {"-1", 1}}), 2, "-2"},
  };
  for (const Case& c : cases) {
    const auto m = histogramMedian(c.n, {dec("0"), c.bins});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->median, dec(c.median)) << c.median << " got " << m->median.toText();
  }
  EXPECT_EQ(valueAtRank(dec("1"), {bin("0", "1", 2)}), dec("0.3333333333333333"));
  EXPECT_EQ(valueAtRank(dec("3"), {}), dec("0"));
}

TEST(QuantileTest, MedianPresenceAndEstimatedFlag) {
  EXPECT_FALSE(histogramMedian(5, {dec("10"), {}}));
  EXPECT_EQ(histogramMedian(1, {dec("0"), values({{"3", 1}})}), (Median{false, dec("3")}));
  EXPECT_EQ(histogramMedian(2, {dec("0"), values({{"1", 1}, {"2", 1}})}),
            (Median{false, dec("1.5")}));
  EXPECT_EQ(histogramMedian(3, {dec("10"), {bin("0", "10", 3)}}), (Median{true, dec("5")}));
  EXPECT_FALSE(histogramMedian(1, {dec("0e-3"), values({{"3", 1}})})->estimated);
  // As a double 1e-400 would be zero; here it still counts as a nonzero width.
  EXPECT_TRUE(histogramMedian(1, {dec("1e-400"), values({{"3", 1}})})->estimated);
}

TEST(QuantileTest, BetweenBinsIsExactUntilTheLastRounding) {
  EXPECT_EQ(medianBetweenBins(dec("1"), dec("1"), 3, dec("2"), dec("2"), 5, dec("0.5")), 1.5);
  EXPECT_EQ(medianBetweenBins(dec("0"), dec("10"), 4, dec("10"), dec("20"), 1, dec("0.5")), 11.5);
  EXPECT_EQ(medianBetweenBins(dec("0.1"), dec("0.1"), 1, dec("0.2"), dec("0.2"), 1, dec("0.5")),
            0.15);
  EXPECT_EQ(medianBetweenBins(dec("0"), dec("1"), 2, dec("1"), dec("2"), 2, dec("0.5")), 1.0);
  EXPECT_EQ(medianBetweenBins(dec("0"), dec("1"), 2, dec("1"), dec("2"), 2, dec("0")), 2.0 / 3.0);
  EXPECT_EQ(
      medianBetweenBins(dec("1e400"), dec("1e400"), 1, dec("1e400"), dec("3e400"), 1, dec("1")),
      INFINITY);
  // Converting the bounds to double first would add opposite infinities and give NaN instead of 0.
  EXPECT_EQ(
      medianBetweenBins(dec("-1e400"), dec("-1e400"), 1, dec("1e400"), dec("1e400"), 1, dec("0.5")),
      0.0);
}

}  // namespace
}  // namespace lumra::stats
