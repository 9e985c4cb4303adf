/*
 * Pins the text form that the show functions give chart data values, from single keys up to whole
 * bucket maps, and checks when tables and accumulators count as equal. Each text is compared in
 * full, so a changed space, bracket or number form fails a case. The second test fills two maps
 * with the same buckets in opposite insertion orders, to show that tables match buckets by key but
 * match the metrics inside a bucket by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChartData/ChartDataDisplay.hpp"
#include "ChartData/ChartDataTestUtil.hpp"
#include "Entity/Model/ChartDisplay.hpp"
#include "Entity/Types/Column.hpp"

namespace lumra::chartdata {
namespace {

using test::at;

TEST(ChartDataDisplayTest, ValuesShowInConstructorNotation) {
  const ChartDataKey march = ChartDataKeyD{at("2016-03-01T00:00:00Z"), at("2016-04-01T00:00:00Z")};
  const BucketEntry entry{3, {{1, ChartDataAccT{3}}, {2, ChartDataAccN{}}}};
  // The first argument is the precedence of the surroundings: at 11 a value with arguments is put
  // in parentheses, at 0 it is not, and a name without arguments such as CDSRunning stays bare
  // even at 11. A negative number is bracketed as a constructor argument, (-5.0), but not as a
  // record field, cdIndex = -1. The numbers 1.0 and 2.5 show as sum 3.5, sum of squares 1 + 6.25 =
  // 7.25, smallest, largest and count.
  const std::vector<std::pair<std::string, std::string>> cases{
      {showsPrecChartDataKey(0, ChartDataKeyN{-5, 0}), "ChartDataKeyN (-5.0) 0.0"},
      {showsPrecChartDataKey(11, ChartDataKeyN{0.25, 1e7}), "(ChartDataKeyN 0.25 1.0e7)"},
      {showsPrecChartDataKey(0, march),
       "ChartDataKeyD (DateV 2016-03-01 00:00:00 UTC) (DateV 2016-04-01 00:00:00 UTC)"},
      {showsPrecChartDataKey(0, ChartDataKeyT{"a\"b"}), "ChartDataKeyT (TextV \"a\\\"b\")"},
      {showsPrecChartDataKey(11, ChartDataKeyNull{}), "ChartDataKeyNull"},
      {showsPrecBucketKey(0, BucketKey{ChartDataKeyN{0, 10}, std::nullopt}),
       "BucketKey (Just (ChartDataKeyN 0.0 10.0)) Nothing"},
      {showsPrecChartDataAccumulator(0, test::numbers({1.0, 2.5})),
       "ChartDataAccN (NumberV 3.5) (NumberV 7.25) (Just (NumberV 1.0)) (Just (NumberV 2.5)) 2"},
      {showsPrecChartDataAccumulator(11,
                                     ChartDataAccD{at("2016-03-01T00:00:00.5Z"), std::nullopt, -1}),
       "(ChartDataAccD (Just (DateV 2016-03-01 00:00:00.5 UTC)) Nothing (-1))"},
      {showBucketEntry(entry),
       "(3,[(1,ChartDataAccT 3),(2,ChartDataAccN (NumberV 0.0) (NumberV 0.0) Nothing Nothing 0)])"},
      {showBucketEntry(BucketEntry{-1, {}}), "(-1,[])"},
      {showsPrecPivotStatus(0, CDSFailed{PivotFailedStatus::NoHistogram, 1}),
       "CDSFailed NoHistogram (Just 1)"},
      {showsPrecPivotStatus(11, CDSFailed{PivotFailedStatus::CacheError, std::nullopt}),
       "(CDSFailed CacheError Nothing)"},
      {showsPrecPivotStatus(11, CDSRunning{}), "CDSRunning"},
      {showPivotFailedStatus(PivotFailedStatus::InvalidConfig), "InvalidConfig"},
      {showsPrecChartParams(0, ChartParams{{"a", 0}, entity::ChartDim{"b", -1}, {{"m", 2}}}),
       "ChartParams {cfDim1 = ChartDim {cdName = \"a\", cdIndex = 0}, cfDim2 = Just (ChartDim "
       "{cdName = \"b\", cdIndex = -1}), cfAgg = [ChartDim {cdName = \"m\", cdIndex = 2}]}"},
  };
  for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);

  const entity::Chart chart = test::sampleChart();
  const entity::Schema schema{{"n", entity::ColumnKind::NumberT}};
  // The chart is an argument of the constructor, so its text is taken at 11, while a column stands
  // between list brackets and is taken at 0.
  EXPECT_EQ(showsPrecCompleteChartDataTable(0, {{}, chart, schema}),
            "CompleteChartDataTable (fromList []) " + entity::showsPrecChart(11, chart) + " [" +
                entity::showsPrecColumn(0, schema[0]) + "]");
  BucketMap one;
  one[{ChartDataKeyNull{}, std::nullopt}] = BucketEntry{1, {}};
  // The outer 11 brackets the map itself, but inside a pair the precedence starts again, so
  // BucketKey gets no parentheses of its own.
  EXPECT_EQ(showsPrecBucketMap(11, one),
            "(fromList [(BucketKey (Just ChartDataKeyNull) Nothing,(1,[]))])");
}

TEST(ChartDataDisplayTest, TablesCompareBucketsWhateverTheirOrder) {
  const BucketKey a{ChartDataKeyN{0, 1}, std::nullopt};
  const BucketKey b{ChartDataKeyN{1, 2}, std::nullopt};
  const BucketEntry entry{2, {{0, ChartDataAccT{1}}, {1, ChartDataAccT{2}}}};
  BucketMap first;
  first[a] = entry;
  first[b] = BucketEntry{1, {}};
  BucketMap second;
  second[b] = BucketEntry{1, {}};
  second[a] = entry;
  const entity::Chart chart = test::sampleChart();
  EXPECT_EQ((CompleteChartDataTable{first, chart, {}}),
            (CompleteChartDataTable{second, chart, {}}));
  // The same accumulators in another metric order make another bucket.
  second[a] = BucketEntry{2, {{1, ChartDataAccT{2}}, {0, ChartDataAccT{1}}}};
  EXPECT_NE((CompleteChartDataTable{first, chart, {}}),
            (CompleteChartDataTable{second, chart, {}}));
  // Accumulators of different kinds never match.
  EXPECT_NE(ChartDataAccumulator(ChartDataAccT{0}), ChartDataAccumulator(ChartDataAccD{}));
}

}  // namespace
}  // namespace lumra::chartdata
