/*
 * Pins the JSON form of the SSH settings, the texts of decoding errors, the masked display form
 * and the shape of logged SSH events. Values are built directly or parsed from JSON text, then
 * compared as whole strings, so a change in key order or wording fails a test. The tests share no
 * state.
 */
#include "Sql/SshForwarding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumra::sql {
namespace {

using support::JsonIn;

TEST(SshForwardingTest, WritesAndReadsTheTaggedForms) {
  const SshForwarding f{"bastion", 2222, "ops", PrivateKeyAuth{"/k/id_rsa", ""}};
  EXPECT_EQ(sshForwardingToEncoding(f),
            "{\"host\":\"bastion\",\"port\":2222,\"user\":\"ops\",\"auth\":{\"tag\":"
            "\"PrivateKeyAuth\",\"keyFile\":\"/k/id_rsa\",\"password\":\"\"}}");
  // The round trip compares whole values, so a field lost on either side shows up here.
  EXPECT_EQ(sshForwardingFromJson(JsonIn(sshForwardingToJson(f))), f);
  // The tag alone picks the form: a "keyFile" beside a password is ignored, not rejected.
  EXPECT_EQ(sshAuthFromJson(JsonIn(support::parseJson(
                R"({"tag":"PasswordAuth","password":"p","keyFile":"x"})"))),
            SshAuth(PasswordAuth{"p"}));
  EXPECT_EQ(sshEventToEncoding(SshEvent{"CONNECT", nullptr}), "{\"tag\":\"CONNECT\",\"contents\":null}");
  // The kind of authentication is compared before its contents: "z" sorts after "a", yet the
  // password form comes first.
  EXPECT_LT(SshAuth(PasswordAuth{"z"}), SshAuth(PrivateKeyAuth{"a", "a"}));
}

TEST(SshForwardingTest, ReadingFailuresUseEachTypesTexts) {
  // The rows follow the decoding from outside in: the value must be an object, its tag present, a
  // text and known, and then the fields of that form are read. A missing field names its record,
  // while one of the wrong type reports just the two types.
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
      ADD_FAILURE() << "accepted " << text;
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), message) << text;
    }
  }
}

TEST(SshForwardingTest, DisplayMasksPasswordsAndLogsAsClientSsh) {
  const SshForwarding f{"h", 22, "u", PasswordAuth{"hunter2"}};
  EXPECT_EQ(showSshForwarding(f),
            "SshForwarding {sfHost = \"h\", sfPort = 22, sfUser = \"u\", sfAuth = PasswordAuth "
            "{saPassword = <hidden>}}");
  std::vector<logging::RawLogEvent> logged;
  logSshEvent([&](logging::RawLogEvent e) { logged.push_back(std::move(e)); }, "AUTH",
              support::Json(1));
  // Stops the test here if nothing was logged, since the lines below index the first element.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rawEventType, "clientSsh");
  EXPECT_EQ(logged[0].rawLevel, logging::Level::INFO);
  EXPECT_EQ(support::writeJson(logged[0].rawEventData), "{\"tag\":\"AUTH\",\"contents\":1}");
}

}  // namespace
}  // namespace lumra::sql
