/*
 * Pins the exact text that displayStats gives for bins, counters, histograms and whole result
 * records, in the layout of Haskell's derived show. The outer precedence decides whether a value
 * is wrapped in parentheses, and nested values follow the same rule. The expected strings are
 * compared character by character, so a change of spacing, number format or field order shows up
 * here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Stats/StatsDisplay.hpp"
#include "Stats/StatsTestUtil.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::stats {
namespace {

using support::kArgumentPrecedence;
using test::bin;
using test::dec;
using test::ts;

TEST(StatsDisplayTest, BinsCountersAndDecimals) {
  EXPECT_EQ(displayStats(bin("0.5", "1.5", 3)), "HistBin 0.5 1.5 3");
  // Precedence 10 still leaves the value bare; parentheses come only with the argument precedence
  // in the next check.
  EXPECT_EQ(displayStats(bin("0.5", "1.5", 3), 10), "HistBin 0.5 1.5 3");
  EXPECT_EQ(displayStats(bin("0.5", "1.5", 3), kArgumentPrecedence), "(HistBin 0.5 1.5 3)");
  // A negative count is parenthesised as an argument, but a negative decimal is not. Decimals
  // below 0.1 switch to an exponent, so 0.05 reads 5.0e-2.
  EXPECT_EQ(displayStats(bin("-2.5", "0.05", -3)), "HistBin -2.5 5.0e-2 (-3)");
  // The exponent form also starts at 1e7: 12345678 uses it, while 1234567 is written out.
  EXPECT_EQ(displayStats(bin("12345678", "1234567", 0)), "HistBin 1.2345678e7 1234567.0 0");
  const DateBin dates{ts("2017-01-01T00:00:00Z"), ts("2017-01-02T00:00:00Z"), 17};
  EXPECT_EQ(displayStats(dates),
            "HistBin (DateV 2017-01-01 00:00:00 UTC) (DateV 2017-01-02 00:00:00 UTC) 17");
  EXPECT_EQ(displayStats(TextCounter{{"abc"}, 2}), "Counter (TextV \"abc\") 2");
  EXPECT_EQ(displayStats(NumberCounter{dec("-1.5"), 4}), "Counter -1.5 4");
  EXPECT_EQ(displayStats(DateCounterEntry{{ts("2017-03-04T05:06:07.25Z")}, 1}),
            "Counter (DateV 2017-03-04 05:06:07.25 UTC) 1");
  // The bytes C3 A9 are one character, number 233. The \& after it keeps the digit 1 from being
  // read as part of that number. The C++ literal is split for a like reason: the hex escape would
  // otherwise take in the 1.
  EXPECT_EQ(displayStats(TextCounter{{"\"\\\n\xC3\xA9"
                                      "1"},
                                     1}),
            "Counter (TextV \"\\\"\\\\\\n\\233\\&1\") 1");
}

TEST(StatsDisplayTest, HistogramsAndCounters) {
  EXPECT_EQ(displayStats(Buckets{dec("10"), {bin("0", "10", 4), bin("10", "20", 1)}}),
            "Buckets 10.0 [HistBin 0.0 10.0 4,HistBin 10.0 20.0 1]");
  EXPECT_EQ(displayStats(Buckets{dec("-2.5"), {}}), "Buckets -2.5 []");
  EXPECT_EQ(displayStats(DBuckets{WidthD::Second, {}}), "DBuckets Second []");
  EXPECT_EQ(displayStats(Median{true, dec("-3")}), "Median True -3.0");
  // The entries are given as 2.5 then 1.5 and shown in ascending key order.
  EXPECT_EQ(displayStats(HistogramCounter(ExactCounter{2, {{2.5, 1}, {1.5, 1}}})),
            "ExactCounter 2 (fromList [(1.5,1),(2.5,1)])");
  // Inside a pair the -3 needs no parentheses, unlike the same number as an argument.
  EXPECT_EQ(displayStats(HistogramCounter(BucketCounter{1, -1, -3, {{-3, 7}}})),
            "BucketCounter 1 (-1) (-3) (fromList [(-3,7)])");
  EXPECT_EQ(displayStats(ColumnHistogram(TextBuckets{})), "TextBuckets (TCounters [])");
  EXPECT_EQ(widthDFromIndex(8), WidthD::Century);
  try {
    // Index 8 is the last width, so 9 is the first one past the end.
    widthDFromIndex(9);
    FAIL();
  } catch (const StatsError& e) {
    EXPECT_STREQ(e.what(), "toEnum{WidthD}: tag (9) is outside of enumeration's range (0,8)");
  }
}

TEST(StatsDisplayTest, Records) {
  // Fields left unset show as Nothing, and set ones as Just with their value in parentheses where
  // it has arguments.
  DateStatResult date;
  date.dateStatResultMin = ts("2016-03-01T00:00:00Z");
  date.dateStatResultBuckets.width = WidthD::Day;
  date.dateStatResultCardinality = 1;
  date.dateStatResultTopK = std::vector<DateCounterEntry>{{{ts("2016-03-01T00:00:00Z")}, 1}};
  EXPECT_EQ(displayStats(date),
            "DateStatResult {dateStatResultMin = Just (DateV 2016-03-01 00:00:00 UTC), "
            "dateStatResultMax = Nothing, dateStatResultNullCount = 0, dateStatResultBuckets = "
            "DBuckets Day [], dateStatResultCardinality = Just 1, dateStatResultTopK = Just "
            "[Counter (DateV 2016-03-01 00:00:00 UTC) 1]}");
  EXPECT_EQ(displayStats(TextFoldedStat{3, 5, std::nullopt}),
            "TextFoldedStat {textFoldedStatNonNullCount = 3, textFoldedStatTotalCount = 5, "
            "textFoldedStatCounters = Nothing}");
  // An empty list that is present shows as Just [], which stays distinct from Nothing.
  const TextStatResult text{0, TCounters{}, -7, std::vector<TextCounter>{}};
  EXPECT_EQ(displayStats(text),
            "TextStatResult {textStatResultNullCount = 0, textStatResultCounters = Just (TCounters "
            "[]), textStatResultCardinality = Just (-7), textStatResultTopK = Just []}");
  EXPECT_EQ(displayStats(ResultStats{}),
            "ResultStats {resultStatsRowCount = 0, resultStatsColumnStats = []}");
  EXPECT_EQ(displayStats(ResultStats{}, kArgumentPrecedence),
            "(ResultStats {resultStatsRowCount = 0, resultStatsColumnStats = []})");
  NumberStatResult number;
  // Negative zero keeps its sign, and like negative infinity it is parenthesised, whereas NaN
  // stands bare.
  number.numberStatResultSum = -0.0;
  number.numberStatResultMin = std::numeric_limits<double>::quiet_NaN();
  number.numberStatResultMax = -std::numeric_limits<double>::infinity();
  number.numberStatResultAverage = 1e7;
  number.numberStatResultMedian = Median{false, dec("12.5")};
  const std::string shown = displayStats(ColumnResult(NumberColumnResult{number}));
  EXPECT_EQ(
      shown,
      "NumberColumnResult (NumberStatResult {numberStatResultSum = Just (NumberV (-0.0)), "
      "numberStatResultMin = Just (NumberV NaN), numberStatResultMax = Just (NumberV "
      "(-Infinity)), numberStatResultAverage = Just (NumberV 1.0e7), numberStatResultVariance "
      "= Nothing, numberStatResultNullCount = 0, numberStatResultBuckets = Buckets 0.0 [], "
      "numberStatResultMedian = Just (Median False 12.5), numberStatResultCardinality = "
      "Nothing, numberStatResultTopK = Nothing})");
}

}  // namespace
}  // namespace lumra::stats
