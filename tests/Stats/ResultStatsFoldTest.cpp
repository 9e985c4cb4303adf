/*
 * Feeds rows to the fold that gathers one statistics result per column, and checks what finishing
 * it returns. The columns are fixed when the fold is made, each row is pushed in turn, and
 * finishing consumes the fold. Small hand-made rows pin the order, the limits and the errors,
 * while random columns check that no value is lost between the bins and the null count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using entity::Column;
using entity::ColumnKind;
using entity::Field;
using test::ts;

ResultStats fold(const std::vector<Column>& columns, const std::vector<std::vector<Field>>& rows) {
  ResultStatsFold f = computeResultStats(columns);
  for (const auto& row : rows) f.push(row);
  // Finishing is called on an rvalue, so the fold is given up here and takes no more rows.
  return std::move(f).finish();
}

TEST(ResultStatsFoldTest, OneResultPerColumnInColumnOrder) {
  // Rows are counted even when there are no columns to hold statistics for.
  EXPECT_EQ(fold({}, {{}, {}}), (ResultStats{2, {}}));
  const std::vector<Column> columns = {
      {"d", ColumnKind::DateT}, {"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  // Without rows each column still gets a result of its own kind, in the order the columns were
  // declared, so readers can pair results and columns by index.
  const ResultStats empty = fold(columns, {});
  EXPECT_EQ(empty.resultStatsRowCount, 0);
  ASSERT_EQ(empty.resultStatsColumnStats.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<DateColumnResult>(empty.resultStatsColumnStats[0]));
  EXPECT_TRUE(std::holds_alternative<TextColumnResult>(empty.resultStatsColumnStats[1]));
  EXPECT_TRUE(std::holds_alternative<NumberColumnResult>(empty.resultStatsColumnStats[2]));
  EXPECT_EQ(
      std::get<DateColumnResult>(empty.resultStatsColumnStats[0]).result.dateStatResultNullCount,
      0);

  const Timestamp t = ts("2021-06-01T12:00:00Z");
  // The null in the text column adds to that column's null count only; the date and number beside
  // it are folded as usual.
  const ResultStats one = fold(columns, {{entity::DateF{t}, entity::NullF{}, entity::NumberF{2}}});
  const auto& date = std::get<DateColumnResult>(one.resultStatsColumnStats[0]).result;
  EXPECT_EQ(date.dateStatResultMin, t);
  EXPECT_EQ(date.dateStatResultCardinality, 1);
  EXPECT_EQ(date.dateStatResultTopK, (std::vector<DateCounterEntry>{{{t}, 1}}));
  EXPECT_EQ(
      std::get<TextColumnResult>(one.resultStatsColumnStats[1]).result.textStatResultNullCount, 1);
  EXPECT_EQ(std::get<NumberColumnResult>(one.resultStatsColumnStats[2]).result.numberStatResultSum,
            2.0);

  std::vector<std::vector<Field>> nulls(4, {entity::NullF{}, entity::NullF{}, entity::NullF{}});
  EXPECT_EQ(std::get<DateColumnResult>(fold(columns, nulls).resultStatsColumnStats[0])
                .result.dateStatResultNullCount,
            4);
}

// The cardinality counts all seven dates, while the list of top values stops at five.
TEST(ResultStatsFoldTest, SevenDistinctDatesGiveFiveTopEntries) {
  std::vector<std::vector<Field>> rows;
  for (int i = 0; i < 7; ++i)
    rows.push_back({entity::DateF{ts("2000-01-01T00:00:00Z") + std::chrono::hours(i)}});
  const ResultStats stats = fold({{"d", ColumnKind::DateT}}, rows);
  const auto& r = std::get<DateColumnResult>(stats.resultStatsColumnStats[0]).result;
  EXPECT_EQ(r.dateStatResultCardinality, 7);
  EXPECT_EQ(r.dateStatResultTopK->size(), 5u);
}

TEST(ResultStatsFoldTest, WrongKindsAndShortRowsFail) {
  ResultStatsFold f = computeResultStats(std::vector<Column>{{"n", ColumnKind::NumberT}});
  try {
    // The kind is checked as the cell is pushed, so the error surfaces here and not when the fold
    // is finished.
    f.push(std::vector<Field>{entity::TextF{"x"}});
    FAIL() << "a text cell in a number column must fail";
  } catch (const entity::FieldTypeError& e) {
    EXPECT_STREQ(e.what(), "value: wrong type");
  }
  ResultStatsFold g =
      computeResultStats(std::vector<Column>{{"a", ColumnKind::TextT}, {"b", ColumnKind::TextT}});
  // One cell for two columns: a row that is too short is a StatsError, a different type from the
  // one for a cell of the wrong kind.
  EXPECT_THROW(g.push(std::vector<Field>{entity::TextF{"x"}}), StatsError);
}

// A date column's values that no range or bin places (date texts, the infinite dates) are counted
// apart: neither as nulls nor in the range, the bins or the top values.
TEST(ResultStatsFoldTest, DatesNoBinPlacesAreCountedApart) {
  ResultStatsFold f = computeResultStats(std::vector<Column>{{"d", ColumnKind::DateT}});
  const Timestamp day = ts("2020-02-29T00:00:00Z");
  const entity::DateTextF zero{entity::DateText({0, 0, 0, 0}, "0000-00-00")};
  const entity::DateTextF far{entity::DateText({40000, 1, 1, 0}, "40000-01-01")};
  // Seven cells: the zero date twice, one far date and the two infinite dates make the 5 unplaced,
  // beside one null and one ordinary day. Because only that day is placed, it is both minimum and
  // maximum and fills the single bin, and the cardinality is 1.
  for (const Field& cell : {Field{zero}, Field{entity::DateF{day}}, Field{far}, Field{zero},
                            Field{entity::DateF{support::kInfiniteFuture}}, Field{entity::NullF{}},
                            Field{entity::DateF{support::kInfinitePast}}}) {
    f.push(std::vector<Field>{cell});
  }
  const ResultStats stats = std::move(f).finish();
  const auto& r = std::get<DateColumnResult>(stats.resultStatsColumnStats[0]).result;
  EXPECT_EQ(r.dateStatResultUnplacedCount, 5);
  EXPECT_EQ(r.dateStatResultNullCount, 1);
  EXPECT_EQ(r.dateStatResultMin, day);
  EXPECT_EQ(r.dateStatResultMax, day);
  EXPECT_EQ(r.dateStatResultBuckets.bins, (std::vector<DateBin>{{day, day, 1}}));
  EXPECT_EQ(r.dateStatResultCardinality, 1);
}

// Random number and date columns: the bins always add up to the non-null count and stay within
// the limit (dates may exceed it only at Century).
TEST(ResultStatsFoldTest, BinsSumToTheNonNullCountWithinTheLimit) {
  // The fixed seed repeats the same columns on each run, so a failing round number can be
  // reproduced.
  std::mt19937_64 rng(3);
  const double specials[] = {0.0,
                             -0.0,
                             1e-300,
                             -1e-300,
                             1.7e308,
                             -1.7e308,
                             5e-324,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
  for (int round = 0; round < 40; ++round) {
    const std::vector<Column> columns = {{"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}};
    ResultStatsFold f = computeResultStats(columns);
    std::int64_t finiteNumbers = 0;
    std::int64_t dates = 0;
    const int rows = static_cast<int>(rng() % 5000);
    // The remainder becomes a double before 20 is taken away; in unsigned arithmetic 3 - 20 would
    // wrap to a huge number. The scales run from 1e-20 to 1e19.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 40) - 20);
    // The spread is a power of two from 1 to 2^61, which makes columns from a single instant up to
    // very wide ranges and still fits the signed type.
    const std::int64_t dateSpread = static_cast<std::int64_t>(1) << (rng() % 62);
    for (int i = 0; i < rows; ++i) {
      Field n = entity::NullF{};
      // Of ten picks, 0 takes a special value, 1 to 8 a scaled random number, and 9 leaves the
      // cell null.
      const auto pick = rng() % 10;
      if (pick == 0) {
        n = entity::NumberF{specials[rng() % std::size(specials)]};
      } else if (pick < 9) {
        n = entity::NumberF{std::uniform_real_distribution<double>(-1e3, 1e3)(rng) * scale};
      }
      // NaN and infinity are left out of this tally because no bin can hold them.
      if (const auto* x = std::get_if<entity::NumberF>(&n); x && std::isfinite(x->number)) {
        ++finiteNumbers;
      }
      Field d = entity::NullF{};
      if (rng() % 8 != 0) {
        const auto ticks =
            static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(dateSpread));
        // Taking away half the spread centres the ticks on zero, so dates fall on both sides of
        // the epoch value: a spread of 8 gives -4 to 3.
        d = entity::DateF{Timestamp(support::UtcTicks(ticks - dateSpread / 2))};
        ++dates;
      }
      f.push(std::vector<Field>{n, d});
    }
    const ResultStats stats = std::move(f).finish();
    const auto& number = std::get<NumberColumnResult>(stats.resultStatsColumnStats[0]).result;
    std::int64_t numberTotal = 0;
    for (const auto& b : number.numberStatResultBuckets.bins) numberTotal += b.count;
    EXPECT_EQ(numberTotal, finiteNumbers) << round;
    EXPECT_LE(number.numberStatResultBuckets.bins.size(),
              static_cast<std::size_t>(kHistogramLimit));
    // The non-finite numbers are expected among the nulls, so bins and nulls together account for
    // each row.
    EXPECT_EQ(number.numberStatResultNullCount, rows - finiteNumbers);
    const auto& date = std::get<DateColumnResult>(stats.resultStatsColumnStats[1]).result;
    std::int64_t dateTotal = 0;
    for (const auto& b : date.dateStatResultBuckets.bins) dateTotal += b.count;
    EXPECT_EQ(dateTotal, dates) << round;
    // Century is the widest unit, so a range too long for it cannot be merged into fewer bins and
    // may pass the limit.
    if (date.dateStatResultBuckets.width != WidthD::Century) {
      EXPECT_LE(date.dateStatResultBuckets.bins.size(), static_cast<std::size_t>(kHistogramLimit));
    }
  }
}

}  // namespace
}  // namespace lumra::stats
