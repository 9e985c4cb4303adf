/*
 * Pins the wire format and reduction rules behind the dataset routes. Request bodies are parsed
 * from literal JSON and decoded, with failures compared as exact text, while answers are compared
 * as serialized strings, so a change of wording, key name or path fails here. The last test builds
 * a stored statistics result in memory, passes it through reduceResultStats and compares each
 * column with its input. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Routes/StatsReduction.hpp"
#include "Stats/HistogramCounter.hpp"

namespace lumra::client {
namespace {

// Returns the decoder's message, or an empty string when decoding succeeds, so a body that is
// wrongly accepted shows up as a mismatch with the expected text. Parsing stays outside the try,
// so only decode errors are turned into text.
std::string readFailure(const std::string& json) {
  const support::Json value = support::parseJson(json);
  try {
    newShareDatasetDataFromJSON(support::JsonIn(value));
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(DatasetTypesTest, ShareBodyReportsTheFirstFailure) {
  // The empty object lacks both keys yet must name cookie, which fixes the order of the checks. In
  // the last case element 0 is valid and element 1 is a number, so the path must carry the index,
  // $.schema[1].
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"schema":[]})", "Error in $: key \"cookie\" not present"},
      {R"({"cookie":"c"})", "Error in $: key \"schema\" not present"},
      {R"({})", "Error in $: key \"cookie\" not present"},
      {R"([])", "Error in $: expected NewShareDatasetData, encountered Array"},
      {R"({"cookie":1,"schema":"x"})",
       "Error in $.cookie: failed to parse field cookie: expected Text, encountered Number"},
      {R"({"cookie":"c","schema":[{"name":"a","type":"text"},1]})",
       "Error in $.schema[1]: failed to parse field schema: expected Column, encountered Number"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(readFailure(json), message) << json;
  // An empty cookie, an empty schema and an unknown key are all accepted.
  const support::Json ok = support::parseJson(R"({"cookie":"","schema":[],"extra":1})");
  const NewShareDatasetData data = newShareDatasetDataFromJSON(support::JsonIn(ok));
  EXPECT_EQ(data.cookie, "");
  EXPECT_TRUE(data.schema.empty());
}

TEST(DatasetTypesTest, AnswersAndTheCacheExceptionDisplay) {
  EXPECT_EQ(support::writeJson(copyResponseToJSON(0)), R"({"rowsCopied":0})");
  EXPECT_STREQ(CacheException("a\"b").what(), "CacheException \"a\\\"b\"");
  EXPECT_EQ(support::writeJson(ResultError{entity::Bid("abcdefghijklmnop")}.toJson()),
            R"({"resultBid":"abcdefghijklmnop"})");
}

TEST(DatasetTypesTest, TheStatsAnswerKeepsTheHundredMostFrequentTexts) {
  stats::TextStatResult text;
  text.textStatResultCounters = stats::TCounters{};
  auto& counters = text.textStatResultCounters->counters;
  // 148 texts counted once plus the two below make 150, so 50 must be dropped. The frequent two
  // are added last, so keeping the first 100 in stored order would lose them.
  for (int i = 0; i < 148; ++i) counters.push_back({entity::TextV{"t" + std::to_string(i)}, 1});
  counters.push_back({entity::TextV{"a"}, 5});
  counters.push_back({entity::TextV{"B"}, 5});
  text.textStatResultTopK = std::vector<stats::TextCounter>{{entity::TextV{"kept"}, 9}};

  stats::NumberStatResult number;
  number.numberStatResultBuckets =
      stats::Buckets{stats::Decimal::fromInt64(0),
                     {{stats::Decimal::fromInt64(1), stats::Decimal::fromInt64(1), 2}}};
  number.numberStatResultMedian = stats::Median{false, stats::Decimal::fromInt64(1)};

  const stats::ResultStats stored{7,
                                  {stats::TextColumnResult{text}, stats::NumberColumnResult{number},
                                   stats::TextColumnResult{stats::TextStatResult{}}}};
  const stats::ResultStats reduced = reduceResultStats(stored);
  EXPECT_EQ(reduced.resultStatsRowCount, 7);
  ASSERT_EQ(reduced.resultStatsColumnStats.size(), 3u);
  const auto& reducedText = std::get<stats::TextColumnResult>(reduced.resultStatsColumnStats[0]);
  const auto& kept = reducedText.result.textStatResultCounters->counters;
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0].value.value, "B");  // equal counts: code point order
  EXPECT_EQ(kept[1].value.value, "a");
  // The top list passes through unchanged, although "kept" is not among the counters.
  EXPECT_EQ(reducedText.result.textStatResultTopK, text.textStatResultTopK);
  const auto& reducedNumber =
      std::get<stats::NumberColumnResult>(reduced.resultStatsColumnStats[1]).result;
  EXPECT_EQ(reducedNumber.numberStatResultBuckets,
            stats::fitStoredBuckets(kStatsAnswerBins, number.numberStatResultBuckets));
  EXPECT_NE(reducedNumber.numberStatResultBuckets.width,
            stats::Decimal::fromInt64(0));  // bucketed now
  EXPECT_EQ(reducedNumber.numberStatResultMedian, number.numberStatResultMedian);
  // Counters that were absent stay absent instead of becoming an empty list.
  EXPECT_FALSE(std::get<stats::TextColumnResult>(reduced.resultStatsColumnStats[2])
                   .result.textStatResultCounters);
}

}  // namespace
}  // namespace lumra::client
