/*
 * Checks how stored connections are written to JSON and read back, the exact text of decoding
 * failures, and that the displayed form hides passwords. Most tests go through decode, which
 * parses and converts in one step and throws on failure; failure turns that exception into its
 * text so that a table of inputs can be compared with messages. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Client/StoredConnection.hpp"

namespace lumra::client {
namespace {

using support::Json;

// Tests that call this directly expect success: a JsonDecodeError thrown here would end them as
// failed.
StoredConnection decode(std::string_view text) {
  return support::decodeJson(text, storedConnectionFromJson);
}

// The failure text of a decoding, with its path.
std::string failure(std::string_view text) {
  try {
    decode(text);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  // Every expected message begins with "Error in $", so a text that is wrongly accepted cannot
  // match one.
  return "decoded";
}

// Gives 12:34:56 UTC on 1 May 2016 plus the offset. The cast drops whatever is finer than a
// UtcTicks tick, so an offset must be a whole number of ticks to appear in full.
support::UtcTime at(std::chrono::nanoseconds sinceWholeSecond) {
  using namespace std::chrono;
  return support::UtcTime(duration_cast<support::UtcTicks>(
      sys_days{2016y / 5 / 1}.time_since_epoch() + 12h + 34min + 56s + sinceWholeSecond));
}

TEST(StoredConnectionTest, WritesEveryMemberAndTheTimeWithTheFewestExactFractionDigits) {
  // With nothing set, every member is still written, as null, rather than left out.
  const StoredConnection empty =
      StoredConnectionCredentials{entity::Bid("abcdefghijklmnop"), {}, std::nullopt};
  EXPECT_EQ(storedConnectionToJson(empty),
            (support::parseJson(
                R"({"type":"credentials","id":"abcdefghijklmnop","lastConnected":null,
                    "credentials":{"user":null,"password":null,"sshUser":null,
                                   "sshPassword":null,"sshKeyFile":null}})")));
  // No fraction is written for a whole second. Half a second is ".500", not ".5", and 123456700 ns
  // takes nine digits because six would lose the last 700 ns.
  for (const auto& [offset, text] : std::vector<std::pair<std::chrono::nanoseconds, std::string>>{
           {std::chrono::nanoseconds(0), "2016-05-01T12:34:56Z"},
           {std::chrono::milliseconds(500), "2016-05-01T12:34:56.500Z"},
           {std::chrono::nanoseconds(123456700), "2016-05-01T12:34:56.123456700Z"}}) {
    const StoredConnection stored =
        StoredConnectionInfo{entity::Bid("abcdefghijklmnop"),
                             sql::connectionInfoOfType(entity::DBType::DBMySQL), at(offset)};
    const Json written = storedConnectionToJson(stored);
    EXPECT_EQ(*written.asObject()->find("lastConnected"), Json(text));
    // Reading the written text back must give an equal value, so the time may lose nothing on the
    // way.
    EXPECT_EQ(decode(support::writeJson(written)), stored) << text;
  }
}

// An absent type and a null type both mean the info variant; only a type that is given can choose
// credentials.
TEST(StoredConnectionTest, ReadsTheVariantTheTypeNames) {
  const std::string info = R"("info":{"type":"postgres"})";
  EXPECT_TRUE(std::holds_alternative<StoredConnectionInfo>(
      decode(R"({"id":"abcdefghijklmnop","lastConnected":null,)" + info + "}")));
  EXPECT_TRUE(std::holds_alternative<StoredConnectionInfo>(
      decode(R"({"id":"abcdefghijklmnop","lastConnected":null,"type":null,)" + info + "}")));
  // The variant not chosen is never read, however malformed.
  const StoredConnection credentials = decode(
      R"({"id":"abcdefghijklmnop","lastConnected":null,"type":"credentials","info":[],
          "credentials":{"user":"","extra":1}})");
  // Only the user is set: the unknown member "extra" is ignored, absent members stay unset, and an
  // empty user remains an empty text instead of becoming null.
  ConnectionCredentials onlyUser;
  onlyUser.ccUser = "";
  EXPECT_EQ(credentials, StoredConnection(StoredConnectionCredentials{
                             entity::Bid("abcdefghijklmnop"), onlyUser, std::nullopt}));
}

// Members are checked in the order id, lastConnected, type, then the one the type selects, and the
// first failure ends the decoding. So {"info":{}} reports only the id, and a bad user hides the
// bad password after it. An absent key is reported at the object that lacks it ($), a bad value at
// its own path ($.credentials.user). An empty type is an unknown type, not an absent one.
TEST(StoredConnectionTest, ReportsTheFirstFailureWithItsPath) {
  const std::string id = R"("id":"abcdefghijklmnop")";
  struct Case {
    std::string text;
    std::string message;
  };
  for (
      const Case& c : std::vector<Case>{
          {"[]", "Error in $: expected StoredConnection, encountered Array"},
          {R"({"info":{}})", "Error in $: key \"id\" not present"},
          {R"({"id":null})",
           "Error in $.id: failed to parse field id: expected Bid, encountered Null"},
          {"{" + id + "}", "Error in $: key \"lastConnected\" not present"},
          {"{" + id + R"(,"lastConnected":"yesterday"})",
           "Error in $.lastConnected: failed to parse field lastConnected: could not parse "
           "date: Failed reading: invalid date"},
          {"{" + id + R"(,"lastConnected":null,"type":3})",
           "Error in $.type: failed to parse field type: expected Text, encountered Number"},
          {"{" + id + R"(,"lastConnected":null,"type":"","info":{}})",
           "Error in $: unknown StoredConnection type: Just \"\""},
          {"{" + id + R"(,"lastConnected":null,"type":"info"})",
           "Error in $: key \"info\" not present"},
          {"{" + id + R"(,"lastConnected":null,"info":[]})",
           "Error in $.info: failed to parse field info: When parsing the constructor "
           "ConnectionInfo of type Lumra.Sql.Types.ConnectionInfo expected Object but got "
           "Array."},
          {"{" + id + R"(,"lastConnected":null,"type":"credentials","credentials":null})",
           "Error in $.credentials: failed to parse field credentials: When parsing the "
           "constructor ConnectionCredentials of type "
           "Lumra.Client.StoredConnection.ConnectionCredentials expected Object but got Null."},
          {"{" + id +
               R"(,"lastConnected":null,"type":"credentials","credentials":{"user":5,"password":true}})",
           "Error in $.credentials.user: failed to parse field credentials: failed to parse "
           "field user: expected Text, encountered Number"},
      }) {
    EXPECT_EQ(failure(c.text), c.message) << c.text;
  }
  // This id has fifteen characters, one too few. rfind from position 0 can match only at the
  // start, so just the beginning of the message is fixed.
  EXPECT_EQ(failure(R"({"id":"abcdefghijklmno"})")
                .rfind("Error in $.id: failed to parse field id: Invalid Bid: ", 0),
            0u);
}

TEST(StoredConnectionTest, DisplaysNoPassword) {
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  info.ciPassword = "hunter2";
  const std::string shown = showsPrecStoredConnection(
      11, StoredConnectionInfo{entity::Bid("abcdefghijklmnop"), info, std::nullopt});
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.rfind("(StoredConnectionInfo {scId = Bid \"abcdefghijklmnop\", scInfo = ", 0),
            0u);
  // A hidden password still shows as Just <hidden>, so it can be told from one that is not set
  // (Nothing).
  ConnectionCredentials secret;
  secret.ccUser = "u";
  secret.ccPassword = "hunter2";
  EXPECT_EQ(showsPrecConnectionCredentials(0, secret),
            "ConnectionCredentials {ccUser = Just \"u\", ccPassword = Just <hidden>, ccSshUser = "
            "Nothing, ccSshPassword = Nothing, ccSshKeyFile = Nothing}");
}

}  // namespace
}  // namespace lumra::client
