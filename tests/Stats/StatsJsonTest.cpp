/*
 * Folds small and random tables into column statistics, writes them as JSON and reads them back,
 * checking both the exact text and equality of the values. The path is columns, then a fold that
 * takes one row per push, then finish, then the writer, then the reader; most tests enter this
 * path partway with a value or a text made by hand. The reading side gets its own cases: how
 * numbers become 64-bit integers, which message and path a bad document yields, and what a reader
 * tolerates. Random data comes last, with a fixed seed, to reach shapes the fixed sample doesn't.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsDisplay.hpp"
#include "Stats/StatsJson.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using entity::Column;
using entity::ColumnKind;
using entity::Field;
using support::Json;
using support::JsonDecodeError;
using support::JsonIn;
using test::bin;
using test::dec;
using test::ts;

// Gives each column three values and one null, with one value repeated, so that counts, null
// counts and top lists all differ from the row count of 4. The numbers 1, 2.5 and 2.5 sum to 6 and
// average 2; their squared deviations 1, 0.25 and 0.25 add up to 1.5, and dividing by the 3 values
// gives the variance 0.5 that the golden text holds. Changing a row here means changing that text
// too.
ResultStats sampleStats() {
  const std::vector<Column> columns = {
      {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}, {"t", ColumnKind::TextT}};
  // The kinds in the columns and the fields in each pushed row go by position: number, date, text.
  // A new column needs a field in every row below.
  ResultStatsFold fold = computeResultStats(columns);
  const Timestamp t1 = ts("2016-03-01T00:00:00Z");
  const Timestamp t2 = ts("2016-03-01T13:45:07.25Z");
  fold.push(std::vector<Field>{entity::NumberF{1}, entity::DateF{t1}, entity::TextF{"a"}});
  fold.push(std::vector<Field>{entity::NumberF{2.5}, entity::DateF{t2}, entity::TextF{"b"}});
  fold.push(std::vector<Field>{entity::NumberF{2.5}, entity::NullF{}, entity::TextF{"a"}});
  fold.push(std::vector<Field>{entity::NullF{}, entity::DateF{t1}, entity::NullF{}});
  // finish is called on an rvalue, so the fold is used up here and must not take further rows.
  return std::move(fold).finish();
}

// Written members come in the writer's order; readers find them by name.
constexpr std::string_view kGolden =
    R"json({"count":4,"columnStats":[{"type":"number","sum":6,"min":1,"max":2.5,"average":2,"variance":0.5,"nullCount":1,"histogram":{"width":0,"buckets":[{"min":1,"max":1,"count":1},{"min":2.5,"max":2.5,"count":2}]},"median":{"median":2.5,"estimated":false},"cardinality":2,"topK":[{"value":2.5,"count":2},{"value":1,"count":1}]},{"type":"date","min":"2016-03-01T00:00:00Z","max":"2016-03-01T13:45:07.25Z","nullCount":1,"unplacedCount":0,"histogram":{"width":"exact","buckets":[{"min":"2016-03-01T00:00:00Z","max":"2016-03-01T00:00:00Z","count":2},{"min":"2016-03-01T13:45:07.25Z","max":"2016-03-01T13:45:07.25Z","count":1}]},"cardinality":2,"topK":[{"value":"2016-03-01T00:00:00Z","count":2},{"value":"2016-03-01T13:45:07.25Z","count":1}]},{"type":"text","nullCount":1,"histogram":[{"value":"a","count":2},{"value":"b","count":1}],"cardinality":2,"topK":[{"value":"a","count":2},{"value":"b","count":1}]}]})json";

// Parses and decodes in one step, so a syntax error and a wrongly shaped document both surface as
// the decoder's failure, which failureOf relies on.
ResultStats readBack(const std::string& text) {
  return support::decodeJson(text, resultStatsFromJSON);
}

// Pins the text byte for byte, member order included, and then shows that the reader loses
// nothing. Comparing only the round trip would let a renamed member pass if writer and reader
// changed together.
TEST(StatsJsonTest, GoldenDocumentOfANumberADateAndATextColumn) {
  const ResultStats stats = sampleStats();
  const std::string text = support::writeJson(resultStatsToJSON(stats));
  EXPECT_EQ(text, kGolden);
  EXPECT_EQ(readBack(text), stats);
  // An earlier version wrote no count of unplaced dates: its files read as counting none.
  std::string earlier(kGolden);
  // 18 is the length of the member with its trailing comma: 15 characters for the quoted name,
  // then the colon, the digit and the comma. The comma has to go as well, or the text would no
  // longer parse.
  earlier.erase(earlier.find(R"("unplacedCount":0,)"), 18);
  // Equality holds because the sample's own unplaced count is 0; a sample with unplaced dates
  // would not compare equal after the erasure.
  EXPECT_EQ(readBack(earlier), stats);
}

// JSON has no spelling for infinity or NaN, so such values are written as null, just like values
// that are absent. The two cases can't be told apart afterwards: reading gives the absent value
// back.
TEST(StatsJsonTest, AbsentAndNonFiniteValuesAreNull) {
  NumberStatResult number;
  number.numberStatResultSum = std::numeric_limits<double>::infinity();
  number.numberStatResultAverage = std::numeric_limits<double>::quiet_NaN();
  number.numberStatResultVariance = -std::numeric_limits<double>::infinity();
  const std::string text = support::writeJson(numberStatResultToJSON(number));
  EXPECT_EQ(
      text,
      R"({"type":"number","sum":null,"min":null,"max":null,"average":null,"variance":null,)"
      R"("nullCount":0,"histogram":{"width":0,"buckets":[]},"median":null,"cardinality":null,)"
      R"("topK":null})");
  const NumberStatResult back = support::decodeJson(text, numberStatResultFromJSON);
  // Not equal to the number that was written: its infinite sum, NaN average and infinite variance
  // have come back as absent, which leaves a default result.
  EXPECT_EQ(back, NumberStatResult{});
  EXPECT_EQ(support::writeJson(textStatResultToJSON(TextStatResult{})),
            R"({"type":"text","nullCount":0,"histogram":null,"cardinality":null,"topK":null})");
  // Without columns the list is written as an empty array, not as null.
  EXPECT_EQ(support::writeJson(resultStatsToJSON({0, {}})), R"({"count":0,"columnStats":[]})");
}

// Covers years that don't fit the plain four-digit form: a negative one, year 0, one with leading
// zeros and one with five digits. Each text must come back unchanged, padding and fraction
// included, since the written form is compared with the input itself.
TEST(StatsJsonTest, TimestampsBeforeYearOneLongYearsAndLeapSecondsRoundTrip) {
  for (const char* text :
       {"-0044-03-15T12:00:00Z", "0000-01-01T00:00:00Z", "0099-12-31T23:59:59.000001Z",
        "12000-01-01T00:00:00Z", "2016-12-31T23:59:60Z", "2016-12-31T23:59:60.5Z"}) {
    const DateBin b{ts(text), ts(text), 1};
    const Json written = dateBinToJSON(b);
    EXPECT_EQ(written.asObject()->find("min")->asString()->c_str(), std::string(text));
    EXPECT_EQ(dateBinFromJSON(JsonIn(written)), b) << text;
  }
  // A leap second is neither the start of the next day nor second 59.
  const DateBin leap{ts("2016-12-31T23:59:60Z"), ts("2016-12-31T23:59:60.5Z"), 1};
  // Only the lower end differs in these two comparisons, so an equal result could come only from
  // the leap second being folded into a neighbouring second.
  EXPECT_NE(leap, (DateBin{ts("2017-01-01T00:00:00Z"), ts("2016-12-31T23:59:60.5Z"), 1}));
  EXPECT_NE(leap, (DateBin{ts("2016-12-31T23:59:59Z"), ts("2016-12-31T23:59:60.5Z"), 1}));
}

// Fractions are cut toward zero, and the integer left over is reduced modulo 2^64 into the signed
// range, so out-of-range input is no error. For instance 9223372036854775808 is 2^63 and lands on
// the minimum, 18446744073709551616 is 2^64 and lands on 0, and -0.5 becomes 0, not -1.
TEST(StatsJsonTest, IntegerMembersTruncateAndWrap) {
  struct Case {
    const char* json;
    std::int64_t value;
  };
  // The huge exponents have simple answers: every power of ten from 10^64 up is a multiple of 2^64
  // and so wraps to 0, while 1e-400 and 1e-1000000000 truncate to 0. They also guard against a
  // conversion that writes out all the digits, which a billion-digit number would make very slow.
  const Case cases[] = {
      {"3.99", 3},
      {"-3.99", -3},
      {"-0.5", 0},
      {"1e2", 100},
      {"0.5e1", 5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"1e19", static_cast<std::int64_t>(10000000000000000000ULL)},
      {"18446744073709551616", 0},
      {"1e100", 0},
      {"1e-400", 0},
      {"1e-1000000000", 0},
      {"1e1000000000", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::decodeJson(c.json, wrappingInt64FromJSON), c.value) << c.json;
  }
}

// Returns the message of a decode failure. Exceptions of other types pass through and fail the
// test, and a text that reads well gives "no failure", which matches none of the expected
// messages.
std::string failureOf(const std::string& text) {
  try {
    readBack(text);
  } catch (const JsonDecodeError& e) {
    return e.what();
  }
  return "no failure";
}

// The argument has to be one whole JSON value, braces included, and becomes the only column. That
// is why the paths expected for it start with $.columnStats[0].
std::string column(const std::string& members) {
  return R"({"count":1,"columnStats":[)" + members + "]}";
}

// The members of a valid number column apart from type and median, without braces. With all of
// these readable, a case that adds a faulty median is sure to fail at the median and nowhere
// earlier.
const std::string kNumberMembers =
    R"("sum":null,"min":null,"max":null,"average":null,"variance":null,"nullCount":0,)"
    R"("histogram":{"width":0,"buckets":[]},"cardinality":null,"topK":null)";

// A message has two parts: the path to the fault and a chain of "failed to parse field" from the
// outermost field inward. List positions show in the path but add no link to the chain. A value of
// the wrong kind is located at its own key, while a missing key is located at the object that
// lacks it, as in "$" for an absent count.
TEST(StatsJsonTest, ReadingFailuresNameTheFirstFaultAndItsPlace) {
  struct Case {
    std::string json;
    std::string failure;
  };
  // Several documents hold more than one fault on purpose, to pin the order of reading. With a
  // null count and a columnStats of 5, the count is reported; a text column with an object as
  // histogram and no cardinality fails at the histogram; a number column holding just a bad sum
  // fails at the sum, not at the members it lacks. Reordering the reads in a decoder changes these
  // messages.
  const Case cases[] = {
      {"[]", "Error in $: expected ResultStats, encountered Array"},
      {R"({"columnStats":[]})", R"(Error in $: key "count" not present)"},
      {R"({"count":null,"columnStats":5})",
       "Error in $.count: failed to parse field count: expected Int, encountered Null"},
      {R"({"count":"5","columnStats":[]})",
       "Error in $.count: failed to parse field count: expected Int, encountered String"},
      {R"({"count":1,"columnStats":{}})",
       "Error in $.columnStats: failed to parse field columnStats: expected [a], encountered "
       "Object"},
      {column("5"),
       "Error in $.columnStats[0]: failed to parse field columnStats: expected ColumnResult, "
       "encountered Number"},
      {column("{}"),
       R"(Error in $.columnStats[0]: failed to parse field columnStats: key "type" not present)"},
      {column(R"({"type":1})"),
       "Error in $.columnStats[0]: failed to parse field columnStats: Pattern match failure in do "
       "expression at lib\\Lumra\\Stats\\Types:44:7-16"},
      {column(R"({"type":"Number"})"),
       "Error in $.columnStats[0]: failed to parse field columnStats: ColumnResult type "
       "unrecognized: \"Number\""},
      {column(R"({"type":"text","nullCount":0,"histogram":null,"topK":null})"),
       R"(Error in $.columnStats[0]: failed to parse field columnStats: key "cardinality" not present)"},
      {column(R"({"type":"text","nullCount":0,"histogram":{},"topK":null})"),
       "Error in $.columnStats[0].histogram: failed to parse field columnStats: failed to parse "
       "field histogram: expected [a], encountered Object"},
      {column(
           R"({"type":"text","nullCount":0,"histogram":[],"cardinality":null,"topK":[{"value":"a","count":"2"}]})"),
       "Error in $.columnStats[0].topK[0].count: failed to parse field columnStats: failed to "
       "parse "
       "field topK: failed to parse field count: expected Int, encountered String"},
      {column(R"({"type":"number",)" + kNumberMembers + R"(,"median":3})"),
       "Error in $.columnStats[0].median: failed to parse field columnStats: failed to parse field "
       "median: expected Median, encountered Number"},
      {column(R"({"type":"number",)" + kNumberMembers + R"(,"median":{"median":2.5}})"),
       "Error in $.columnStats[0].median: failed to parse field columnStats: failed to parse field "
       "median: key \"estimated\" not present"},
      {column(R"({"type":"number",)" + kNumberMembers +
              R"(,"median":{"estimated":true,"median":null}})"),
       "Error in $.columnStats[0].median.median: failed to parse field columnStats: failed to "
       "parse "
       "field median: failed to parse field median: expected Scientific, encountered Null"},
      {column(R"({"type":"number","sum":"1.5"})"),
       "Error in $.columnStats[0].sum: failed to parse field columnStats: failed to parse field "
       "sum: expected Double, encountered String"},
      {column(
           R"({"type":"number","sum":null,"min":null,"max":null,"average":null,"variance":null,"nullCount":0,"histogram":{"width":-10,"buckets":[]}})"),
       "Error in $.columnStats[0].histogram.width: failed to parse field columnStats: failed to "
       "parse field histogram: failed to parse field width: histogram width out of range: -10"},
      {column(R"({"type":"date","min":5})"),
       "Error in $.columnStats[0].min: failed to parse field columnStats: failed to parse field "
       "min: expected UTCTime, encountered Number"},
      {column(R"({"type":"date","min":"2016-02-30T00:00:00Z"})"),
       "Error in $.columnStats[0].min: failed to parse field columnStats: failed to parse field "
       "min: could not parse date: Failed reading: invalid date"},
      {column(R"({"type":"date","min":"2016-01-01T24:00:00Z"})"),
       "Error in $.columnStats[0].min: failed to parse field columnStats: failed to parse field "
       "min: could not parse date: Failed reading: invalid time"},
      {column(R"({"type":"date","min":"2016-01-01T00:00:00+15:00"})"),
       "Error in $.columnStats[0].min: failed to parse field columnStats: failed to parse field "
       "min: could not parse date: Failed reading: invalid time zone offset"},
      {column(
           R"({"type":"date","min":null,"max":null,"nullCount":0,"histogram":{"width":"Day","buckets":[]}})"),
       "Error in $.columnStats[0].histogram.width: failed to parse field columnStats: failed to "
       "parse field histogram: failed to parse field width: WidthD string unrecognized: \"Day\""},
      {column(
           R"({"type":"date","min":null,"max":null,"nullCount":0,"histogram":{"width":"day","buckets":[{"min":"2016-03-01T00:00:00Z","max":"2016-03-02T00:00:00Z"}]}})"),
       "Error in $.columnStats[0].histogram.buckets[0]: failed to parse field columnStats: failed "
       "to parse field histogram: failed to parse field buckets: key \"count\" not present"},
      {column(R"({"type":"date","min":null,"max":null,"nullCount":0,"histogram":null})"),
       "Error in $.columnStats[0].histogram: failed to parse field columnStats: failed to parse "
       "field histogram: expected DBuckets, encountered Null"},
  };
  // The input is printed with a mismatch, since the table gives its cases no names.
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.json), c.failure) << c.json;
  // Trailing garbage is a syntax failure of the document itself.
  EXPECT_THAT(failureOf(R"({"count":1,"columnStats":[]} x)"),
              ::testing::StartsWith("Error in $: "));
}

// Shows where reading is lenient: unknown members are skipped, even one such as sum that belongs
// to another column type, and integer fields take fractions, so 2.9 reads as 2 and -2.9 as -2.
TEST(StatsJsonTest, ReadersAcceptWhatTheyShouldAndIgnoreExtraMembers) {
  const ResultStats stats = readBack(
      R"({"count":2.9,"extra":1,"columnStats":[{"type":"text","nullCount":-2.9,"histogram":[],)"
      R"("cardinality":null,"topK":[],"sum":5}]})");
  EXPECT_EQ(stats.resultStatsRowCount, 2);
  // at and get both throw when the column is missing or of another type, so a wrong result ends
  // the test here instead of reading a wrong alternative.
  const auto& text = std::get<TextColumnResult>(stats.resultStatsColumnStats.at(0)).result;
  EXPECT_EQ(text.textStatResultNullCount, -2);
  // An empty array is a present but empty list, distinct from the absent one that null stands for.
  // The same holds for the top list below.
  EXPECT_EQ(text.textStatResultCounters, TCounters{});
  EXPECT_EQ(text.textStatResultTopK, std::vector<TextCounter>{});
  // The median is a decimal compared by value, so 1.50 equals 1.5.
  const Median m =
      support::decodeJson(R"({"median":1.50,"estimated":false,"count":3})", medianFromJSON);
  EXPECT_EQ(m, (Median{false, dec("1.5")}));
  // 1e400 is beyond the range of a double, so this would fail if the median passed through one on
  // its way.
  EXPECT_EQ(support::decodeJson(R"({"median":1e400,"estimated":true})", medianFromJSON).median,
            dec("1e400"));
  // An offset is applied and then dropped: 10:00 at +01:00 is stored as 09:00 UTC. The next check
  // has a space in place of the T between date and time.
  EXPECT_EQ(support::decodeJson(R"("2016-01-01T10:00:00+01:00")", timestampFromJSON),
            ts("2016-01-01T09:00:00Z"));
  EXPECT_EQ(support::decodeJson(R"("2016-01-01 10:00:00Z")", timestampFromJSON),
            ts("2016-01-01T10:00:00Z"));
}

// Statistics from random columns of every kind read back equal to what was written.
TEST(StatsJsonTest, GeneratedStatisticsRoundTrip) {
  // The fixed seed gives the same draws on each run, so a failing round can be repeated. Adding or
  // removing a draw shifts the data of everything that follows.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 30; ++round) {
    const std::vector<Column> columns = {
        {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}, {"t", ColumnKind::TextT}};
    ResultStatsFold fold = computeResultStats(columns);
    // From 0 to 2999 rows with 1 to 2000 distinct values, so a round may have no rows at all, many
    // repeats or few.
    const int rows = static_cast<int>(rng() % 3000);
    const int distinct = 1 + static_cast<int>(rng() % 2000);
    // Scales run from 1e-15 to 1e14. The remainder is turned into a double before 15 is taken off;
    // in the generator's unsigned type a remainder below 15 would wrap to a huge exponent.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 30) - 15);
    for (int i = 0; i < rows; ++i) {
      const auto k = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(distinct));
      // Centring puts values on both sides of zero: with 2000 distinct values this runs from -1000
      // to 999, giving negative numbers and times before the epoch.
      const std::int64_t centred = k - distinct / 2;
      // Fields start out null and are filled one by one, each left null about one time in nine,
      // independently of the others.
      std::vector<Field> row(3, entity::NullF{});
      if (rng() % 9 != 0) row[0] = entity::NumberF{static_cast<double>(centred) * scale};
      if (rng() % 9 != 0) {
        // Multiplying before dividing keeps the spacing from being rounded for each step, and
        // gives times that don't fall on round values. The product stays below 10^17 in size, well
        // inside 64 bits.
        const Timestamp t(support::UtcTicks(centred * 86'400'000'000'000 / 7));
        // Now and then the leap second at the end of that day.
        row[1] = entity::DateF{
            rng() % 50 == 0 ? Timestamp::inLeapSecondOf(t.day(), support::UtcTicks(k % 10'000'000))
                            : t};
      }
      // The quote and the backslash must be escaped in JSON, and the two bytes after them are one
      // non-ASCII character, so each text exercises the string writer and reader.
      if (rng() % 9 != 0) row[2] = entity::TextF{"v\"\\\xC3\xA9" + std::to_string(k)};
      fold.push(row);
    }
    const ResultStats stats = std::move(fold).finish();
    // On a mismatch the displayed statistics are printed, as the random input is not otherwise
    // visible.
    EXPECT_EQ(readBack(support::writeJson(resultStatsToJSON(stats))), stats) << displayStats(stats);
  }
}

}  // namespace
}  // namespace lumra::stats
