// The stored and JSON forms of the cipher envelope, which the entity records carry.
#include <gtest/gtest.h>

#include <string>

#include "Crypto/Envelope.hpp"
#include "Entity/Model/StoredCodec.hpp"
#include "Entity/Types/CredentialCipher.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::crypto {
namespace {

using entity::Enc;

// Returns the decoder's message, or a fixed text when decoding succeeds, so an unexpected success
// shows up as a plain string mismatch. Exceptions of other types pass through and fail the test.
std::string readFailure(std::string_view document) {
  try {
    support::decodeJson(document, entity::encFromJSON);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(EnvelopeFormsTest, WritesKeyAndBytesAndReadsThemBack) {
  const Enc envelope{"\x01\x02", "\xFF"};
  // The bytes 01 02 encode as AQI= and the single byte FF as /w==, so both padding lengths occur.
  EXPECT_EQ(support::writeJson(entity::encToJSON(envelope)), R"({"key":"AQI=","bytes":"/w=="})");
  // Members may come in another order than the writer's, and unknown ones are ignored.
  EXPECT_EQ(
      support::decodeJson(R"({"bytes":"/w==","key":"AQI=","extra":[1]})", entity::encFromJSON),
      envelope);
  EXPECT_EQ(support::decodeJson(R"({"key":"","bytes":""})", entity::encFromJSON), Enc{});
  // Envelopes written by earlier builds.
  EXPECT_EQ(support::decodeJson(R"({"_eKey":"AQI=","_eBytes":"/w=="})", entity::encFromJSON),
            envelope);
  // The check goes by member names: empty strings are enough, but one name of a pair is not.
  EXPECT_TRUE(entity::looksLikeEncJSON(support::parseJson(R"({"key":"","bytes":""})")));
  EXPECT_TRUE(entity::looksLikeEncJSON(support::parseJson(R"({"_eKey":"","_eBytes":""})")));
  EXPECT_FALSE(entity::looksLikeEncJSON(support::parseJson(R"({"key":""})")));

  using Codec = entity::StoredCodec<Enc>;
  const entity::PersistValue stored = Codec::toPersist(envelope);
  // Stops the test here on a null pointer, which the next line would dereference.
  ASSERT_NE(stored.get<entity::PersistDbSpecific>(), nullptr);
  const std::string& text = stored.get<entity::PersistDbSpecific>()->value;
  EXPECT_EQ(text, R"({"key":"AQI=","bytes":"/w=="})");
  // The codec writes a PersistDbSpecific but must also read the same JSON back from byte string
  // and text values.
  EXPECT_EQ(Codec::fromPersist(entity::PersistByteString{text}).value(), envelope);
  EXPECT_EQ(Codec::fromPersist(entity::PersistText{text}).value(), envelope);
  EXPECT_EQ(entity::showSqlType(Codec::sqlType()), "SqlOther \"json\"");
}

TEST(EnvelopeFormsTest, ReaderFailures) {
  // The bytes member is read before key, so {} and {"bytes":5} both complain about bytes although
  // key is missing too. A null, a number and bad Base64 share one message: "abc" lacks its
  // padding, and "-_8=" uses the URL-safe alphabet. A document with only _eKey is held to the
  // older pair of names and reports _eBytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", R"(Error in $: key "bytes" not present)"},
      {R"({"key":"AQI="})", R"(Error in $: key "bytes" not present)"},
      {R"({"bytes":null,"key":"AQI="})", "Error in $.bytes: failed to parse field bytes: empty"},
      {R"({"bytes":5})", "Error in $.bytes: failed to parse field bytes: empty"},
      {R"({"bytes":"abc"})", "Error in $.bytes: failed to parse field bytes: empty"},
      {R"({"bytes":"/w=="})", R"(Error in $: key "key" not present)"},
      {R"({"bytes":"/w==","key":"-_8="})", "Error in $.key: failed to parse field key: empty"},
      {R"({"_eKey":"AQI="})", R"(Error in $: key "_eBytes" not present)"},
      {"[]", "Error in $: empty"},
      {R"("text")", "Error in $: empty"},
      {"null", "Error in $: empty"},
  };
  for (const auto& [document, failure] : cases) {
    EXPECT_EQ(readFailure(document), failure) << document;
  }
  // Stored text gives the same message as the JSON reader, but as a failed result instead of an
  // exception.
  const auto stored =
      entity::StoredCodec<Enc>::fromPersist(entity::PersistText{R"({"bytes":"abc","key":""})"});
  EXPECT_EQ(stored.failureText(), "Error in $.bytes: failed to parse field bytes: empty");
}

TEST(EnvelopeFormsTest, DisplaysHideOnlyTheKeyMaterial) {
  const Enc envelope{"\x01\x02", "\xFF"};
  // An envelope holds only ciphertext, so it is shown in full. The inner EncryptedKey has no
  // parentheses as a record field, but gets them below when it is shown at argument precedence
  // itself.
  EXPECT_EQ(showEnc(envelope), "Enc {_eBytes = /w==, _eKey = EncryptedKey {_encryptedKey = AQI=}}");
  EXPECT_EQ(showEnc(envelope, support::kArgumentPrecedence),
            "(Enc {_eBytes = /w==, _eKey = EncryptedKey {_encryptedKey = AQI=}})");
  EXPECT_EQ(showEncryptedKey("\x01\x02", support::kArgumentPrecedence),
            "(EncryptedKey {_encryptedKey = AQI=})");
  // The IV comes first and the AES key second; neither may appear in the display.
  const SymmetricKey key{std::string(16, 'i'), std::string(16, 'k')};
  EXPECT_EQ(showSymmetricKey(key), "SymmetricKey{\u2026}");
  const SymmetricKey keys[] = {key, key};
  EXPECT_EQ(
      support::displayList(keys, [](const SymmetricKey& k, int) { return showSymmetricKey(k); }),
      "[SymmetricKey{\u2026},SymmetricKey{\u2026}]");
}

}  // namespace
}  // namespace lumra::crypto
