#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sql/BigQuery/BqError.hpp"
#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/BqTypes.hpp"
#include "Sql/BigQuery/CellDecode.hpp"
#include "Sql/BigQuery/CellText.hpp"
#include "Sql/BigQuery/LoggedRequest.hpp"
#include "Sql/BigQuery/SchemaListing.hpp"
#include "Sql/BigQuery/ServiceAccountKey.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {
namespace {

using support::Json;
using support::parseJson;

// The message of the BigQueryError that body raises.
template <class Body>
std::string raisedMessage(Body&& body) {
  try {
    body();
  } catch (const BigQueryError& e) {
    return bqErrorMessage(e.error());
  }
  return "(nothing raised)";
}

std::string cellFailure(BQType type, const Json& value) {
  return raisedMessage([&] { (void)decodeCell(type, value); });
}

TEST(CellTextTest, IntegerReadings) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {" \t42\n", 42},
      {"(42)", 42},
      {"( ( 42 ) )", 42},
      {"-42", -42},
      {"- 42", -42},
      {"(-42)", -42},
      {"0x2A", 42},
      {"0o52", 42},
      {"00042", 42},
      {"\xC2\xA0"
       "42\xE3\x80\x80",
       42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Beyond 64 bits is an invalid value, never a wrapped one.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"+42", std::nullopt},
      {"42.0", std::nullopt},
      {"4.2e1", std::nullopt},
      {"1e3", std::nullopt},
      {"42L", std::nullopt},
      {"0x", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"--5", std::nullopt},
      {"-(5)", std::nullopt},
      {"(5", std::nullopt},
      {"12x", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(readWholeInt64(text), expected) << text;
}

TEST(CellTextTest, DoubleReadings) {
  const std::vector<std::pair<std::string, double>> reads = {{"1.5", 1.5},
                                                             {"1.5E10", 1.5e10},
                                                             {"1.5e+10", 1.5e10},
                                                             {"2e-3", 2e-3},
                                                             {"7", 7.0},
                                                             {"0x10", 16.0},
                                                             {"0o20", 16.0},
                                                             {"0.1", 0.1},
                                                             {"1e400", INFINITY},
                                                             {"Infinity", INFINITY},
                                                             {"- Infinity", -INFINITY},
                                                             {"4.9e-324", 4.9e-324}};
  for (const auto& [text, expected] : reads) {
    const std::optional<double> value = readWholeDouble(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(*value, expected) << text;
  }
  for (const std::string text : {"-0", "-1e-400"}) {
    const std::optional<double> value = readWholeDouble(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(*value, 0.0) << text;
    EXPECT_TRUE(std::signbit(*value)) << text;
  }
  EXPECT_TRUE(std::isnan(*readWholeDouble("NaN")));
  EXPECT_TRUE(std::isnan(*readWholeDouble("-NaN")));
  for (const std::string text :
       {".5", "5.", "1.5f", "nan", "inf", "INFINITY", "+1.5", "1,5", "-.5", "1e", "1.e5"}) {
    EXPECT_FALSE(readWholeDouble(text).has_value()) << text;
  }
}

std::string timestampText(const TimestampValue& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld-%02d-%02d %02d:%02d:%02lld.%012lld",
                static_cast<long long>(t.date.year), t.date.month, t.date.day, t.time.hour,
                t.time.minute, static_cast<long long>(t.time.picoseconds / kPicosPerSecond),
                static_cast<long long>(t.time.picoseconds % kPicosPerSecond));
  return buffer;
}

TEST(CellTextTest, TimestampsAreExactDecimalsFlooredToPicoseconds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4E9", "2014-05-13 16:53:20.000000000000"},
      {"0", "1970-01-01 00:00:00.000000000000"},
      {"-1.5", "1969-12-31 23:59:58.500000000000"},
      {"1e-13", "1970-01-01 00:00:00.000000000000"},
      {"-1e-13", "1969-12-31 23:59:59.999999999999"},
      {"1.424287998E9", "2015-02-18 19:33:18.000000000000"},
      // Read as a decimal, not through a double: the microseconds come out as sent.
      {"1.408452095220E9", "2014-08-19 12:41:35.220000000000"},
      {"1408452095.123456", "2014-08-19 12:41:35.123456000000"},
      {"0x10", "1970-01-01 00:00:16.000000000000"}};
  for (const auto& [text, expected] : cases) {
    const std::optional<TimestampValue> value = readWholeTimestamp(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(timestampText(*value), expected) << text;
  }
  for (const std::string text : {"2014-05-13", "NaN", "Infinity", "1e400", ""}) {
    EXPECT_FALSE(readWholeTimestamp(text).has_value()) << text;
  }
}

TEST(BqTypeTest, ReadsTheSevenNamesOnly) {
  for (BQType type : {BQType::STRING, BQType::BYTES, BQType::INTEGER, BQType::FLOAT,
                      BQType::BOOLEAN, BQType::RECORD, BQType::TIMESTAMP}) {
    EXPECT_EQ(readBQType(bqTypeName(type)), type);
  }
  EXPECT_EQ(readBQType("  STRING\n"), BQType::STRING);
  EXPECT_EQ(readBQType("( (RECORD) )"), BQType::RECORD);
  for (const std::string text :
       {"string", "String", "INT64", "FLOAT64", "BOOL", "NUMERIC", "DATE", "DATETIME", "TIME",
        "GEOGRAPHY", "STRUCT", "", "(STRING", "STRING BYTES", "STRINGS", "STRING_1"}) {
    EXPECT_FALSE(readBQType(text).has_value()) << text;
  }
}

TEST(CellDecodeTest, FailureMessages) {
  const std::vector<std::tuple<BQType, Json, std::string>> cases = {
      {BQType::INTEGER, Json(5), "Error in $: expected BiqQuery field text, encountered Number"},
      {BQType::BOOLEAN, Json(true),
       "Error in $: expected BiqQuery field text, encountered Boolean"},
      {BQType::RECORD, parseJson("{}"),
       "Error in $: expected BiqQuery field text, encountered Object"},
      {BQType::STRING, parseJson("[]"),
       "Error in $: expected BiqQuery field text, encountered Array"},
      {BQType::RECORD, Json("x"), "Error in $: Unexpected RECORD value in query response"},
      {BQType::INTEGER, Json("12x"), "Error in $: Invalid integer: 12x"},
      {BQType::INTEGER, Json(" 12 x"), "Error in $: Invalid integer:  12 x"},
      {BQType::INTEGER, Json(""), "Error in $: Invalid integer: "},
      {BQType::FLOAT, Json("1,5"), "Error in $: Invalid floating point number: 1,5"},
      {BQType::BOOLEAN, Json("TRUE"), "Error in $: Invalid boolean: TRUE"},
      {BQType::BOOLEAN, Json("true "), "Error in $: Invalid boolean: true "},
      {BQType::TIMESTAMP, Json("2014-05-13 10:00:00 UTC"),
       "Error in $: Invalid timestamp: 2014-05-13 10:00:00 UTC"},
      {BQType::BYTES, Json("QUJ"), "Error in $: invalid padding"},
      {BQType::BYTES, Json("=QUJ"), "Error in $: invalid padding near offset 0"},
      {BQType::BYTES, Json("QUJD===="), "Error in $: invalid padding near offset 4"},
      {BQType::BYTES, Json("QU!D"), "Error in $: invalid base64 encoding near offset 0"},
      {BQType::BYTES, Json("QUJD-_-_"), "Error in $: invalid base64 encoding near offset 4"}};
  for (const auto& [type, value, message] : cases) {
    EXPECT_EQ(cellFailure(type, value), "Internal Error: " + message) << support::writeJson(value);
  }
}

TEST(CellDecodeTest, ValuesOfEachType) {
  auto value = [](std::optional<BQType> type, const Json& cell) {
    return bqValueToValue(decodeCell(type, cell));
  };
  EXPECT_EQ(value(BQType::STRING, Json("")), SqlValue(TextValue{""}));
  EXPECT_EQ(value(BQType::INTEGER, Json("5")), SqlValue(IntValue{5}));
  EXPECT_EQ(value(BQType::FLOAT, Json("0.5")), SqlValue(DoubleValue{0.5}));
  EXPECT_EQ(value(BQType::BOOLEAN, Json("false")), SqlValue(BoolValue{false}));
  EXPECT_EQ(value(BQType::BYTES, Json("")), SqlValue(BinaryValue{""}));
  EXPECT_EQ(value(BQType::BYTES, Json("QQ==")), SqlValue(BinaryValue{"A"}));
  EXPECT_EQ(value(BQType::BYTES, Json("QUI=")), SqlValue(BinaryValue{"AB"}));
  EXPECT_EQ(value(BQType::BYTES, Json("QUJD")), SqlValue(BinaryValue{"ABC"}));
  EXPECT_EQ(value(BQType::BYTES, Json("QQ==QUJD")), SqlValue(BinaryValue{"A"}));
  for (BQType type : {BQType::STRING, BQType::RECORD, BQType::INTEGER}) {
    EXPECT_EQ(value(type, Json()), SqlValue(NullValue{}));
  }
  // A type the reader does not know keeps its text as a cell of the other kind.
  EXPECT_EQ(value(std::nullopt, Json("2020-01-31")), SqlValue(OtherValue{"2020-01-31"}));
  EXPECT_EQ(bqTypeToColumnType(BQType::RECORD), ColumnType::OtherType);
  EXPECT_EQ(bqTypeToColumnType(std::nullopt), ColumnType::OtherType);
}

TEST(CellDecodeTest, SchemaNamesTypesAndRowPairing) {
  const Json schema = parseJson(
      R"j({"fields":[{"name":"x","type":"STRING"},{"type":"INTEGER"},{"name":"f2_","type":"FLOAT"},
         {"name":"f0_","type":" DATE "},{"name":"","type":"(RECORD)","mode":"REPEATED"}]})j");
  const std::vector<BqColumn> columns = bqSchemaColumns(schema);
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[0].name, "x");
  EXPECT_EQ(columns[1].name, "c2");
  EXPECT_EQ(columns[2].name, "c3");
  EXPECT_EQ(columns[3].name, "f0_");
  EXPECT_EQ(columns[3].type, std::nullopt);
  EXPECT_EQ(columns[4].name, "");
  EXPECT_EQ(columns[4].type, BQType::RECORD);
  EXPECT_EQ(raisedMessage([] {
              (void)bqSchemaColumns(parseJson(
                  R"({"fields":[{"name":"a","type":"STRING"},{"name":"b"},{"type":"???"}]})"));
            }),
            "Internal Error: Missing type!");

  const std::vector<BqColumn> two(columns.begin(), columns.begin() + 2);
  EXPECT_EQ(decodeRow(two, parseJson(R"({"f":[{"v":"a"},{"v":"1"},{"v":{}}]})")).size(), 2u);
  EXPECT_EQ(decodeRow(two, parseJson(R"({"f":[{"v":"a"}]})")).size(), 1u);
  EXPECT_TRUE(decodeRow(two, parseJson(R"({})")).empty());
  EXPECT_TRUE(std::holds_alternative<BQNull>(decodeRow(two, parseJson(R"({"f":[{}]})"))[0]));
  EXPECT_EQ(raisedMessage([&] {
              (void)decodeRow(columns, parseJson(R"({"f":[{"v":"a"},{"v":"x"},{"v":"y"}]})"));
            }),
            "Internal Error: Error in $: Invalid integer: x");
}

