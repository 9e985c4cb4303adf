/*
 * Seals values with EnvelopeCipher and checks what comes back, first through the connection-info
 * codec that takes the cipher as an argument, then through encrypt and decrypt directly.
 * SystemRandomSource makes each envelope different, so the tests compare round trips and not fixed
 * ciphertexts. Envelopes that cannot be opened must end as a failed result or an empty optional,
 * not as an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "Crypto/Envelope.hpp"
#include "Crypto/EnvelopeCipher.hpp"
#include "CryptoTestSupport.hpp"
#include "Entity/Model/BaseConnectionInfo.hpp"

namespace lumra::crypto {
namespace {

TEST(EnvelopeCipherTest, SealsConnectionKeysForStoredRecords) {
  SystemRandomSource random;
  const EnvelopeCipher cipher(testKeyPair(2048), random);
  entity::BaseConnectionInfo info;
  info.type = entity::DBType::DBBigQuery;
  info.bigQueryKey = R"({"private_key":"SECRET"})";

  const entity::PersistValue stored = entity::baseConnectionInfoToPersistValue(info, cipher);
  const std::string& text = stored.get<entity::PersistDbSpecific>()->value;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(entity::baseConnectionInfoFromPersistValue(entity::PersistText{text}, cipher).value(),
            info);

  // The stored key block is 256 bytes long and a 1024-bit modulus has 128, so this key cannot open
  // the record.
  const EnvelopeCipher other(testKeyPair(1024), random);
  EXPECT_FALSE(entity::baseConnectionInfoFromPersistValue(entity::PersistText{text}, other).ok());
}

TEST(EnvelopeCipherTest, EnvelopesItCannotOpenAreNoValue) {
  SystemRandomSource random;
  const EnvelopeCipher cipher(testKeyPair(2048), random);
  const entity::Enc sealed = cipher.encrypt("secret");
  EXPECT_EQ(cipher.decrypt(sealed), "secret");
  EXPECT_EQ(cipher.decrypt(cipher.encrypt("")), "");
  // The text "secret" with its quotes is 8 bytes and seals to 16; cutting one leaves 15, not a
  // whole AES block.
  const entity::Enc unopenable[] = {
      {},                                                        // no key material at all
      {sealed.eKey, sealed.eBytes.substr(1)},                    // a ragged block count
      {sealed.eKey.substr(1), sealed.eBytes},                    // a short key block
      {std::string(sealed.eKey.size(), '\x01'), sealed.eBytes},  // another key block
  };
  for (const entity::Enc& envelope : unopenable) {
    EXPECT_EQ(cipher.decrypt(envelope), std::nullopt) << envelope.eKey.size();
  }
  // A sealed value that is not a text is no secret.
  EXPECT_EQ(cipher.decrypt(encrypt(testKeyPair(2048).publicKey, support::Json(5), random)),
            std::nullopt);
}

}  // namespace
}  // namespace lumra::crypto
