/*
 * Runs statistics through the result cache on disk: rows are written, streamed back in batches,
 * folded, and the finished statistics are stored and read again under the same id. A second case
 * stores a document of the wrong shape and checks which error the reader raises.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Cache/CacheTestDir.hpp"
#include "Cache/ResultCacheError.hpp"
#include "Stats/ResultStatsFile.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using entity::Column;
using entity::ColumnKind;
using entity::Field;

class ResultStatsFileTest : public cache::CacheTestDir {};

const entity::Bid kBid = *entity::parseBid("abcdefghijklmnop");

// Rows go into the cache, come back out of it as the executor reads them, are folded, and the
// statistics written beside them read back equal.
TEST_F(ResultStatsFileTest, StatisticsOfCachedRowsReadBackEqual) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  const std::vector<Column> columns = {
      {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}, {"t", ColumnKind::TextT}};
  cache::ResultWriter writer = resultCache.writeResultRows(kBid, columns);
  std::vector<cache::CacheRow> rows;
  // Number cells are null at every eleventh row from row 0, 273 in all, and the texts repeat after
  // 40 values. The dates step by 61 seconds from an hour before the year 2000, so they cross
  // midnight and the year's end.
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(
        {i % 11 == 0 ? Field{entity::NullF{}} : Field{entity::NumberF{i * 0.37 - 400}},
         Field{entity::DateF{test::ts("1999-12-31T23:00:00Z") + std::chrono::seconds(i * 61)}},
         Field{entity::TextF{"t" + std::to_string(i % 40)}}});
  }
  ASSERT_FALSE(writer.append(rows));
  writer.finish();

  ResultStatsFold fold = computeResultStats(columns);
  auto stream = resultCache.readResultRows(kBid, columns);
  for (;;) {
    // A batch can be a failure or a success without a result; only the latter ends the stream
    // normally.
    auto batch = stream->next();
    ASSERT_FALSE(batch.isFailure());
    if (!batch.result()) break;
    for (const auto& row : *batch.result()) fold.push(row);
  }
  const ResultStats stats = std::move(fold).finish();
  EXPECT_EQ(stats.resultStatsRowCount, 3000);
  // Must come before the write: it shows that a missing statistics file reads as nothing rather
  // than as an error.
  EXPECT_FALSE(readResultStatsFile(resultCache, kBid));
  writeResultStatsFile(resultCache, kBid, stats);
  EXPECT_EQ(readResultStatsFile(resultCache, kBid), stats);
}

TEST_F(ResultStatsFileTest, AFileThatDoesNotReadIsAParseErrorOfThatFile) {
  const cache::ResultCache resultCache(dir(), 20, [](support::Json) {});
  // Valid JSON, so the failure comes from the missing key and not from the syntax.
  resultCache.writeStatsFile(kBid, support::parseJson(R"({"count":1})"));
  try {
    readResultStatsFile(resultCache, kBid);
    FAIL() << "a document without columnStats must not read";
  } catch (const cache::ResultCacheParseError& e) {
    EXPECT_EQ(e.rcpfError(), R"(Error in $: key "columnStats" not present)");
    EXPECT_EQ(e.rcpfFilePath(), (resultCache.resultDirPath(kBid) / "stats.json").string());
  }
}

}  // namespace
}  // namespace lumra::stats