TEST(BqErrorTest, MessagesDisplayAndJson) {
  const BQError missingType = malformedResponse("Missing type!");
  EXPECT_EQ(bqErrorMessage(missingType), "Internal Error: Missing type!");
  EXPECT_EQ(bqErrorMessage(malformedResponse("")), "Internal Error: ");
  EXPECT_EQ(bqErrorMessage(BQEInternal{BQMalformedField{"m"}}), "Internal Error: m");
  EXPECT_EQ(bqErrorMessage(BQEUser{BQQueryError{""}}), "");
  EXPECT_EQ(displayBQError(missingType),
            "BQEInternal {_bqeInternalError = BQMalformedResponse {_bqieMsg = \"Missing type!\"}}");
  EXPECT_EQ(displayBQError(missingType, 11),
            "(BQEInternal {_bqeInternalError = BQMalformedResponse {_bqieMsg = \"Missing "
            "type!\"}})");
  EXPECT_EQ(displayBQUserError(BQQueryError{"a\"b\\c\nd\xC3\xA9"}),
            "BQQueryError {_bqueMsg = \"a\\\"b\\\\c\\nd\\233\"}");
  EXPECT_EQ(
      support::writeJson(bqErrorToJson(missingType)),
      R"({"tag":"BQEInternal","internalError":{"tag":"BQMalformedResponse","msg":"Missing type!"}})");
  EXPECT_LT(BQError(BQEInternal{BQMalformedResponse{"z"}}), BQError(BQEUser{BQQueryError{"a"}}));
  EXPECT_EQ(std::string(BQRawExn(BQEUser{BQMalformedAuthKey{"k"}}).what()), "k");

  bool caughtRaw = false;
  try {
    throw BQRawExn(missingType);
  } catch (const BigQueryError&) {
  } catch (const BQRawExn&) {
    caughtRaw = true;
  }
  EXPECT_TRUE(caughtRaw) << "a handler of the driver's error must not match the raw exception";
}

