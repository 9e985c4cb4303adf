/*
 * Runs the chart computation over rows that went through the result cache and follows its answer
 * into the chart data file and back. The usual path is store, which writes rows and folds their
 * statistics, then runChartDataJob over the rows read back, then writeChartDataFile and
 * readChartDataFile. Where a test needs a broken or unread input, it skips the cache and hands
 * computeChartData a callback stream of its own. The two entry points differ on failure: the job
 * puts it into its answer and logs it, while computeChartData returns a failed state or throws.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Cache/CacheTestDir.hpp"
#include "Cache/ResultCache.hpp"
#include "ChartData/ChartDataJob.hpp"
#include "ChartData/ChartDataJson.hpp"
#include "ChartData/ChartDataTestUtil.hpp"
#include "ChartData/PivotFile.hpp"
#include "Stats/TextKey.hpp"
#include "Support/Stream.hpp"

namespace lumra::chartdata {
namespace {

using entity::ChartDim;
using entity::ColumnKind;
using entity::Field;

const entity::Bid kBid("abcdefghijklmnop");
// The order of these columns gives the indexes used throughout: 0 is the number, 1 the date and 2
// the text. Rows must hold their cells in the same order.
const entity::Schema kSchema{
    {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}, {"t", ColumnKind::TextT}};

class ChartDataJobTest : public cache::CacheTestDir {
 protected:
  // Writes the rows into the cache and returns their statistics.
  stats::ResultStats store(const cache::ResultCache& resultCache,
                           const std::vector<cache::CacheRow>& rows) {
    // append answers with a value only when it fails, hence the EXPECT_FALSE. The statistics are
    // folded from the same rows in memory, not from the cache, so they describe exactly what the
    // job will read; a test that wants a mismatch has to make one itself.
    cache::ResultWriter writer = resultCache.writeResultRows(kBid, kSchema);
    EXPECT_FALSE(writer.append(rows));
    writer.finish();
    return test::foldStats(kSchema, rows);
  }
};

std::vector<cache::CacheRow> sampleRows(int count) {
  std::vector<cache::CacheRow> rows;
  // Every 13th number is null, starting with row 0, the dates advance by 7 hours a row, and the
  // texts cycle through t0 to t4. With 5000 rows that makes 385 null numbers, at 0, 13 and so on
  // up to 4992.
  for (int i = 0; i < count; ++i) {
    rows.push_back(
        {i % 13 == 0 ? test::null() : test::num(i * 0.5),
         Field{entity::DateF{test::at("2016-01-01T00:00:00Z") + std::chrono::hours(i * 7)}},
         test::text("t" + std::to_string(i % 5))});
  }
  return rows;
}

TEST_F(ChartDataJobTest, CachedResultWithinTheLimitRoundTripsThroughPivotFile) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  const auto rows = sampleRows(5000);
  const stats::ResultStats stats = store(resultCache, rows);
  // The first and third metrics name the same column and differ only in their aggregation. The
  // parameters derived from this carry columns without an aggregation, which is why the two become
  // one accumulator.
  const entity::ChartConfiguration config{{entity::ChartMetric{"n", 0, entity::AggType::Average},
                                           entity::ChartMetric{"t", 2, entity::AggType::Count},
                                           entity::ChartMetric{"n", 0, entity::AggType::Sum}},
                                          {},
                                          {},
                                          entity::ChartType::Bar,
                                          ChartDim{"n", 0},
                                          ChartDim{"d", 1}};
  // Passing the number of columns turns on the range check of the indexes; a refused configuration
  // would give no parameters.
  const auto params = chartParamsFromConfiguration(config, kSchema.size());
  ASSERT_TRUE(params);
  const entity::Chart chart = test::sampleChart(config);
  std::vector<std::string> logged;
  const ChartDataResponse answer =
      runChartDataJob(resultCache.readResultRows(kBid, kSchema), kSchema, chart, *params, stats,
                      [&](const std::string& m) { logged.push_back(m); });
  EXPECT_TRUE(logged.empty());
  ASSERT_TRUE(std::holds_alternative<CDSComplete>(answer.state))
      << writeJson(pivotStatusToJSON(answer.state));
  const BucketMap& buckets = answer.table->buckets;
  // The bound comes to 2121, far below the 5000 rows, so the check fails if rows get a bucket each
  // instead of being grouped.
  EXPECT_LE(buckets.size(), static_cast<std::size_t>(100 * 20 + 20 + 100 + 1));
  // The row counts must add up to every stored row. That includes the 385 rows whose number is
  // null: they land in buckets whose first key is present, because a null cell has a key of its
  // own and is not a missing dimension.
  std::int64_t total = 0;
  for (const auto& [key, entry] : buckets) {
    total += entry.rowCount;
    ASSERT_TRUE(key.dim1 && key.dim2);
    // The repeated metric is kept once; metrics in column order.
    ASSERT_EQ(entry.metrics.size(), 2u);
    EXPECT_EQ(entry.metrics[0].first, 0);
    EXPECT_EQ(entry.metrics[1].first, 2);
  }
  EXPECT_EQ(total, 5000);

  writeChartDataFile(resultCache, kBid, answer);
  const auto back = readChartDataFile(resultCache, kBid);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->table->buckets, buckets);
  EXPECT_EQ(back->chart, chart);
}

// Two long texts that share the prefix kept of them are two values of the statistics and two bars
// of a chart, also once the answer is read back from its file; both bars show the kept prefix.
TEST_F(ChartDataJobTest, LongTextsSharingTheirKeptPrefixAreTwoBars) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  // The prefix fills the kept length exactly, so the letter added to it is the first byte that is
  // cut off.
  const std::string prefix(stats::kKeptTextBytes, 'p');
  const std::string first = prefix + "a";
  const std::string second = prefix + "b";
  std::vector<cache::CacheRow> rows;
  for (const std::string& text : {first, second, first}) {
    rows.push_back(
        {test::num(1), Field{entity::DateF{test::at("2016-01-01T00:00:00Z")}}, test::text(text)});
  }
  const stats::ResultStats stats = store(resultCache, rows);
  const auto& textStats = std::get<stats::TextColumnResult>(stats.resultStatsColumnStats[2]).result;
  ASSERT_TRUE(textStats.textStatResultCounters);
  EXPECT_EQ(textStats.textStatResultCounters->counters.size(), 2u);

  const ChartParams byText{ChartDim{"t", 2}, std::nullopt, {}};
  const ChartDataResponse answer = runChartDataJob(resultCache.readResultRows(kBid, kSchema),
                                                   kSchema, test::sampleChart(), byText, stats, {});
  ASSERT_TRUE(std::holds_alternative<CDSComplete>(answer.state));
  // The buckets are compared by their counts alone, as the visible keys cannot tell which bar is
  // which: the first text occurs twice and the second once.
  std::multiset<std::int64_t> counts;
  for (const auto& [key, entry] : answer.table->buckets) counts.insert(entry.rowCount);
  EXPECT_EQ(counts, (std::multiset<std::int64_t>{1, 2}));

  writeChartDataFile(resultCache, kBid, answer);
  const auto back = readChartDataFile(resultCache, kBid);
  ASSERT_TRUE(back && back->table);
  EXPECT_EQ(back->table->buckets, answer.table->buckets);
  // The result of find is dereferenced unchecked, so the member must exist. The reference returned
  // points into the object passed in.
  const auto member = [](const support::Json& object,
                         std::string_view key) -> const support::Json& {
    return *object.asObject()->find(key);
  };
  // Kept in a variable because bars refers into it until the loop below is done.
  const support::Json written = chartDataResponseToJSON(answer);
  const support::JsonArray& bars = *member(member(written, "table"), "data").asArray();
  ASSERT_EQ(bars.size(), 2u);
  for (const support::Json& bar : bars) {
    EXPECT_EQ(*member(member(member(bar, "bucket"), "dim1"), "min").asString(),
              prefix + std::string(stats::kCutMark));
  }
}

// A date text has no place on a time axis: its row is left out of every bucket and counted, on
// either dimension, and as a date metric it is counted apart from the nulls; the count is kept in
// pivot.json.
TEST_F(ChartDataJobTest, DateTextsAreLeftOffTheTimeAxisAndCounted) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  const Field day{entity::DateF{test::at("2016-01-01T00:00:00Z")}};
  const Field zero{entity::DateTextF{entity::DateText({0, 0, 0, 0}, "0000-00-00")}};
  // Rows two and four hold the date text and the last row a null date. The null is an ordinary key
  // on the date axis and only the date texts have no place there.
  const std::vector<cache::CacheRow> rows{{test::num(1), day, test::text("a")},
                                          {test::num(2), zero, test::text("a")},
                                          {test::num(3), day, test::text("b")},
                                          {test::num(4), zero, test::text("b")},
                                          {test::num(5), test::null(), test::text("b")}};
  const stats::ResultStats stats = store(resultCache, rows);
  // Rows off the axis and placed rows add up to the five rows stored. With the date as first or
  // second dimension that is 2 + 3; in the third case the date is only a metric, so all 5 are
  // placed and the two date texts show up in the accumulators instead.
  const struct {
    ChartParams params;
    std::int64_t offTheAxis;
    std::int64_t placedRows;
  } cases[] = {
      {{ChartDim{"d", 1}, std::nullopt, {ChartDim{"n", 0}}}, 2, 3},
      {{ChartDim{"t", 2}, ChartDim{"d", 1}, {}}, 2, 3},
      {{ChartDim{"t", 2}, std::nullopt, {ChartDim{"d", 1}}}, 0, 5},
  };
  for (const auto& c : cases) {
    const ChartDataResponse answer =
        runChartDataJob(resultCache.readResultRows(kBid, kSchema), kSchema, test::sampleChart(),
                        c.params, stats, {});
    ASSERT_TRUE(std::holds_alternative<CDSComplete>(answer.state));
    EXPECT_EQ(answer.table->unplacedCount, c.offTheAxis);
    std::int64_t placed = 0;
    std::int64_t apart = 0;
    for (const auto& [key, entry] : answer.table->buckets) {
      placed += entry.rowCount;
      for (const auto& [index, accumulator] : entry.metrics) {
        if (const auto* d = std::get_if<ChartDataAccD>(&accumulator)) apart += d->unplacedCount;
      }
    }
    EXPECT_EQ(placed, c.placedRows);
    // Only the third case has column 1 as its metric and so expects 2. The test for an empty list
    // must come first, since the second case has no metric to index.
    EXPECT_EQ(apart, c.params.cfAgg.empty() || c.params.cfAgg[0].cdIndex != 1 ? 0 : 2);
    writeChartDataFile(resultCache, kBid, answer);
    const auto back = readChartDataFile(resultCache, kBid);
    ASSERT_TRUE(back && back->table);
    EXPECT_EQ(*back->table, *answer.table);
  }
}

TEST_F(ChartDataJobTest, AFailingComputationStillGivesAnAnswer) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  const auto rows = sampleRows(50);
  const stats::ResultStats stats = store(resultCache, rows);
  // Statistics that call column 2 a number column, while its cells are texts.
  stats::ResultStats lying = stats;
  lying.resultStatsColumnStats[2] = lying.resultStatsColumnStats[0];
  const ChartParams byText{ChartDim{"t", 2}, std::nullopt, {}};
  std::vector<std::string> logged;
  const ChartDataResponse answer =
      runChartDataJob(resultCache.readResultRows(kBid, kSchema), kSchema, test::sampleChart(),
                      byText, lying, [&](const std::string& m) { logged.push_back(m); });
  // The mismatch does not escape the job: it comes back as a failed state without a column index,
  // beside an empty table and the chart and schema, and its text is logged once.
  EXPECT_EQ(answer.state, PivotStatus(CDSFailed{PivotFailedStatus::CacheError, std::nullopt}));
  ASSERT_TRUE(answer.table && answer.chart && answer.schema);
  EXPECT_TRUE(answer.table->buckets.empty());
  EXPECT_EQ(logged, std::vector<std::string>{"Value/stats result type mismatch"});

  // A stream that fails after a batch: CacheError, the buckets so far dropped.
  bool pulled = false;
  // The callback's answers have three meanings: a batch of rows, an empty optional for the end of
  // the stream, and a Failure for an error. Here the first call gives 50 good rows and the second
  // fails, so there are partial buckets to drop.
  support::CallbackStream<cache::CacheRow> failing(
      [&]() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        if (pulled) return support::Failure{"disk"};
        pulled = true;
        return std::optional(rows);
      });
  const auto outcome = computeChartData(failing, kSchema, test::sampleChart(), byText, stats);
  EXPECT_EQ(std::get<CDSFailed>(outcome), (CDSFailed{PivotFailedStatus::CacheError, std::nullopt}));
}

TEST_F(ChartDataJobTest, IndexesOutsideTheResultAreRefused) {
  entity::ChartConfiguration config;
  EXPECT_FALSE(chartParamsFromConfiguration(config, 3));  // no first dimension
  config.ccDim1 = ChartDim{"x", 3};
  EXPECT_FALSE(chartParamsFromConfiguration(config, 3));
  // The dimension is made valid again first, so that the metric at -1 is the only reason left to
  // refuse.
  config.ccDim1 = ChartDim{"x", 0};
  config.ccMetrics = {entity::ChartMetric{"m", -1, entity::AggType::Sum}};
  EXPECT_FALSE(chartParamsFromConfiguration(config, 3));

  // Statistics shorter than the schema: the job ends with the failed state, no read beyond them.
  const auto rows = sampleRows(3);
  stats::ResultStats stats = test::foldStats(kSchema, rows);
  stats.resultStatsColumnStats.pop_back();
  support::CallbackStream<cache::CacheRow> stream(
      []() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        return std::optional<std::vector<cache::CacheRow>>();
      });
  // Two columns of statistics are left for a schema of three. Index 0 is still covered and index 2
  // is not, so the failure must name 2.
  const ChartParams params{ChartDim{"n", 0}, ChartDim{"t", 2}, {}};
  EXPECT_EQ(
      std::get<CDSFailed>(computeChartData(stream, kSchema, test::sampleChart(), params, stats)),
      (CDSFailed{PivotFailedStatus::InvalidConfig, 2}));

  // Without a schema the indexes meet the statistics only, and no row is read.
  config.ccMetrics.clear();
  config.ccDim1 = ChartDim{"x", 7};
  ASSERT_TRUE(chartParamsFromConfiguration(config, std::nullopt));
  // Pulling from this stream gives an error, so getting a table or InvalidConfig from the calls
  // below, and not CacheError, shows that no row was asked for. Indexes 0 and 2 lie within the
  // three columns of statistics and give an empty table; 7 lies beyond them and is refused.
  support::CallbackStream<cache::CacheRow> unread(
      []() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        return support::Failure{"read"};
      });
  const auto empty =
      computeChartData(unread, {}, test::sampleChart(), params, test::foldStats(kSchema, rows));
  ASSERT_TRUE(std::holds_alternative<CompleteChartDataTable>(empty));
  EXPECT_TRUE(std::get<CompleteChartDataTable>(empty).buckets.empty());
  EXPECT_EQ(std::get<CDSFailed>(computeChartData(unread, {}, test::sampleChart(),
                                                 ChartParams{ChartDim{"x", 7}, {}, {}},
                                                 test::foldStats(kSchema, rows))),
            (CDSFailed{PivotFailedStatus::InvalidConfig, 7}));

  // A row shorter than a metric index abandons the computation.
  const ChartParams metricBeyond{ChartDim{"n", 0}, std::nullopt, {ChartDim{"t", 2}}};
  bool pulled = false;
  support::CallbackStream<cache::CacheRow> shortRows(
      [&]() -> support::Outcome<std::optional<std::vector<cache::CacheRow>>> {
        if (pulled) return std::optional<std::vector<cache::CacheRow>>();
        pulled = true;
        // One cell is enough for the dimension at index 0 but not for the metric at index 2.
        // Schema and statistics do cover index 2, so the mistake shows only once the row is read.
        return std::optional(std::vector<cache::CacheRow>{{test::num(1)}});
      });
  // This comes out as an exception and not as a CDSFailed value, so a direct caller of
  // computeChartData has to be ready for both.
  EXPECT_THROW(computeChartData(shortRows, kSchema, test::sampleChart(), metricBeyond,
                                test::foldStats(kSchema, rows)),
               ChartDataError);
}

TEST(ChartDataMetricsTest, RepeatsDroppedAndSortedStablyByIndex) {
  // Columns a and b share index 1 and both stay, in the order given, so a repeat means the same
  // name and the same index. Only the second c at 3 is dropped.
  const std::vector<ChartDim> cfAgg{{"c", 3}, {"a", 1}, {"c", 3}, {"b", 1}};
  EXPECT_EQ(metricColumns(cfAgg), (std::vector<ChartDim>{{"a", 1}, {"b", 1}, {"c", 3}}));
}

}  // namespace
}  // namespace lumra::chartdata
