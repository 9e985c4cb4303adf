/*
 * Checks how Dataset, Chart, Snapshot and Run documents are read from JSON: the exact failure text
 * with its path, the values a member accepts, and the reading of times. Three small valid
 * documents serve as bases; with() swaps or drops one member of a fresh parse, and outcome() runs
 * a reader and flattens its result to one string, so a failure case is just a pair of strings.
 * Texts are compared whole, so a changed wording in a reader shows up here. The last test leaves
 * the bases aside and sends sample records through writing, parsing and reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Entity/Model/ChartJson.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Entity/Model/EntityJsonRead.hpp"
#include "Entity/Model/UtcTimeJson.hpp"
#include "EntitySamples.hpp"

namespace lumra::entity {
namespace {

using namespace samples;
using support::Json;
using support::parseJson;

// Nullable members are spelled out as null rather than left out, because for this record the two
// differ: the case that removes message expects a "not present" failure.
const char* const kDataset = R"({"id":"abcdefghijklmnop","runId":"qrstuvwxyzabcdef",
  "statementIdx":3,"state":"success","message":null,"notices":["a"],"schema":null,
  "rowCount":null,"cachedSize":null,"isTruncated":null,"createdAt":"2016-03-01T10:20:30Z"})";
// Leaves out title, chartData, pngData and computeStatus. MemberModesAndValues relies on that to
// see four empty optionals, and the cases that need one of them add it through with().
const char* const kChart = R"({"id":"abcdefghijklmnop","datasetId":"qrstuvwxyzabcdef",
  "config":{"metrics":[],"chartType":"Bar"},"createdAt":"2016-03-01T10:20:30Z",
  "updatedAt":"2016-03-01T10:20:30Z"})";
// Here config is null but present. Null reads as no configuration, while removing the key is a
// failure, so the member must stay in this text.
const char* const kSnapshot = R"({"id":"abcdefghijklmnop","datasetId":"qrstuvwxyzabcdef",
  "config":null,"createdAt":"2016-03-01T10:20:30Z"})";

// The document with one member replaced (or removed when value is empty).
Json with(std::string_view base, std::string_view key, std::string_view value) {
  // Parsing anew for each call keeps the cases independent of each other. The base must be the
  // text of an object, as the result of asObject() is dereferenced at once.
  Json doc = parseJson(base);
  if (value.empty()) {
    doc.asObject()->erase(key);
  } else {
    // The value is itself JSON text, so a string needs its own quotes: "7" puts in a number,
    // "\"7\"" a string. A key the base lacks is added, which is how title gets into kChart.
    doc.asObject()->set(std::string(key), parseJson(value));
  }
  return doc;
}

template <class F>
std::string outcome(const Json& doc, F&& read) {
  // Kept in a named local because get_if returns a pointer into it, which is used on the next
  // line.
  const auto reading = readJsonValue(doc, read);
  if (const auto* failure = std::get_if<JsonReadFailure>(&reading)) {
    return formatJsonReadFailure(*failure);
  }
  // Cannot be mistaken for a failure, whose text begins with "Error in $". It tells nothing about
  // the value read; the later tests look at that.
  return "<ok>";
}

TEST(EntityJsonReadTest, FailureTextsAndPaths) {
  // A missing key is reported at the object that lacks it, with no prefix, but a bad value at its
  // own path with one "failed to parse field" prefix for each member entered. An array index
  // extends the path without adding a prefix: type 3 in the first schema column gives
  // $.schema[0].type with two prefixes, schema and type. The last case adds an unknown member
  // "RunId" beside "runId": names are matched by case, and members the reader does not know are
  // ignored.
  const std::vector<std::pair<std::string, std::string>> cases{
      {outcome(parseJson("[]"), datasetFromJSON),
       "Error in $: expected Dataset, encountered Array"},
      {outcome(parseJson("[]"), chartFromJSON), "Error in $: expected Chart, encountered Array"},
      {outcome(with(kDataset, "runId", ""), datasetFromJSON),
       "Error in $: key \"runId\" not present"},
      // The first member in reading order decides, whatever comes later.
      {outcome(with(support::writeJson(with(kDataset, "id", "5")), "createdAt", "7"),
               datasetFromJSON),
       "Error in $.id: failed to parse field id: expected Bid, encountered Number"},
      {outcome(with(kDataset, "statementIdx", "\"7\""), datasetFromJSON),
       "Error in $.statementIdx: failed to parse field statementIdx: expected Int, encountered "
       "String"},
      {outcome(with(kDataset, "statementIdx", "null"), datasetFromJSON),
       "Error in $.statementIdx: failed to parse field statementIdx: expected Int, encountered "
       "Null"},
      {outcome(with(kDataset, "statementIdx", "9223372036854775808"), datasetFromJSON),
       "Error in $.statementIdx: failed to parse field statementIdx: 9223372036854775808 is out "
       "of range for Int"},
      {outcome(with(kDataset, "message", ""), datasetFromJSON),
       "Error in $: key \"message\" not present"},
      {outcome(with(kDataset, "notices", "[\"a\",2]"), datasetFromJSON),
       "Error in $.notices[1]: failed to parse field notices: expected Text, encountered Number"},
      {outcome(with(kDataset, "notices", "null"), datasetFromJSON),
       "Error in $.notices: failed to parse field notices: expected [a], encountered Null"},
      {outcome(with(kDataset, "schema", R"([{"name":"a","type":3}])"), datasetFromJSON),
       "Error in $.schema[0].type: failed to parse field schema: failed to parse field type: "
       "expected Text, encountered Number"},
      {outcome(with(kDataset, "state", "\"Success\""), datasetFromJSON),
       "Error in $.state: failed to parse field state: DatasetState type unrecognized: "
       "\"Success\" (expected one of \"waiting\", \"streaming\", \"success\", \"canceled\", "
       "\"error\")"},
      {outcome(with(kDataset, "isTruncated", "1"), datasetFromJSON),
       "Error in $.isTruncated: failed to parse field isTruncated: expected Bool, encountered "
       "Number"},
      {outcome(with(kDataset, "createdAt", "\"2016-02-30T10:20:30Z\""), datasetFromJSON),
       "Error in $.createdAt: failed to parse field createdAt: could not parse date: Failed "
       "reading: invalid date"},
      {outcome(with(kDataset, "createdAt", "5"), datasetFromJSON),
       "Error in $.createdAt: failed to parse field createdAt: expected UTCTime, encountered "
       "Number"},
      {outcome(with(kChart, "updatedAt", ""), chartFromJSON),
       "Error in $: key \"updatedAt\" not present"},
      {outcome(with(kChart, "config", "null"), chartFromJSON),
       "Error in $.config: failed to parse field config: expected ChartConfiguration, "
       "encountered Null"},
      {outcome(with(kChart, "config", R"({"metrics":[],"chartType":"bar"})"), chartFromJSON),
       "Error in $.config.chartType: failed to parse field config: failed to parse field "
       "chartType: ChartType type unrecognized: \"bar\""
       " (expected one of \"Bar\", \"Stacked Bar\", \"Line\", \"Area\", \"100% Area\", \"100% "
       "Bar\", \"Table\")"},
      {outcome(with(kChart, "title", "3"), chartFromJSON),
       "Error in $.title: failed to parse field title: expected Text, encountered Number"},
      {outcome(with(kChart, "datasetId", "\"ABCDEFGHIJKLMNOP\""), chartFromJSON),
       "Error in $.datasetId: failed to parse field datasetId: Invalid Bid: ABCDEFGHIJKLMNOP"},
      {outcome(with(kChart, "computeStatus", "\"success\""), chartFromJSON),
       "Error in $.computeStatus: failed to parse field computeStatus: expected "
       "ChartComputeStatus, encountered String"},
      // An unknown tag is a reading failure like any other, never an exception.
      {outcome(with(kChart, "computeStatus", R"({"tag":"done"})"), chartFromJSON),
       "Error in $.computeStatus: failed to parse field computeStatus: unrecognized "
       "ChartComputeStatus tag"},
      // The picture's decoding failure stands at the chart's own path, without a prefix.
      {outcome(with(kChart, "pngData", "\"abc\""), chartFromJSON),
       "Error in $: base64: input: invalid length"},
      {outcome(with(kSnapshot, "config", ""), snapshotFromJSON),
       "Error in $: key \"config\" not present"},
      {outcome(parseJson(R"({"id":"abcdefghijklmnop","userId":"abcdefghijklmnop",
         "statements":[],"createdAt":"2016-03-01T10:20:30Z"})"),
               runFromJSON),
       "Error in $: key \"queryId\" not present"},
      {outcome(with(kDataset, "RunId", "\"qrstuvwxyzabcdef\""), datasetFromJSON), "<ok>"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run shows every text that differs.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(EntityJsonReadTest, NestedChartCollectsOnePrefixPerMember) {
  const Json doc =
      parseJson(std::string(R"({"chart":)") + support::writeJson(with(kChart, "title", "1")) + "}");
  // An ad hoc reader made of the same pieces as the real ones: it opens the object and hands the
  // member chart to chartFromJSON, which knows nothing of being nested.
  const auto read = [](const support::JsonIn& in) {
    return support::JsonFields::plain(in, "Wrapper").field("chart", chartFromJSON);
  };
  // Two members are entered, chart and then title, so the prefixes stand from the outside in, and
  // the inner path $.title has become $.chart.title.
  EXPECT_EQ(outcome(doc, read),
            "Error in $.chart.title: failed to parse field chart: failed to parse field title: "
            "expected Text, encountered Number");
}

TEST(EntityJsonReadTest, MemberModesAndValues) {
  // Chart: optional members may be missing or null; Snapshot: config null is no configuration.
  const Chart chart = std::get<Chart>(readJsonValue(parseJson(kChart), chartFromJSON));
  EXPECT_FALSE(chart.title || chart.chartData || chart.pngData || chart.computeStatus);
  const Snapshot snapshot =
      std::get<Snapshot>(readJsonValue(parseJson(kSnapshot), snapshotFromJSON));
  EXPECT_FALSE(snapshot.config);

  // Returns the optional itself, so the checks below can tell an absent picture from an empty one.
  const auto png = [](std::string_view value) {
    return std::get<Chart>(readJsonValue(with(kChart, "pngData", value), chartFromJSON)).pngData;
  };
  EXPECT_EQ(png("\"\""), std::optional(ByteString{}));
  // The part up to the comma is dropped and only the base64 after it is decoded. Twelve characters
  // with one pad make 3 * 4 - 1 = 8 bytes, the signature that opens a PNG file.
  EXPECT_EQ(png("\"data:image/png;base64,iVBORw0KGgo=\""),
            std::optional(ByteString{"\x89PNG\r\n\x1a\n"}));
  // Chart data is kept as a JSON tree of whatever shape, so it is compared with a parsed tree and
  // not with text.
  EXPECT_EQ(
      std::get<Chart>(readJsonValue(with(kChart, "chartData", "[1,{}]"), chartFromJSON)).chartData,
      std::optional(parseJson("[1,{}]")));

  const auto index = [](std::string_view value) {
    return std::get<Dataset>(readJsonValue(with(kDataset, "statementIdx", value), datasetFromJSON))
        .statementIdx;
  };
  EXPECT_EQ(index("4.99"), 4);
  // Fractions are cut toward zero, not rounded down: -2.9 gives -2, where a floor would give -3.
  // Likewise 4.99 gives 4 and -0.5 gives 0.
  EXPECT_EQ(index("-2.9"), -2);
  EXPECT_EQ(index("-0.5"), 0);
  EXPECT_EQ(index("1e2"), 100);
  // The value is far below one and so reads as 0. A reader that wrote out the power of ten would
  // need a billion digits, so the exponent has to be judged before any expansion.
  EXPECT_EQ(index("1e-1000000000"), 0);
  // An empty array is a schema without columns, which differs from the null in the base that means
  // no schema.
  EXPECT_EQ(
      std::get<Dataset>(readJsonValue(with(kDataset, "schema", "[]"), datasetFromJSON)).schema,
      std::optional(Schema{}));
}

TEST(EntityJsonReadTest, TimesReadAsUtcAtTheirResolution) {
  // The right side is either the time written back in UTC or the failure text. The offset is
  // subtracted: 10:20+0130 is 08:50Z and 10:20:30-05 is 15:20:30Z, and midnight at +14:00 falls on
  // the day before, here 29 February. The T may be a space, seconds may be missing, but a zone is
  // required, between -12:00 and +14:00. Hour 24 is refused. Years of four or five digits are
  // read, also with a minus, while three or six digits give an invalid date.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2016-03-01T10:20:30Z", "2016-03-01T10:20:30Z"},
      {"2016-03-01 10:20:30.5Z", "2016-03-01T10:20:30.5Z"},
      {"2016-03-01T10:20+0130", "2016-03-01T08:50:00Z"},
      {"2016-03-01T10:20:30 +02:00", "2016-03-01T08:20:30Z"},
      {"2016-03-01T10:20:30-05", "2016-03-01T15:20:30Z"},
      // Second 60 at 23:59:60 UTC is that leap second; anywhere else it is the next second.
      {"2016-03-01T23:59:60Z", "2016-03-01T23:59:60Z"},
      {"2016-03-01T18:59:60.5-05:00", "2016-03-01T23:59:60.5Z"},
      {"2016-03-01T10:20:60Z", "2016-03-01T10:21:00Z"},
      // Twelve fraction digits count, rounded to the nearest 100 ns; later ones are ignored.
      {"2016-03-01T00:00:00.123456749999999Z", "2016-03-01T00:00:00.1234567Z"},
      {"2016-03-01T00:00:00.12345675Z", "2016-03-01T00:00:00.1234568Z"},
      {"2016-03-01T00:00:00+14:00", "2016-02-29T10:00:00Z"},
      {"2016-03-01T00:00:00-12:00", "2016-03-01T12:00:00Z"},
      {"2016-03-01T24:00:00Z", "Failed reading: invalid time"},
      {"2016-03-01T10:60:00Z", "Failed reading: invalid time"},
      {"2016-03-01T10:00:61Z", "Failed reading: invalid time"},
      {"2016-03-01T10:00:00+14:01", "Failed reading: invalid time zone offset"},
      {"2016-03-01T10:00:00-12:01", "Failed reading: invalid time zone offset"},
      {"2016-03-01T10:00:00", "Failed reading: invalid time zone offset"},
      {"2016-03-01T10:00:00Zx", "Failed reading: endOfInput"},
      {"2016-13-01T10:00:00Z", "Failed reading: invalid date"},
      {"-0044-03-15T12:00:00Z", "-0044-03-15T12:00:00Z"},
      {"12016-03-01T00:00:00Z", "12016-03-01T00:00:00Z"},
      {"016-03-01T00:00:00Z", "Failed reading: invalid date"},
      {"123456-03-01T00:00:00Z", "Failed reading: invalid date"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parseJsonUtcTime(text);
    const auto* time = std::get_if<UtcTime>(&parsed);
    // Formatting the time lets successes and failures share one column of strings. The right-hand
    // std::get runs only when no time is held, so it cannot throw.
    EXPECT_EQ(time ? support::formatUtcTime(*time) : std::get<std::string>(parsed), expected)
        << text;
  }
}

TEST(EntityJsonReadTest, EveryReadableRecordReadsBackWhatItWrote) {
  // The pointer argument only carries the record type into the lambda; its value is not used.
  forEachRecord(AllRecords{}, []<typename R>(R*) {
    // For a type without a reader the whole body is discarded at compile time, so recordFromJSON
    // is not instantiated for it.
    if constexpr (ReadableJsonRecord<R>) {
      for (const bool absent : {false, true}) {
        const R record = sampleRecord<R>(absent);
        // The record goes through its encoded text and a real parse, so writer, parser and reader
        // must all agree on names and forms.
        const Json written = parseJson(recordToEncoding(record));
        const auto read = readJsonValue(written, recordFromJSON<R>);
        // The message after the assertion is evaluated only when it fails; otherwise
        // std::get<JsonReadFailure> would throw on a good reading. A failed ASSERT returns from
        // the lambda, not from the test, so the remaining record types are still tried.
        ASSERT_TRUE(std::holds_alternative<R>(read))
            << RecordTraits<R>::name << ": "
            << formatJsonReadFailure(std::get<JsonReadFailure>(read));
        EXPECT_EQ(std::get<R>(read), record) << RecordTraits<R>::name;
      }
    }
  });
}

}  // namespace
}  // namespace lumra::entity