TEST(BqEventsTest, KindsLevelsAndData) {
  std::vector<logging::RawLogEvent> events;
  logging::LogFn log = [&](logging::RawLogEvent e) { events.push_back(std::move(e)); };
  logging::emitLogEvent(log, BQReceivedRows{"job_1", 1000});
  logBigQueryError(log, malformedResponse("Missing type!"));
  logBigQueryError(log, BQEUser{BQRequestError{"bad"}});
  RestClientLogger hook = apiClientLogger(log);
  hook(RestClientLevel::Trace, "t\xFFx");
  hook(RestClientLevel::Info, "i");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(support::writeJson(events[0].rawEventData), R"({"job":"job_1","numRow":1000})");
  EXPECT_EQ(events[0].rawLevel, logging::Level::INFO);
  EXPECT_EQ(events[1].rawEventType, "clientBigQueryError");
  EXPECT_EQ(events[1].rawLevel, logging::Level::ERROR);
  EXPECT_EQ(support::writeJson(events[1].rawEventData),
            R"({"error":{"tag":"BQMalformedResponse","msg":"Missing type!"}})");
  EXPECT_EQ(events[2].rawEventType, "clientBigQueryUserError");
  EXPECT_EQ(events[2].rawLevel, logging::Level::DEBUG);
  EXPECT_EQ(events[3].rawEventType, "clientBigQueryGogolEvent");
  EXPECT_EQ(events[3].rawLevel, logging::Level::DEBUG);
  EXPECT_EQ(support::writeJson(events[3].rawEventData),
            "{\"level\":\"Trace\",\"msg\":\"t\xEF\xBF\xBDx\"}");
  EXPECT_EQ(events[4].rawLevel, logging::Level::INFO);
}

