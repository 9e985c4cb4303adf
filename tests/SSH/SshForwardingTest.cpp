/*
 * Pins the exact JSON, error messages and display text of the SSH forwarding settings, login kinds
 * and tunnel events. Values are compared with literal strings, so a renamed key, a reordered field
 * or a reworded message fails here. The reader tests parse a text, hand it to a reader and compare
 * the whole text of the decode error it throws. No server or socket is involved.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "SSH/SshForwarding.hpp"

namespace lumra::ssh {
namespace {

using support::JsonIn;

TEST(SshForwardingTest, WritesAndReadsTheTaggedForms) {
  const SshForwarding f{"bastion", 2222, "ops", PrivateKeyAuth{"/k/id_rsa", ""}};
  EXPECT_EQ(sshForwardingToEncoding(f),
            "{\"host\":\"bastion\",\"port\":2222,\"user\":\"ops\",\"auth\":{\"tag\":"
            "\"PrivateKeyAuth\",\"keyFile\":\"/k/id_rsa\",\"password\":\"\"}}");
  EXPECT_EQ(sshForwardingFromJson(JsonIn(sshForwardingToJson(f))), f);
  // The tag alone picks the login kind: the stray keyFile, a field of the other kind, is ignored
  // rather than refused.
  EXPECT_EQ(sshAuthFromJson(JsonIn(
                support::parseJson(R"({"tag":"PasswordAuth","password":"p","keyFile":"x"})"))),
            SshAuth(PasswordAuth{"p"}));
  EXPECT_EQ(sshEventToEncoding(SshEvent{"CONNECT", nullptr}),
            "{\"tag\":\"CONNECT\",\"contents\":null}");
  // The kind outranks the texts in the ordering: "z" sorts after "a", yet the password login still
  // comes first.
  EXPECT_LT(SshAuth(PasswordAuth{"z"}), SshAuth(PrivateKeyAuth{"a", "a"}));
}

TEST(SshForwardingTest, ReadingFailuresUseEachTypesTexts) {
  // Each input gets one check further than the one before: not an object, no tag, a tag that is no
  // text, an unknown tag, a missing field, a field of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "When parsing Lumra.Sql.Types.SshAuth expected Object but got Array."},
      {R"({"password":"p"})", "key \"tag\" not present"},
      {R"({"tag":1})", "failed to parse field tag: expected Text, encountered Number"},
      {R"({"tag":"KeyAuth"})",
       "When parsing Lumra.Sql.Types.SshAuth expected an Object with a tag field where the value "
       "is one of [PasswordAuth, PrivateKeyAuth], but got KeyAuth."},
      {R"({"tag":"PasswordAuth"})",
       "When parsing the record PasswordAuth of type Lumra.Sql.Types.SshAuth the key password "
       "was not present."},
      {R"({"tag":"PrivateKeyAuth","keyFile":3,"password":""})",
       "expected String, encountered Number"},
  };
  for (const auto& [text, message] : cases) {
    try {
      sshAuthFromJson(JsonIn(support::parseJson(text)));
      // Reached only when the reader did not throw; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted " << text;
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), message) << text;
    }
  }
}

TEST(SshForwardingTest, ForwardingAndEventReadersNameTheirRecords) {
  using Reader = std::function<void(const JsonIn&)>;
  // The lambdas drop the parsed value, so readers of different result types fit in one table.
  const Reader forwarding = [](const JsonIn& in) { sshForwardingFromJson(in); };
  const Reader event = [](const JsonIn& in) { sshEventFromJson(in); };
  // A valid login, spliced into the cases whose fault lies elsewhere, so that only the intended
  // fault can be reported. The case with "auth":[] shows a nested failure keeping the text of the
  // login's own reader.
  const std::string auth = R"("auth":{"tag":"PasswordAuth","password":"p"})";
  const std::vector<std::tuple<Reader, std::string, std::string>> cases = {
      {forwarding, "[]",
       "When parsing the constructor SshForwarding of type Lumra.Sql.Types.SshForwarding expected "
       "Object but got Array."},
      {forwarding, R"({"port":22,"user":"u",)" + auth + "}",
       "When parsing the record SshForwarding of type Lumra.Sql.Types.SshForwarding the key host "
       "was not present."},
      {forwarding, R"({"host":"h","port":"22","user":"u",)" + auth + "}",
       "expected Int, encountered String"},
      {forwarding, R"({"host":"h","port":22,"user":"u","auth":[]})",
       "When parsing Lumra.Sql.Types.SshAuth expected Object but got Array."},
      {event, "null",
       "When parsing the constructor SshEvent of type Lumra.Sql.Types.SshEvent expected Object but "
       "got Null."},
      {event, R"({"tag":"CONNECT"})",
       "When parsing the record SshEvent of type Lumra.Sql.Types.SshEvent the key contents was not "
       "present."},
  };
  for (const auto& [read, text, message] : cases) {
    try {
      read(JsonIn(support::parseJson(text)));
      ADD_FAILURE() << "accepted " << text;
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), message) << text;
    }
  }
  // A null under contents counts as present, unlike the missing key in the last case above.
  const support::Json nullContents = support::parseJson(R"({"tag":"T","contents":null})");
  const SshEvent read = sshEventFromJson(JsonIn(nullContents));
  EXPECT_EQ(read, (SshEvent{"T", nullptr}));
}

TEST(SshForwardingTest, DisplayMasksPasswordsAndLogsAsClientSsh) {
  const SshForwarding f{"h", 22, "u", PasswordAuth{"hunter2"}};
  EXPECT_EQ(showSshForwarding(f),
            "SshForwarding {sfHost = \"h\", sfPort = 22, sfUser = \"u\", sfAuth = PasswordAuth "
            "{saPassword = <hidden>}}");
  std::vector<logging::RawLogEvent> logged;
  logSshEvent([&](logging::RawLogEvent e) { logged.push_back(std::move(e)); }, "AUTH",
              support::Json(1));
  // Checked without waiting, so the sink must have been called by the time logSshEvent returns;
  // stopping here also keeps logged[0] from being read when empty.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rawEventType, "clientSsh");
  EXPECT_EQ(logged[0].rawLevel, logging::Level::INFO);
  EXPECT_EQ(support::writeJson(logged[0].rawEventData), "{\"tag\":\"AUTH\",\"contents\":1}");
}

}  // namespace
}  // namespace lumra::ssh
