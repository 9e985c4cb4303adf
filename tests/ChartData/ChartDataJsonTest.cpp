/*
 * Fixes the JSON form of chart data in both directions, down to the exact failure texts. Small
 * documents go through parser, reader and, where one is given, writer, and the result or the error
 * text is compared as a string. The later tests work on whole tables: their sorted order, the
 * counts derived from null counts, and the merging of buckets whose keys become equal once
 * written. Since a file stores null counts while an accumulator holds value counts, reading or
 * writing a metric needs the row count of its bucket.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ChartData/ChartDataJson.hpp"
#include "ChartData/ChartDataTestUtil.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::chartdata {
namespace {

using support::parseJson;
using support::writeJson;
using test::at;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// "ok: " + the value written back, or the failure text.
template <class Read, class Write>
std::string readBack(const std::string& document, Read read, Write write) {
  // The two failure kinds are kept distinguishable: a decode error gives its own text, which
  // carries a path, and a ChartDataError is prefixed with "raised: ". An exception of another type
  // is not caught and fails the test.
  try {
    const support::Json value = parseJson(document);
    return "ok: " + writeJson(write(read(support::JsonIn(value))));
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  } catch (const ChartDataError& e) {
    return std::string("raised: ") + e.what();
  }
}

TEST(ChartDataJsonTest, KeysAndBucketKeys) {
  struct Case {
    std::string document;
    std::string outcome;
  };
  // What comes back is the normalised form, not the input. A text key holds a single value, so
  // "max":"b" is ignored and "a" is written for both bounds. The date 14:05:01.25+01:00 returns as
  // 13:05:01.25Z. A number bound may be null but must be present, and type names are matched with
  // their case. Where both bounds are bad, the failure names min, which is read first.
  const Case cases[] = {
      {R"({"type":"number","min":null,"max":2.5})",
       R"(ok: {"type":"number","min":null,"max":2.5})"},
      {R"({"type":"text","min":"a","max":"b"})", R"(ok: {"type":"text","min":"a","max":"a"})"},
      {R"({"type":"null","min":5})", R"(ok: {"type":"null"})"},
      {R"({"type":"date","min":"2016-03-01 14:05:01.25+01:00","max":"2016-03-01T13:05:09Z"})",
       R"(ok: {"type":"date","min":"2016-03-01T13:05:01.25Z","max":"2016-03-01T13:05:09Z"})"},
      {R"({"type":"Number","min":1,"max":2})",
       R"(Error in $: ChartDataKey type unrecognized: "Number")"},
      {"{}", R"(Error in $: key "type" not present)"},
      {"[]", "Error in $: expected ChartDataKey, encountered Array"},
      {R"({"type":"number","max":1})", R"(Error in $: key "min" not present)"},
      {R"({"type":"number","min":"1","max":"x"})",
       "Error in $.min: failed to parse field min: expected Double, encountered String"},
      {R"({"type":"date","min":"2016-13-01T00:00:00Z","max":1})",
       "Error in $.min: failed to parse field min: could not parse date: Failed reading: invalid "
       "date"},
      {R"({"type":"date","min":1,"max":1})",
       "Error in $.min: failed to parse field min: expected UTCTime, encountered Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readBack(c.document, chartDataKeyFromJSON, chartDataKeyToJSON), c.outcome)
        << c.document;
  }
  // JSON has no form for NaN or infinity, so each is written as null. The difference between them
  // is lost, which can make keys equal on reading.
  EXPECT_EQ(
      writeJson(chartDataKeyToJSON(ChartDataKeyN{kNaN, std::numeric_limits<double>::infinity()})),
      R"({"type":"number","min":null,"max":null})");
  // Only a fragment of this text is fixed, unlike the full comparisons above.
  EXPECT_NE(
      readBack(R"({"type":5})", chartDataKeyFromJSON, chartDataKeyToJSON).find("Pattern match"),
      std::string::npos);

  // A dimension that is null or absent means that the chart lacks it, while an object of type null
  // is the key of rows whose cell is null. Reading accepts an absent dimension and writing puts an
  // explicit null in its place. Nested failures lengthen both the path, as in $.dim1.min, and the
  // chain of "failed to parse field" phrases, outermost first.
  const Case bucketCases[] = {
      {R"({"dim1":{"type":"null"}})", R"(ok: {"dim1":{"type":"null"},"dim2":null})"},
      {R"({"dim2":{"type":"null"}})", R"(ok: {"dim1":null,"dim2":{"type":"null"}})"},
      {R"({"dim1":3})",
       "Error in $.dim1: failed to parse field dim1: expected ChartDataKey, encountered Number"},
      {R"({"dim1":{"type":"number","min":"x","max":1}})",
       "Error in $.dim1.min: failed to parse field dim1: failed to parse field min: expected "
       "Double, "
       "encountered String"},
      {"[]", "Error in $: expected BucketKey, encountered Array"},
  };
  for (const Case& c : bucketCases) {
    EXPECT_EQ(readBack(c.document, bucketKeyFromJSON, bucketKeyToJSON), c.outcome) << c.document;
  }
}

TEST(ChartDataJsonTest, JobStates) {
  struct Case {
    std::string document;
    std::string outcome;
  };
  // Members that a state does not use are ignored: the progress of 42 comes back as null and a
  // complete state loses its status. A failed state needs both status and index; the index may be
  // null but not left out. An unknown type, or one that is not a string, raises ChartDataError and
  // not a decode error, whereas a missing type is an ordinary decode error.
  const Case cases[] = {
      {R"({"type":"running","progress":42})", R"(ok: {"type":"running","progress":null})"},
      {R"({"type":"complete","status":"cacheError"})", R"(ok: {"type":"complete"})"},
      {R"({"type":"failed","status":"noHistogram","index":2})",
       R"(ok: {"type":"failed","status":"noHistogram","index":2})"},
      {R"({"type":"failed","status":"invalidChartConfig","index":null})",
       R"(ok: {"type":"failed","status":"invalidChartConfig","index":null})"},
      {R"({"type":"failed","status":"noHistogram"})", R"(Error in $: key "index" not present)"},
      {R"({"type":"failed","index":2})", R"(Error in $: key "status" not present)"},
      {R"({"type":"failed","status":"CacheError","index":null})",
       R"(Error in $.status: failed to parse field status: PivotFailedStatus string unrecognized: "CacheError")"},
      {R"({"type":"failed","status":5,"index":null})",
       "Error in $.status: failed to parse field status: expected PivotFailedStatus, encountered "
       "Number"},
      {R"({"type":"failed","status":"cacheError","index":"3"})",
       "Error in $.index: failed to parse field index: expected Int, encountered String"},
      {R"({"type":"Running"})", "raised: unrecognized pivot status type"},
      {R"({"type":1})", "raised: unrecognized pivot status type"},
      {"{}", R"(Error in $: key "type" not present)"},
      {"[]", "Error in $: expected PivotStatus, encountered Array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readBack(c.document, pivotStatusFromJSON, pivotStatusToJSON), c.outcome)
        << c.document;
  }
}

TEST(ChartDataJsonTest, AccumulatorsWithDerivedFigures) {
  // The first argument is the row count of the bucket, and the null count is what remains after
  // the values: 3 rows less 3 values is 0. The variance divides by the number of values: 3, 1 and
  // 2 lie 1, 1 and 0 from their average 2, which gives 2 / 3.
  EXPECT_EQ(writeJson(accumulatorToJSON(3, {2, test::numbers({3, 1, 2})})),
            R"({"type":"number","index":2,"nullCount":0,"sum":6,"ssq":14,"min":1,"max":3,)"
            R"("average":2,"variance":0.6666666666666666})");
  // Without values there is nothing to divide by, so average and variance are null like the
  // extremes, while the sums stay 0. All three rows count as nulls.
  EXPECT_EQ(writeJson(accumulatorToJSON(3, {1, ChartDataAccN{}})),
            R"({"type":"number","index":1,"nullCount":3,"sum":0,"ssq":0,"min":null,"max":null,)"
            R"("average":null,"variance":null})");
  // Four rows with two values leave 2 nulls, and the figures ignore those: the average is 4 / 2
  // and the variance (0.25 + 0.25) / 2.
  EXPECT_EQ(writeJson(accumulatorToJSON(4, {0, test::numbers({1.5, 2.5})})),
            R"({"type":"number","index":0,"nullCount":2,"sum":4,"ssq":8.5,"min":1.5,"max":2.5,)"
            R"("average":2,"variance":0.25})");
  // Squares past the largest double make only the sum of squares null: the variance is figured
  // without them.
  EXPECT_EQ(writeJson(accumulatorToJSON(2, {0, test::numbers({1e200, 1e200})})),
            R"({"type":"number","index":0,"nullCount":0,"sum":2e200,"ssq":null,"min":1e200,)"
            R"("max":1e200,"average":1e200,"variance":0})");
  EXPECT_EQ(writeJson(accumulatorToJSON(2, {5, ChartDataAccD{at("2016-03-01T00:00:00.25Z"),
                                                             at("2016-03-02T00:00:00Z"), 2}})),
            R"({"type":"date","index":5,"nullCount":0,"unplacedCount":0,)"
            R"("min":"2016-03-01T00:00:00.25Z","max":"2016-03-02T00:00:00Z"})");
  // Date texts are counted apart from the nulls, and read back so; without the member (an
  // earlier version's file) none is counted.
  const ChartDataAccD apart{at("2016-03-01T00:00:00Z"), at("2016-03-01T00:00:00Z"), 1, 2};
  // Of the 4 rows one has a date and two have date texts, which leaves 4 - 1 - 2 = 1 null.
  const support::Json written = accumulatorToJSON(4, {3, apart});
  EXPECT_EQ(writeJson(written), R"({"type":"date","index":3,"nullCount":1,"unplacedCount":2,)"
                                R"("min":"2016-03-01T00:00:00Z","max":"2016-03-01T00:00:00Z"})");
  // Reading runs the same sum backwards, so it must be given the same row count: 4 rows less 1
  // null and 2 unplaced is 1 value.
  EXPECT_EQ(accumulatorFromJSON(4, support::JsonIn(written)),
            (std::pair<std::int64_t, ChartDataAccumulator>{3, apart}));
  // With no unplaced member the sum is 4 - 1 = 3 values. The absent min and max read as empty, not
  // as an error.
  EXPECT_EQ(accumulatorFromJSON(
                4, support::JsonIn(parseJson(R"({"type":"date","index":3,"nullCount":1})"))),
            (std::pair<std::int64_t, ChartDataAccumulator>{3, ChartDataAccD{{}, {}, 3}}));
  EXPECT_EQ(writeJson(accumulatorToJSON(2, {0, ChartDataAccT{1}})),
            R"({"type":"text","index":0,"nullCount":1})");
}

// A two-dimension table with number and date keys and null keys, written in key order.
TEST(ChartDataJsonTest, GoldenTwoDimensionTableAndAnswerRoundTrip) {
  const ChartDataKey n10 = ChartDataKeyN{10, 20};
  const ChartDataKey n0 = ChartDataKeyN{0, 10};
  const ChartDataKey march = ChartDataKeyD{at("2016-03-01T00:00:00Z"), at("2016-04-01T00:00:00Z")};
  // The buckets are inserted out of order on purpose. The expected text has them by lower bound of
  // the first key, then by the second key, with a null key after the others on both dimensions.
  BucketMap buckets;
  buckets[{ChartDataKeyNull{}, march}] = {1, {{2, ChartDataAccT{0}}}};
  buckets[{n10, ChartDataKeyNull{}}] = {2, {{2, ChartDataAccT{2}}}};
  buckets[{n10, march}] = {1, {{2, ChartDataAccT{1}}}};
  buckets[{n0, march}] = {3, {{2, ChartDataAccT{3}}}};
  const entity::Schema schema{{"n", entity::ColumnKind::NumberT},
                              {"d", entity::ColumnKind::DateT},
                              {"t", entity::ColumnKind::TextT}};
  const ChartDataResponse answer{CDSComplete{}, test::sampleChart(), schema,
                                 CompleteChartDataTable{buckets, test::sampleChart(), schema}};
  const support::Json json = chartDataResponseToJSON(answer);
  const std::string date =
      R"({"type":"date","min":"2016-03-01T00:00:00Z","max":"2016-04-01T00:00:00Z"})";
  // The last argument is the null count as written, not the value count the map holds. The bucket
  // with the null first key has 1 row and 0 values, hence 1 null, and the others have as many
  // values as rows.
  const auto bucket = [](const std::string& dim1, const std::string& dim2, int count, int nulls) {
    return R"({"bucket":{"dim1":)" + dim1 + R"(,"dim2":)" + dim2 + R"(},"count":)" +
           std::to_string(count) + R"(,"metrics":[{"type":"text","index":2,"nullCount":)" +
           std::to_string(nulls) + "}]}";
  };
  const std::string data =
      "[" + bucket(R"({"type":"number","min":0,"max":10})", date, 3, 0) + "," +
      bucket(R"({"type":"number","min":10,"max":20})", date, 1, 0) + "," +
      bucket(R"({"type":"number","min":10,"max":20})", R"({"type":"null"})", 2, 0) + "," +
      bucket(R"({"type":"null"})", date, 1, 1) + "]";
  // Comparing text and not values also fixes the order of the members and the form of numbers, so
  // 0 is written without a decimal point.
  EXPECT_EQ(writeJson(*json.asObject()->find("table")->asObject()->find("data")), data);
  EXPECT_EQ(writeJson(*json.asObject()->find("state")), R"({"type":"complete"})");

  // Writing the answer again must give the same text, and the buckets are compared directly as
  // well, so that a loss common to reader and writer would not go unnoticed.
  const ChartDataResponse back = chartDataResponseFromJSON(support::JsonIn(json));
  EXPECT_EQ(writeJson(chartDataResponseToJSON(back)), writeJson(json));
  EXPECT_EQ(back.table->buckets, buckets);
  EXPECT_EQ(back.chart, test::sampleChart());

  // Parts that an answer lacks are written as null and not left out, because the reader demands
  // that all four members be present.
  EXPECT_EQ(
      writeJson(chartDataResponseToJSON(ChartDataResponse{CDSRunning{}, {}, {}, {}})),
      R"({"state":{"type":"running","progress":null},"chart":null,"schema":null,"table":null})");
}

// "ok", or the failure text, of reading document with one of the stored-document readers.
template <class Read>
std::string readOutcome(const std::string& document, Read read) {
  // Only decode errors are turned into text here. The value read is thrown away, as these cases
  // care just about acceptance or the message.
  try {
    const support::Json value = parseJson(document);
    read(support::JsonIn(value));
    return "ok";
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
}

TEST(ChartDataJsonTest, DecoderFailureTexts) {
  // A valid chart is needed in most documents: it is read first, so without it the reader would
  // stop there and never reach the member under test.
  const std::string chart = writeJson(entity::recordToJSON(test::sampleChart()));
  const auto params = [](const support::JsonIn& in) { chartDataParamsFromJSON(in); };
  const auto bucket = [](const support::JsonIn& in) { chartDataBucketFromJSON(in); };
  const auto table = [](const support::JsonIn& in) { completeChartDataTableFromJSON(in); };
  const auto response = [](const support::JsonIn& in) { chartDataResponseFromJSON(in); };
  // A bucket of ten rows around one metric object.
  const auto metric = [](const std::string& m) {
    // The row count and the empty bucket key are valid, so the failure comes from the metric
    // alone.
    return R"({"count":10,"bucket":{},"metrics":[)" + m + "]}";
  };
  // The outcome is worked out while the list is being built. An exception that readOutcome does
  // not catch therefore ends the test before the first comparison.
  struct Case {
    std::string outcome;
    std::string expected;
  };
  // Several documents have more than one fault, and the one reported fixes the reading order: with
  // a null bucket and a metric of 5, the bucket is named. Paths differ by list. A schema element
  // is named by its position, as in $.schema[2], while a bad metric or bucket is reported at the
  // path of the object that holds the list. Date and number metrics may leave out min and max, so
  // a document with only a bad max still reaches it, but sum, ssq, index and nullCount must be
  // there.
  const std::vector<Case> cases{
      // The request body: "chart" first, then "schema".
      {readOutcome("[]", params), "Error in $: expected ChartDataParams, encountered Array"},
      {readOutcome("{}", params), R"(Error in $: key "chart" not present)"},
      {readOutcome(R"({"chart":null,"schema":[]})", params),
       "Error in $.chart: failed to parse field chart: expected Chart, encountered Null"},
      {readOutcome(R"({"chart":[]})", params),
       "Error in $.chart: failed to parse field chart: expected Chart, encountered Array"},
      {readOutcome(R"({"chart":)" + chart + R"(,"Schema":[]})", params),
       R"(Error in $: key "schema" not present)"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":{}})", params),
       "Error in $.schema: failed to parse field schema: expected [a], encountered Object"},
      {readOutcome(R"({"chart":)" + chart +
                       R"(,"schema":[{"name":"a","type":"number"},{"name":)"
                       R"("b","type":"text"},"c"]})",
                   params),
       "Error in $.schema[2]: failed to parse field schema: expected Column, encountered String"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":[{"name":"a","type":"blob"}]})", params),
       "Error in $.schema[0]: failed to parse field schema: unknown Column type: blob"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":[]})", params), "ok"},

      // A bucket: "count", "bucket", "metrics", then each metric at the bucket's own path.
      {readOutcome("{}", bucket), R"(Error in $: key "count" not present)"},
      {readOutcome(R"({"count":1})", bucket), R"(Error in $: key "bucket" not present)"},
      {readOutcome(R"({"count":"3","bucket":{},"metrics":[]})", bucket),
       "Error in $.count: failed to parse field count: expected Int, encountered String"},
      {readOutcome(R"({"count":3,"bucket":null,"metrics":[5]})", bucket),
       "Error in $.bucket: failed to parse field bucket: expected BucketKey, encountered Null"},
      {readOutcome(R"({"count":3,"bucket":{},"metrics":null})", bucket),
       "Error in $.metrics: failed to parse field metrics: expected [a], encountered Null"},
      {readOutcome(R"({"count":3,"bucket":{},"metrics":[5]})", bucket),
       "Error in $: expected ChartDataAccumulator, encountered Number"},

      // A metric: "type" alone decides, then each variant's members in its own order.
      {readOutcome(metric(R"({"index":1})"), bucket), R"(Error in $: key "type" not present)"},
      {readOutcome(metric(R"({"type":"Number","index":1})"), bucket),
       R"(Error in $: ChartDataAccumulator type unrecognized: "Number")"},
      {readOutcome(metric(R"({"type":3})"), bucket),
       "Error in $.type: failed to parse field type: expected Text, encountered Number"},
      {readOutcome(metric(R"({"type":"text"})"), bucket),
       R"(Error in $: key "nullCount" not present)"},
      {readOutcome(metric(R"({"type":"text","nullCount":1,"index":"1"})"), bucket),
       "Error in $.index: failed to parse field index: expected Int, encountered String"},
      {readOutcome(metric(R"({"type":"date","min":5})"), bucket),
       "Error in $.min: failed to parse field min: expected UTCTime, encountered Number"},
      {readOutcome(metric(R"({"type":"date","max":"2016-02-30T00:00:00Z"})"), bucket),
       "Error in $.max: failed to parse field max: could not parse date: Failed reading: invalid "
       "date"},
      {readOutcome(metric(R"({"type":"number","sum":"x"})"), bucket),
       "Error in $.sum: failed to parse field sum: expected Double, encountered String"},
      {readOutcome(metric(R"({"type":"number","sum":1,"index":0,"nullCount":0})"), bucket),
       R"(Error in $: key "ssq" not present)"},
      {readOutcome(metric(R"({"type":"number","sum":1,"ssq":1,"min":true})"), bucket),
       "Error in $.min: failed to parse field min: expected Double, encountered Boolean"},
      {readOutcome(metric(R"({"type":"number","sum":1,"ssq":1,"nullCount":0,"index":null})"),
                   bucket),
       "Error in $.index: failed to parse field index: expected Int, encountered Null"},

      // A table: "chart", "schema", "data", then each bucket at the table's own path.
      {readOutcome(R"({"schema":[],"data":[]})", table), R"(Error in $: key "chart" not present)"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":null,"data":[]})", table),
       "Error in $.schema: failed to parse field schema: expected [a], encountered Null"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":[],"data":{}})", table),
       "Error in $.data: failed to parse field data: expected [a], encountered Object"},
      {readOutcome(R"({"chart":)" + chart + R"(,"schema":[],"data":[1]})", table),
       "Error in $: expected ChartDataBucket, encountered Number"},

      // The answer: four members, each present; only "state" refuses null.
      {readOutcome(R"({"state":null,"chart":null,"schema":null,"table":null})", response),
       "Error in $.state: failed to parse field state: expected PivotStatus, encountered Null"},
      {readOutcome(R"({"state":{"type":"running"},"chart":null,"schema":null})", response),
       R"(Error in $: key "table" not present)"},
      {readOutcome(R"({"state":{"type":"complete"},"chart":null,"schema":null,"table":)"
                   R"({"chart":)" +
                       chart + R"(,"schema":[],"data":[1]}})",
                   response),
       "Error in $.table: failed to parse field table: expected ChartDataBucket, encountered "
       "Number"},
      {readOutcome(R"({"state":{"type":"complete"},"chart":null,"schema":null,"table":)"
                   R"({"chart":)" +
                       chart + R"(,"schema":["x"],"data":[]}})",
                   response),
       "Error in $.table.schema[0]: failed to parse field table: failed to parse field schema: "
       "expected Column, encountered String"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected);
}

TEST(ChartDataJsonTest, StoredCountsTruncateAndWrap) {
  // Both counts are spliced in as raw JSON number text, so values that no 64-bit integer or double
  // can hold reach the reader as written.
  const auto read = [](const std::string& count, const std::string& nullCount) {
    const support::Json doc = parseJson(R"({"count":)" + count +
                                        R"(,"bucket":{},"metrics":[{"type":"text","index":2.9,)"
                                        R"("nullCount":)" +
                                        nullCount + "}]}");
    // The index 2.9 in the document is cut to 2, by the same rule as the counts.
    const auto [key, entry] = chartDataBucketFromJSON(support::JsonIn(doc));
    EXPECT_EQ(entry.metrics.at(0).first, 2);
    return std::pair{entry.rowCount,
                     std::get<ChartDataAccT>(entry.metrics.at(0).second).valueCount};
  };
  using P = std::pair<std::int64_t, std::int64_t>;
  // The value count is the row count less the null count, here 10 - 3.
  EXPECT_EQ(read("10", "3"), (P{10, 7}));
  EXPECT_EQ(read("2.9", "3"), (P{2, -1}));  // more nulls than rows: a negative count, no failure
  // Fractions are cut towards zero, not rounded down: -2.9 becomes -2 and 0.5 becomes 0, so the
  // value count is -2 - 0.
  EXPECT_EQ(read("-2.9", "0.5"), (P{-2, -2}));
  EXPECT_EQ(read("1e3", "1e-400"), (P{1000, 1000}));
  // Numbers beyond 64 bits wrap around and are not clamped, so only the remainder 5 is left.
  EXPECT_EQ(read("18446744073709551621", "0"), (P{5, 5}));  // 2^64 + 5
  // One below the smallest 64-bit integer wraps to the largest one.
  EXPECT_EQ(read("-9223372036854775809", "0"), (P{std::numeric_limits<std::int64_t>::max(),
                                                  std::numeric_limits<std::int64_t>::max()}));
  // Wrapping explains this zero too: 10^400 is a multiple of 2^64, so its low 64 bits are all
  // zero.
  EXPECT_EQ(read("1e400", "0"), (P{0, 0}));

  // Ten nulls in ten rows leave no value. A null min and an absent max both read as empty.
  const support::Json date = parseJson(
      R"({"count":10,"bucket":{},"metrics":[{"type":"date","index":1,"nullCount":10,"min":null}]})");
  const auto [key, entry] = chartDataBucketFromJSON(support::JsonIn(date));
  EXPECT_EQ(std::get<ChartDataAccD>(entry.metrics.at(0).second), (ChartDataAccD{{}, {}, 0}));
}

TEST(ChartDataJsonTest, SortingKeepsEveryBucketWhateverTheOrderAnswers) {
  BucketMap buckets;
  for (int i = 0; i < 50; ++i) {
    // Every third key has NaN for both bounds. NaN is neither less nor greater than any number, so
    // comparing lower bounds gives answers that do not form a consistent order, and a standard
    // sort given such a comparison has undefined behaviour. The upper bound i keeps the other 33
    // keys distinct although their lower bounds repeat from 0 to 6.
    const double lower = i % 3 == 0 ? kNaN : static_cast<double>(i % 7);
    const double upper = i % 3 == 0 ? kNaN : static_cast<double>(i);
    buckets[{ChartDataKeyN{lower, upper}, std::nullopt}] = {1, {}};
  }
  buckets[{ChartDataKeyNull{}, std::nullopt}] = {1, {}};
  ASSERT_EQ(buckets.size(), 35u);  // every NaN key in one bucket, 33 others, the null key
  const auto sorted = sortedBuckets(buckets);
  EXPECT_EQ(sorted.size(), buckets.size());
  // The null key has to come last even with NaN keys among the others.
  EXPECT_TRUE(std::holds_alternative<ChartDataKeyNull>(*sorted.back().first.dim1));

  // Text and number keys in the same dimension cannot be put in one order, so writing such a table
  // throws and does not pick an arbitrary order.
  BucketMap mixed;
  mixed[{ChartDataKeyT{"a"}, std::nullopt}] = {1, {}};
  mixed[{ChartDataKeyN{1, 2}, std::nullopt}] = {1, {}};
  EXPECT_THROW(completeChartDataTableToJSON({mixed, test::sampleChart(), {}}), ChartDataError);
}

// Keys that the stored form no longer tells apart (every bound that is not a finite number is
// written as null) meet on reading: their buckets are merged, so no row is lost.
TEST(ChartDataJsonTest, BucketsWhoseKeysMeetOnReadingAreMerged) {
  const double inf = std::numeric_limits<double>::infinity();
  BucketMap written;
  // Infinity, minus infinity and NaN are three separate keys in memory. All three are written with
  // null bounds and come back as one NaN key, while the key with bounds 2 and 2 stays as it is,
  // hence two buckets after reading.
  written[{ChartDataKeyN{inf, inf}, std::nullopt}] = {2, {{1, test::numbers({1, 2})}}};
  written[{ChartDataKeyN{-inf, -inf}, std::nullopt}] = {1, {{1, test::numbers({5})}}};
  written[{ChartDataKeyN{kNaN, kNaN}, std::nullopt}] = {3, {{1, test::numbers({})}}};
  written[{ChartDataKeyN{2, 2}, std::nullopt}] = {4, {{1, test::numbers({7})}}};
  const CompleteChartDataTable table{written, test::sampleChart(), {}};
  const support::Json document = completeChartDataTableToJSON(table);
  const CompleteChartDataTable read = completeChartDataTableFromJSON(support::JsonIn(document));
  ASSERT_EQ(read.buckets.size(), 2u) << writeJson(document);
  // This lookup works only because the map treats NaN keys as equal, although NaN differs from
  // itself under the built-in comparison.
  const BucketEntry& merged = read.buckets.at({ChartDataKeyN{kNaN, kNaN}, std::nullopt});
  // The rows add up as 2 + 1 + 3. The last three carry no number, so they raise the row count but
  // not the count of values.
  EXPECT_EQ(merged.rowCount, 6);
  ASSERT_EQ(merged.metrics.size(), 1u);
  EXPECT_EQ(merged.metrics[0].first, 1);
  const ChartDataAccN& numbers = std::get<ChartDataAccN>(merged.metrics[0].second);
  // The merged figures must match those of the values 1, 2 and 5 taken in one go: sum 8, sum of
  // squares 1 + 4 + 25 = 30, average 8 / 3 and variance 26 / 9.
  const ChartDataAccN whole = test::numbers({1, 2, 5});
  EXPECT_EQ(numbers.values.count(), 3);
  EXPECT_EQ(numbers.values.sum(), 8);
  EXPECT_EQ(numbers.values.sumOfSquares(), 30);
  // Average and variance are compared with a small tolerance, since figures combined from parts
  // can differ from a single pass in the last bits.
  EXPECT_DOUBLE_EQ(numbers.values.mean(), whole.values.mean());
  EXPECT_DOUBLE_EQ(numbers.values.variance(), whole.values.variance());
  EXPECT_EQ(numbers.min, 1);
  EXPECT_EQ(numbers.max, 5);
  EXPECT_EQ(read.buckets.at({ChartDataKeyN{2, 2}, std::nullopt}).rowCount, 4);

  // Metrics merge by column and kind; one without a partner is kept beside the others.
  BucketEntry into{
      1,
      {{0, ChartDataAccT{1}},
       {2, ChartDataAccD{test::at("2016-01-02T00:00:00Z"), test::at("2016-01-03T00:00:00Z"), 1}}}};
  // The metrics stand in another order than in the first entry, so merging by position would pair
  // a date with a text count.
  const BucketEntry from{2,
                         {{2, ChartDataAccD{test::at("2016-01-01T00:00:00Z"), std::nullopt, 1}},
                          {0, ChartDataAccT{2}},
                          {3, ChartDataAccT{2}}}};
  // The same key is given twice, which a map built by plain insertion would reduce to one of the
  // two entries.
  const auto rebuilt = bucketMapFromList(
      {{{ChartDataKeyNull{}, std::nullopt}, into}, {{ChartDataKeyNull{}, std::nullopt}, from}});
  ASSERT_EQ(rebuilt.size(), 1u);
  // Rows add up to 1 + 2, the text counts of column 0 to 1 + 2, and the date counts to 1 + 1. The
  // earlier start of January 1 wins, and the empty max takes nothing away from January 3. The
  // order matters for equality: the metrics keep the order of the first entry, and column 3, which
  // only the second has, goes to the end.
  EXPECT_EQ(rebuilt.begin()->second,
            (BucketEntry{3,
                         {{0, ChartDataAccT{3}},
                          {2, ChartDataAccD{test::at("2016-01-01T00:00:00Z"),
                                            test::at("2016-01-03T00:00:00Z"), 2}},
                          {3, ChartDataAccT{2}}}}));
}

}  // namespace
}  // namespace lumra::chartdata
