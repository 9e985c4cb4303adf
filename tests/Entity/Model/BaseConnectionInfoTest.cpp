/*
 * Checks both text forms of a connection description: the plain JSON encoding, and the stored
 * column value in which the BigQuery key is replaced by an encrypted envelope. Values go out
 * through an encoder, come back through the matching reader and are compared as whole records.
 * Reading the stored form needs a cipher with the key name that wrote it. Failure texts are
 * compared word for word, so a reworded message fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "Entity/Model/BaseConnectionInfo.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

// Stands in for the real cipher: reverses the secret and tags the envelope with its key name.
class FakeCipher final : public CredentialCipher {
 public:
  explicit FakeCipher(std::string keyName) : keyName_(std::move(keyName)) {}
  // With key name k1 the secret "abc" becomes the envelope {k1, "cba"}, so the plain text does not
  // show up in the output and is still easy to recover.
  Enc encrypt(std::string_view secret) const override {
    return Enc{keyName_, std::string(secret.rbegin(), secret.rend())};
  }
  std::optional<std::string> decrypt(const Enc& envelope) const override {
    // A different key name gives nullopt instead of wrong bytes, which lets a test reach the
    // reader's failed decryption path.
    if (envelope.eKey != keyName_) return std::nullopt;
    return std::string(envelope.eBytes.rbegin(), envelope.eBytes.rend());
  }

 private:
  std::string keyName_;
};

// Leaves everything but the type at its default; the tests rely on those defaults meaning absent,
// which the encoder writes as null.
BaseConnectionInfo ofKind(DBType type) {
  BaseConnectionInfo info;
  info.type = type;
  return info;
}

// Sets every member. The empty nickname and the false useSsh would be lost by code that took an
// empty or false value for an absent one.
BaseConnectionInfo fullInfo() {
  BaseConnectionInfo info;
  info.type = DBType::DBBigQuery;
  info.nickname = "";
  info.host = "db.example";
  info.port = "5432";
  info.database = "warehouse";
  info.useSsh = false;
  info.sshHost = "jump";
  info.sshPort = "22";
  info.bigQueryKey = "{\"private_key\":\"SECRET\"}";
  return info;
}

std::string failureOf(std::string_view document) {
  try {
    support::decodeJson(document, baseConnectionInfoFromJSON);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  // Reached when decoding succeeds, so a document that should fail shows up as a text mismatch.
  // Exceptions of other types pass through to the test framework.
  return "no failure";
}

TEST(BaseConnectionInfoTest, WritesAllNineMembersInOrder) {
  EXPECT_EQ(baseConnectionInfoToEncoding(ofKind(DBType::DBMySQL)),
            R"({"type":"mysql","nickname":null,"host":null,"port":null,"database":null,)"
            R"("useSsh":null,"sshHost":null,"sshPort":null,"bigQueryKey":null})");
  for (const BaseConnectionInfo& info : {ofKind(DBType::DBMySQL), fullInfo()}) {
    const std::string text = baseConnectionInfoToEncoding(info);
    EXPECT_EQ(support::decodeJson(text, baseConnectionInfoFromJSON), info) << text;
  }
}

TEST(BaseConnectionInfoTest, ReadsOptionalMembersAsAbsentAndIgnoresOthers) {
  const auto info = support::decodeJson(
      R"({"type":"postgres","host":null,"user":"u","password":"p","sshKeyFile":"k"})",
      baseConnectionInfoFromJSON);
  // The null host and the members left out compare equal, and the unknown members leave no trace
  // in the record.
  EXPECT_EQ(info, ofKind(DBType::DBPostgres));
  EXPECT_EQ(
      support::decodeJson(R"({"type":"mysql","port":"5432"})", baseConnectionInfoFromJSON).port,
      "5432");
}

TEST(BaseConnectionInfoTest, FailureTexts) {
  struct Case {
    std::string_view document;
    std::string_view failure;
  };
  // These cases also fix where an error is located: a bad optional member at its own path, such as
  // $.port, but a missing or bad type at the root $. The document {"port":5432} has two faults,
  // and the missing type is the one reported. Type names match by case, so "MySQL" is refused.
  const Case cases[] = {
      {R"({"type":"mysql","port":5432})",
       "Error in $.port: failed to parse field port: expected Text, encountered Number"},
      {R"({"type":"mysql","useSsh":"true"})",
       "Error in $.useSsh: failed to parse field useSsh: expected Bool, encountered String"},
      {R"({"type":"mysql","sshHost":{}})",
       "Error in $.sshHost: failed to parse field sshHost: expected Text, encountered Object"},
      {R"({"port":5432})",
       "Error in $: When parsing the record BaseConnectionInfo of type "
       "Lumra.Entity.Types.BaseConnectionInfo.BaseConnectionInfo the key type was not present."},
      {"[]",
       "Error in $: When parsing the constructor BaseConnectionInfo of type "
       "Lumra.Entity.Types.BaseConnectionInfo.BaseConnectionInfo expected Object but got Array."},
      {R"({"type":null})", "Error in $: expected DBType, encountered Null"},
      {R"({"type":"MySQL"})",
       "Error in $: DBType type unrecognized: \"MySQL\""
       " (expected one of \"postgres\", \"redshift\", \"greenplum\", \"mysql\", \"bigquery\", "
       "\"sqlserver\", \"sqlwarehouse\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.document), c.failure) << c.document;
}

TEST(BaseConnectionInfoTest, StoredFormSealsTheKey) {
  const FakeCipher cipher("k1");
  const BaseConnectionInfo info = fullInfo();
  const PersistValue stored = baseConnectionInfoToPersistValue(info, cipher);
  // Ends the test on a null pointer, because the next line dereferences it.
  ASSERT_NE(stored.get<PersistDbSpecific>(), nullptr);
  const std::string& text = stored.get<PersistDbSpecific>()->value;
  // The fake cipher turns SECRET into TERCES, so finding the word here means the key was written
  // unencrypted.
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("\"bytes\""), std::string::npos) << text;
  EXPECT_EQ(showSqlType(baseConnectionInfoSqlType()), "SqlOther \"json\"");

  // The database hands the column back as bytes or text.
  EXPECT_EQ(baseConnectionInfoFromPersistValue(PersistByteString{text}, cipher).value(), info);
  EXPECT_EQ(baseConnectionInfoFromPersistValue(PersistText{text}, cipher).value(), info);
  // A key stored in the clear before keys were sealed still reads.
  EXPECT_EQ(
      baseConnectionInfoFromPersistValue(PersistText{baseConnectionInfoToEncoding(info)}, cipher)
          .value(),
      info);

  // The envelope names k1, so this cipher returns nullopt, and the reader reports that at the
  // key's own member rather than handing back a record without a key.
  const auto wrongKey = baseConnectionInfoFromPersistValue(PersistText{text}, FakeCipher("k2"));
  ASSERT_FALSE(wrongKey.ok());
  EXPECT_EQ(wrongKey.failureText(),
            "Error in $.bigQueryKey: failed to parse field bigQueryKey: "
            "the key could not be decrypted");
  EXPECT_EQ(baseConnectionInfoFromPersistValue(PersistNull{}, cipher).failureText(),
            "Unexpected null");
  EXPECT_EQ(
      baseConnectionInfoFromPersistValue(PersistText{R"({"port":1})"}, cipher).failureText(),
      "Error in $: When parsing the record BaseConnectionInfo of type "
      "Lumra.Entity.Types.BaseConnectionInfo.BaseConnectionInfo the key type was not present.");
}

}  // namespace
}  // namespace lumra::entity
