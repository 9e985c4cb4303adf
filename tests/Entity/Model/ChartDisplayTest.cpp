/*
 * Pins the display text of charts and snapshots and the way their fields, and those of datasets,
 * take part in equality. The display tests start from one nearly empty chart, compare its whole
 * text, then fill the optional fields and look for single fragments. The equality tests change one
 * thing in a copy and expect the copy to differ, except for JSON values that mean the same.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Entity/Model/ChartDisplay.hpp"
#include "EntitySamples.hpp"

namespace lumra::entity {
namespace {

using namespace samples;
using support::parseJson;

// Leaves the optional fields empty apart from ccDim1, which the equality test edits through its
// pointer. The update time is 250 ms after creation, so the text covers a whole second as well as
// a fraction, shown as .25 without trailing zeros.
Chart bareChart() {
  return Chart{Bid("abcdefghijklmnop"),
               DatasetKey{Bid("qrstuvwxyzabcdef")},
               ChartConfiguration{
                   {}, std::nullopt, std::nullopt, ChartType::Bar, ChartDim{"x", 0}, std::nullopt},
               std::nullopt,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               kTime,
               kTime + milliseconds(250)};
}

TEST(ChartDisplayTest, ChartAndSnapshotGoldens) {
  const std::string config =
      "ChartConfiguration {ccMetrics = [], ccXLabel = Nothing, ccYLabel = Nothing, ccChartType = "
      "Bar, ccDim1 = Just (ChartDim {cdName = \"x\", cdIndex = 0}), ccDim2 = Nothing}";
  const std::string bare =
      "Chart {chartBid = Bid \"abcdefghijklmnop\", chartDatasetBid = DatasetKey {unDatasetKey = "
      "Bid \"qrstuvwxyzabcdef\"}, chartConfig = " +
      config +
      ", chartTitle = Nothing, chartChartData = Nothing, chartPngData = Nothing, "
      "chartComputeStatus = Nothing, chartCreatedAt = 2016-01-02 03:04:05 UTC, chartUpdatedAt = "
      "2016-01-02 03:04:05.25 UTC}";
  EXPECT_EQ(showsPrecChart(10, bareChart()), bare);
  // A record gains parentheses at precedence 11 but not at 10.
  EXPECT_EQ(showsPrecChart(11, bareChart()), "(" + bare + ")");

  Chart full = bareChart();
  // Covers a quote, a backslash, a newline and a non-ASCII letter before a digit. The literal is
  // split because \xA9 would otherwise take in the 1.
  full.title =
      "q\"\\\n\xC3\xA9"
      "1";
  full.chartData = parseJson("[1]");
  // The length is given because the data starts with a zero byte, where a conversion from a plain
  // literal would stop. In the shown text \& parts \SO (0E) from H, since \SOH names another
  // character, and C8 appears as decimal 200.
  full.pngData = ByteString{std::string("\x00\x0EH\xC8", 4)};
  full.computeStatus = ChartComputeFailure{"no rows"};
  const std::string shown = showChart(full);
  EXPECT_NE(shown.find("chartTitle = Just \"q\\\"\\\\\\n\\233\\&1\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("chartChartData = Just (Array [Number 1.0])"), std::string::npos) << shown;
  EXPECT_NE(shown.find("chartPngData = Just \"\\NUL\\SO\\&H\\200\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("chartComputeStatus = Just (ChartComputeFailure \"no rows\")"),
            std::string::npos)
      << shown;
  full.computeStatus = ChartComputeSuccess{};
  // The comma in the pattern shows that no parentheses surround a constructor without arguments.
  EXPECT_NE(showChart(full).find("chartComputeStatus = Just ChartComputeSuccess,"),
            std::string::npos);

  // std::string() is a title that is present but empty, so it shows as Just "" and not as Nothing.
  Snapshot snapshot{full.bid,     full.datasetBid, full.config, std::string(),
                    std::nullopt, std::nullopt,    kTime};
  EXPECT_EQ(showSnapshot(snapshot),
            "Snapshot {snapshotBid = Bid \"abcdefghijklmnop\", snapshotDatasetBid = DatasetKey "
            "{unDatasetKey = Bid \"qrstuvwxyzabcdef\"}, snapshotConfig = Just (" +
                config +
                "), snapshotTitle = Just \"\", snapshotChartData = Nothing, snapshotPngData = "
                "Nothing, snapshotCreatedAt = 2016-01-02 03:04:05 UTC}");
  EXPECT_EQ(showListChart(std::vector<Chart>{}), "[]");
  EXPECT_EQ(showListChart(std::vector<Chart>{bareChart(), bareChart()}),
            "[" + bare + "," + bare + "]");
  EXPECT_EQ(showListSnapshot(std::vector<Snapshot>{}), "[]");
}

TEST(ChartEqualityTest, FieldsCompareByTheirKindsRules) {
  const Chart chart = bareChart();
  // Edits a copy, so a comparison with chart differs in just what the lambda touched.
  const auto changed = [&](auto change) {
    Chart other = chart;
    change(other);
    return other;
  };
  EXPECT_EQ(chart, chart);
  EXPECT_FALSE(chart != chart);
  EXPECT_NE(chart, changed([](Chart& c) { c.updatedAt += support::UtcTicks(1); }));
  // An empty title is not the same as an absent one.
  EXPECT_NE(chart, changed([](Chart& c) { c.title = ""; }));
  EXPECT_NE(chart, changed([](Chart& c) { c.computeStatus = ChartComputeSuccess{}; }));
  EXPECT_NE(changed([](Chart& c) { c.computeStatus = ChartComputeFailure{"a"}; }),
            changed([](Chart& c) { c.computeStatus = ChartComputeFailure{"b"}; }));
  EXPECT_NE(changed([](Chart& c) { c.pngData = ByteString{"ab"}; }),
            changed([](Chart& c) { c.pngData = ByteString{"ac"}; }));
  // JSON values compare by value: member order is free and 1 equals 1.0.
  EXPECT_EQ(changed([](Chart& c) { c.chartData = parseJson(R"({"a":1,"b":[2]})"); }),
            changed([](Chart& c) { c.chartData = parseJson(R"({"b":[2.0],"a":1.0})"); }));
  // Dereferencing ccDim1 relies on bareChart having set it.
  EXPECT_NE(chart, changed([](Chart& c) { c.config.ccDim1->cdName = "y"; }));

  const Dataset dataset = sampleRecord<Dataset>(true);
  Dataset other = dataset;
  other.schema = Schema{};
  EXPECT_NE(dataset, other);
  other = dataset;
  other.rowCount = 0;
  EXPECT_NE(dataset, other);
  other = dataset;
  // Order counts in the notices. The check needs a sample with at least two notices that differ.
  std::swap(other.notices[0], other.notices[1]);
  EXPECT_NE(dataset, other);

  // This sample must hold a config, or the reset below would change nothing and the comparison
  // would fail.
  Snapshot snapshot = sampleRecord<Snapshot>(false);
  Snapshot noConfig = snapshot;
  noConfig.config.reset();
  EXPECT_NE(snapshot, noConfig);
}

}  // namespace
}  // namespace lumra::entity
