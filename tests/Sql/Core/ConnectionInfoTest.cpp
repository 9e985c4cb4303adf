#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Sql/Core/ConnectionInfo.hpp"
#include "TestSupport/ConnectionInfoGenerator.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;
using support::Json;
using support::JsonIn;

ConnectionInfo read(std::string_view text) {
  return connectionInfoFromJson(JsonIn(support::parseJson(text)));
}

TEST(ConnectionInfoTest, OnlyTypeIsRequiredAndAbsentFieldsAreWrittenAsNull) {
  const ConnectionInfo info = read(R"({"type":"postgres","other":1})");
  EXPECT_EQ(info, connectionInfoOfType(DBType::DBPostgres));
  EXPECT_EQ(connectionInfoToEncoding(info),
            "{\"nickname\":null,\"type\":\"postgres\",\"host\":null,\"port\":null,"
            "\"database\":null,\"user\":null,\"password\":null,\"sshHost\":null,"
            "\"sshPort\":null,\"sshUser\":null,\"sshPassword\":null,\"sshKeyFile\":null,"
            "\"useSsh\":null,\"bigQueryKey\":null}");

  const ConnectionInfo nullNick = read(R"({"type":"mysql","nickname":null})");
  const ConnectionInfo emptyNick = read(R"({"type":"mysql","nickname":""})");
  EXPECT_FALSE(nullNick.ciNickname.has_value());
  EXPECT_EQ(emptyNick.ciNickname, std::optional<std::string>(""));
  EXPECT_NE(nullNick, emptyNick);
}

TEST(ConnectionInfoTest, ReadingFailsWithTheFirstFailingMembersText) {
  const std::string record =
      "When parsing the record ConnectionInfo of type Lumra.Sql.Types.ConnectionInfo the key "
      "type was not present.";
  const std::string constructor =
      "When parsing the constructor ConnectionInfo of type Lumra.Sql.Types.ConnectionInfo "
      "expected Object but got ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"postgres","port":5432})",
       "failed to parse field port: expected Text, encountered Number"},
      {R"({"type":"postgres","sshPort":22})",
       "failed to parse field sshPort: expected Text, encountered Number"},
      {R"({"type":"postgres","useSsh":"true"})",
       "failed to parse field useSsh: expected Bool, encountered String"},
      {R"({"type":null})", "expected DBType, encountered Null"},
      {R"({"type":"Postgres"})",
       "DBType type unrecognized: \"Postgres\""
       " (expected one of \"postgres\", \"redshift\", \"greenplum\", \"mysql\", \"bigquery\", "
       "\"sqlserver\", \"sqlwarehouse\")"},
      {R"({"host":"h","Type":"postgres"})", record},
      {R"({"nickname":3})", "failed to parse field nickname: expected Text, encountered Number"},
      {"[]", constructor + "Array."},
      {"\"postgres\"", constructor + "String."},
      {"1", constructor + "Number."},
      {"true", constructor + "Boolean."},
      {"null", constructor + "Null."},
  };
  for (const auto& [text, message] : cases) {
    try {
      read(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), message) << text;
    }
  }
}

TEST(ConnectionInfoTest, EqualityComparesEveryFieldExactly) {
  ConnectionInfo a = connectionInfoOfType(DBType::DBPostgres);
  ConnectionInfo b = a;
  b.ciUseSsh = false;
  EXPECT_NE(a, b);
  a.ciPort = "5432";
  b = a;
  b.ciPort = "05432";
  EXPECT_NE(a, b);
  b.ciPort = "5432";
  EXPECT_EQ(a, b);
}

TEST(ConnectionInfoTest, DisplayMasksEverySecret) {
  ConnectionInfo info = connectionInfoOfType(DBType::DBBigQuery);
  info.ciNickname = "q\"b";
  info.ciPassword = "hunter2";
  info.ciSshPassword = "s3cret";
  info.ciBigQueryKey = "-----BEGIN PRIVATE KEY-----";
  info.ciUseSsh = true;
  const std::string expected =
      "ConnectionInfo {ciNickname = Just \"q\\\"b\", ciType = DBBigQuery, ciHost = Nothing, "
      "ciPort = Nothing, ciDatabase = Nothing, ciUser = Nothing, ciPassword = Just <hidden>, "
      "ciSshHost = Nothing, ciSshPort = Nothing, ciSshUser = Nothing, ciSshPassword = Just "
      "<hidden>, ciSshKeyFile = Nothing, ciUseSsh = Just True, ciBigQueryKey = Just <hidden>}";
  EXPECT_EQ(showConnectionInfo(info), expected);
  EXPECT_EQ(showsPrecConnectionInfo(11, info, "x"), "(" + expected + ")x");
}

// Random records survive both writers and the reader, and never show a secret.
TEST(ConnectionInfoTest, RandomRecordsRoundTripThroughBothWriters) {
  SplitRandom source(2024);
  for (int round = 0; round < 300; ++round) {
    const ConnectionInfo info = randomConnectionInfo(source.split(), 12);
    const std::string direct = connectionInfoToEncoding(info);
    EXPECT_EQ(read(direct), info) << direct;
    EXPECT_EQ(connectionInfoFromJson(JsonIn(connectionInfoToJson(info))), info) << direct;
    EXPECT_EQ(support::parseJson(direct), connectionInfoToJson(info));
    const std::string shown = showConnectionInfo(info);
    for (const auto* secret : {&info.ciPassword, &info.ciSshPassword, &info.ciBigQueryKey}) {
      if (*secret && (*secret)->size() >= 3) {
        EXPECT_EQ(shown.find(**secret), std::string::npos) << shown;
      }
    }
  }
}

TEST(ConnectionInfoGeneratorTest, DrawsWithinTheBoundAndRepeatsForTheSameSource) {
  SplitRandom source(99);
  int absentHosts = 0;
  constexpr int kDraws = 2000;
  for (int round = 0; round < kDraws; ++round) {
    const SplitRandom state = source.split();
    const ConnectionInfo info = randomConnectionInfo(state, 0);
    EXPECT_EQ(info, randomConnectionInfo(state, 0));
    if (!info.ciHost) ++absentHosts;
    for (const auto& text : {info.ciNickname, info.ciHost, info.ciBigQueryKey}) {
      if (text) {
        EXPECT_TRUE(text->empty());
      }
    }
  }
  // About a quarter absent; the bound is generous so the test never flakes.
  EXPECT_GT(absentHosts, kDraws / 8);
  EXPECT_LT(absentHosts, kDraws / 2);
  const ConnectionInfo wide = randomConnectionInfo(SplitRandom(5), 200);
  for (const auto* text : {&wide.ciHost, &wide.ciUser, &wide.ciSshKeyFile}) {
    if (!*text) continue;
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < (*text)->size(); ++i) {
      const auto byte = static_cast<unsigned char>((**text)[i]);
      if (byte >= 0x80 && byte < 0xC0) continue;  // continuation
      ++codePoints;
      EXPECT_TRUE(byte < 0x80 || byte == 0xC2 || byte == 0xC3) << "above U+00FF";
    }
    EXPECT_LE(codePoints, 200u);
  }
  EXPECT_TRUE(shrinkConnectionInfo(wide).empty());
}

}  // namespace
}  // namespace lumra::sql