TEST(ServiceErrorMessageTest, ErrorBodies) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {R"({"error":{"errors":[{"message":"  Not found: x  "}]}})", "Not found: x"},
      {R"({"error":{"message":"top","code":400}})", "Unspecified Error"},
      {R"({"error":{"errors":[]}})", "Unspecified Error"},
      {R"({"error":{"errors":[{"message":5},{"message":"later"}]}})", "Unspecified Error"},
      {R"({"error":{"errors":[{"message":"   "}]}})", ""},
      {"<html><body>Bad Gateway</body></html>", "Unspecified Error"},
      {std::nullopt, "Unspecified Error"},
      {"[1]", "Unspecified Error"},
      {R"({"error":{"errors":[{"message":"m"}]}} trailing)", "m"}};
  for (const auto& [body, message] : cases) {
    EXPECT_EQ(serviceErrorMessage(ServiceError(400, body)), message) << body.value_or("(none)");
  }
}

TEST(ServiceAccountKeyTest, ProjectIdChecks) {
  const std::string required = "'Service Account Key' is required to make BigQuery connections.";
  const std::string notJson = "'Service Account Key' must contain a valid JSON object.";
  const std::string noProject = "'Service Account Key' must contain a project_id field.";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, required}, {"", required},
      {" \n\t ", required},     {"plain words", notJson},
      {"[1]", noProject},       {"\"s\"", noProject},
      {"5", noProject},         {"null", noProject},
      {"{}", noProject},        {R"({"project_id":5})", noProject}};
  for (const auto& [key, message] : cases) {
    EXPECT_EQ(raisedMessage([&] { (void)parseServiceAccountKey(key); }), message)
        << key.value_or("(absent)");
  }
  EXPECT_EQ(parseServiceAccountKey(std::string("\n {\"project_id\":\"p\"} tail")), "p");
}

TEST(ServiceAccountKeyTest, CredentialFailuresNameTheMemberNotItsValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"project_id":""})", "Error in $: key \"client_id\" not present"},
      {R"({"project_id":"p","client_id":"c","client_email":7})",
       "Error in $.client_email: expected Text, encountered Number"},
      {R"({"project_id":"p","client_id":"c","client_email":"e","private_key_id":"k",
          "private_key":"-----BEGIN PRIVATE KEY-----\nsecretmaterial\n-----END PRIVATE KEY-----\n"})",
       "Error in $.private_key: unable to parse the key contents"},
      {R"({"project_id":"p"} more)", "Error in $: unexpected text after the value at byte 19"}};
  for (const auto& [key, reason] : cases) {
    const std::string message = raisedMessage([&] { (void)serviceAccountCredentials(key); });
    EXPECT_EQ(message, "Invalid Service Account Key: " + reason) << key;
    EXPECT_EQ(message.find("secretmaterial"), std::string::npos);
  }
}

TEST(PreviewStatementTest, ExactTextAndRefusedIds) {
  EXPECT_EQ(previewStatement("demo-project", SchemaPath{"sales", "orders"}),
            "select * from [demo-project:sales.orders] limit 1000;");
  EXPECT_EQ(previewStatement("p", SchemaPath{"d", "t.x:y"}),
            "select * from [p:d.t.x:y] limit 1000;");
  for (const SchemaPath& path :
       {SchemaPath{"d", "t] ; drop"}, SchemaPath{"d\n", "t"}, SchemaPath{"d", "t\x7F"}}) {
    EXPECT_EQ(previewStatement("p", path), std::nullopt) << path.spPathedName;
  }
  EXPECT_EQ(previewStatement("p]", SchemaPath{"d", "t"}), std::nullopt);
}

}  // namespace
}  // namespace lumra::sql::bigquery
