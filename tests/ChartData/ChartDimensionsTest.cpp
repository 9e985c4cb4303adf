/*
 * Checks how one or two chart dimensions become histograms and how a cell then finds its bar.
 * Column statistics are built by hand, chartHistograms turns them into histograms or a CDSFailed
 * naming the column, and chartDataKeyFromField maps a cell to its key through such a histogram.
 * Numbers can be put into wider buckets when there are too many of them, while the texts here are
 * kept one by one or refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "ChartData/ChartDataTestUtil.hpp"
#include "ChartData/ChartDimensions.hpp"
#include "Stats/ColumnFolds.hpp"

namespace lumra::chartdata {
namespace {

using test::at;

// A number column whose stored histogram counts n distinct values exactly.
stats::ColumnResult exactNumbers(int n) {
  stats::NumberColumnResult r;
  for (int i = 0; i < n; ++i) {
    const auto v = stats::Decimal::fromInt64(i);
    // Both bounds are the same value, so each bin stands for exactly one number.
    r.result.numberStatResultBuckets.bins.push_back({v, v, 1});
  }
  return r;
}

stats::ColumnResult texts(int n) {
  stats::TextColumnResult r;
  // The counters are optional and have to be created even for n = 0; without them the column has
  // no histogram at all.
  r.result.textStatResultCounters.emplace();
  for (int i = 0; i < n; ++i) {
    r.result.textStatResultCounters->counters.push_back(
        {entity::TextV{"t" + std::to_string(i)}, 1});
  }
  return r;
}

stats::ColumnResult textsWithoutCounters() { return stats::TextColumnResult{}; }

// The outcome as text: "failed <status> <index>" or the cardinalities of the histograms.
std::string prepare(const std::vector<stats::ColumnResult>& columns, bool twoDimensions) {
  const entity::ChartDim first{"a", 0};
  const std::optional<entity::ChartDim> second =
      twoDimensions ? std::optional<entity::ChartDim>(entity::ChartDim{"b", 1}) : std::nullopt;
  const auto out = chartHistograms(columns, first, second);
  if (const auto* failed = std::get_if<CDSFailed>(&out)) {
    // The index is the one the failing column's ChartDim carries; -1 stands for a failure that
    // names none.
    return "failed " + std::to_string(static_cast<int>(failed->status)) + " " +
           std::to_string(failed->index.value_or(-1));
  }
  const auto& h = std::get<DimensionHistograms>(out);
  std::string text = std::to_string(histogramCardinality(h.first));
  if (h.second) text += " x " + std::to_string(histogramCardinality(*h.second));
  return text;
}

// Failure kinds by their enumerator: 1 CardinalityLimit, 2 NoHistogram.
TEST(ChartDimensionsTest, CardinalityLimitRules) {
  struct Case {
    std::vector<stats::ColumnResult> columns;
    bool twoDimensions;
    std::string outcome;
  };
  // For one text dimension the limit lies between 2000 and 2001. In the limited pairs, 40 is 2000
  // / 50 and 13 is 2000 / 150 rounded down; the numbers 0 to 49 then fall into five buckets of
  // ten. Which dimension comes first matters: 50 by 50 passes with the numbers first and is
  // refused with the texts first. A small product is not enough either, as 2 by 21 is refused and
  // 40 by 20 is not.
  const Case cases[] = {
      {{exactNumbers(1500)}, false, "1500"},
      {{exactNumbers(2000)}, false, "2000"},
      {{texts(2000)}, false, "2000"},
      {{texts(2001)}, false, "failed 1 0"},
      {{exactNumbers(50), texts(50)}, true, "5 x 50"},  // limited to 40: buckets of 10
      {{exactNumbers(3000), texts(10)}, true, "failed 1 1"},
      {{texts(150), exactNumbers(50)}, true, "150 x 5"},  // limited to 13: buckets of 10
      {{texts(50), exactNumbers(30)}, true, "50 x 30"},
      {{texts(50), exactNumbers(50)}, true, "failed 1 0"},
      {{texts(2), texts(21)}, true, "failed 1 0"},
      {{texts(40), texts(20)}, true, "40 x 20"},
      {{textsWithoutCounters(), texts(3)}, true, "failed 2 0"},
      {{texts(3), textsWithoutCounters()}, true, "failed 2 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare(c.columns, c.twoDimensions), c.outcome);
  // 2500 exact values: limited to 100 bins of a power-of-ten width.
  const auto out = chartHistograms(std::vector{exactNumbers(2500)}, entity::ChartDim{"a", 0}, {});
  const auto& first = std::get<DimensionHistograms>(out).first;
  // Width 10 would need 250 bins for 0 to 2499, so the width becomes 100 with 25 bins, and 1234
  // falls between 1200 and 1300.
  EXPECT_LE(histogramCardinality(first), 100);
  EXPECT_EQ(chartDataKeyFromField(first, test::num(1234)), ChartDataKey(ChartDataKeyN{1200, 1300}));
}

TEST(ChartDimensionsTest, ALimitBelowTwoRefusesANumberDimension) {
  // The refusal carries 4, the index inside the ChartDim, and comes from the limit of 1, as the
  // counter is given no values.
  const auto refused = applyBinLimits({1, std::nullopt}, entity::ChartDim{"a", 4},
                                      stats::NumericBuckets{stats::ExactCounter{}}, std::nullopt);
  EXPECT_EQ(std::get<CDSFailed>(refused), (CDSFailed{PivotFailedStatus::CardinalityLimit, 4}));
}

TEST(ChartDimensionsTest, KeysOfCells) {
  stats::BucketCounter tens;
  // The exponent is a power of ten: 1 gives buckets of width 10, and the default left in ones
  // gives width 1.
  tens.exponent = 1;
  stats::BucketCounter ones;
  const stats::ColumnHistogram numbersByTen = stats::NumericBuckets{tens};
  const stats::ColumnHistogram numbersByOne = stats::NumericBuckets{ones};
  const auto dates = [](stats::WidthD w) {
    return stats::ColumnHistogram(stats::DateBuckets{stats::DBuckets{w, {}}});
  };
  const stats::ColumnHistogram textual = stats::TextBuckets{};

  EXPECT_EQ(chartDataKeyFromField(numbersByTen, test::num(37.5)),
            ChartDataKey(ChartDataKeyN{30, 40}));
  // Rounding goes down, not towards zero, so -0.5 belongs to the bucket from -1 to 0.
  EXPECT_EQ(chartDataKeyFromField(numbersByOne, test::num(-0.5)),
            ChartDataKey(ChartDataKeyN{-1, 0}));
  // NaN and the infinities, whose bounds no JSON number writes, are one bar.
  for (const double odd : {NAN, INFINITY, -INFINITY}) {
    const auto key = std::get<ChartDataKeyN>(chartDataKeyFromField(numbersByTen, test::num(odd)));
    EXPECT_TRUE(std::isnan(key.lower) && std::isnan(key.upper)) << odd;
  }
  const entity::Field t = test::date("2016-03-17T13:05:09Z");
  EXPECT_EQ(chartDataKeyFromField(dates(stats::WidthD::Month), t),
            ChartDataKey(ChartDataKeyD{at("2016-03-01T00:00:00Z"), at("2016-04-01T00:00:00Z")}));
  EXPECT_EQ(chartDataKeyFromField(dates(stats::WidthD::Hour), t),
            ChartDataKey(ChartDataKeyD{at("2016-03-17T13:00:00Z"), at("2016-03-17T14:00:00Z")}));
  EXPECT_EQ(chartDataKeyFromField(dates(stats::WidthD::Exact), t),
            ChartDataKey(ChartDataKeyD{at("2016-03-17T13:05:09Z"), at("2016-03-17T13:05:09Z")}));
  EXPECT_EQ(chartDataKeyFromField(textual, test::text("x")), ChartDataKey(ChartDataKeyT{"x"}));
  // A long text is charted by the key the statistics count it by, showing the prefix they keep.
  const std::string longText(stats::kKeptTextBytes + 1, 'y');
  const ChartDataKey longKey = chartDataKeyFromField(textual, test::text(longText));
  EXPECT_EQ(longKey, ChartDataKey(ChartDataKeyT{stats::textKey(longText)}));
  EXPECT_EQ(stats::textKeyShown(std::get<ChartDataKeyT>(longKey).text),
            std::string(stats::kKeptTextBytes, 'y') + "\u2026");
  // A NUL in the kept prefix stays in what the key shows, and out of its identity.
  const std::string withNul = "a" + std::string(1, '\0') + longText;
  const std::string nulKey =
      std::get<ChartDataKeyT>(chartDataKeyFromField(textual, test::text(withNul))).text;
  EXPECT_EQ(stats::textKeyShown(nulKey), stats::keptText(withNul));
  // The identity is the length and hash of the whole text, so long texts that share their kept
  // prefix can still be told apart. std::hash promises no fixed values, so the expected one is
  // computed here.
  EXPECT_EQ(stats::textKeyIdentity(nulKey),
            std::to_string(withNul.size()) + ":" +
                std::to_string(std::hash<std::string_view>{}(withNul)));
  EXPECT_EQ(chartDataKeyFromField(textual, test::null()), ChartDataKey(ChartDataKeyNull{}));
  try {
    chartDataKeyFromField(numbersByTen, t);
    ADD_FAILURE() << "a date was keyed by a number histogram";
  } catch (const ChartDataError& e) {
    EXPECT_STREQ(e.what(), "Value/stats result type mismatch");
  }
}

}  // namespace
}  // namespace lumra::chartdata
