/*
 * Seals JSON values with an RSA public key and opens them with the private one, pinning each way
 * this can end. Opening gives the value, an empty optional when the decrypted bytes cannot be read
 * as asked, or an exception. RSA failures and key material of the wrong length are
 * CryptoExceptions, while a ragged AES length is a different support::Error. CountingRandomSource
 * records the size of each draw and makes the AES key and IV repeatable.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "Crypto/Envelope.hpp"
#include "Crypto/Oaep.hpp"
#include "Crypto/OpenSslRsa.hpp"
#include "CryptoTestSupport.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::crypto {
namespace {

using entity::Enc;

// Turns a thrown CryptoException into its failure value so that tests can compare it; nullopt
// means the operation returned. Other exceptions escape and fail the test, so a wrong type cannot
// pass for a match.
std::optional<CryptoFailure> failureOf(const auto& operation) {
  try {
    operation();
  } catch (const CryptoException& e) {
    return e.failure();
  }
  return std::nullopt;
}

// An envelope whose RSA block holds `material` instead of IV and key.
Enc envelopeWithKeyMaterial(const PublicKey& key, const std::string& material) {
  // The padded block must be as long as the modulus, so its length is taken from n. The OAEP seed
  // is fixed, because only the length of the material matters here.
  const std::size_t length = key.pubKey.n.byteLength();
  const std::string block = oaepSha256Encode(material, length, std::string(kOaepHashLength, 's'));
  return Enc{rsaPublicRaw(key.pubKey, block).value(), std::string(16, '\0')};
}

TEST(EnvelopeTest, SealsAndOpensWithFreshMaterialEachTime) {
  const KeyPair& keys = testKeyPair(2048);
  CountingRandomSource random;
  const support::Json value = support::parseJson(R"({"password":"s3cret","port":[5432]})");
  const Enc first = encrypt(keys.publicKey, value, random);
  // Two 16-byte draws supply the AES-128 key and IV, and the 32-byte one is the OAEP seed, as long
  // as a SHA-256 hash.
  EXPECT_EQ(random.draws(), (std::vector<std::size_t>{16, 16, 32}));
  // The source continues at byte 64 here, so the second envelope gets a new key, IV and seed for
  // the same value.
  const Enc second = encrypt(keys.publicKey, value, random);
  EXPECT_NE(first.eKey, second.eKey);
  EXPECT_NE(first.eBytes, second.eBytes);
  EXPECT_EQ(first.eKey.size(), 256u);
  for (const Enc& envelope : {first, second}) {
    EXPECT_EQ(decryptJson(keys.privateKey, envelope), value);
  }
  // A JSON text of L bytes gives 16 * (L / 16 + 1) bytes; 32 gives 48.
  EXPECT_EQ(encrypt(keys.publicKey, support::Json(std::string(30, 'x')), random).eBytes.size(),
            48u);
  // An empty string is still two quote characters as JSON text, so L = 2 fills one padded block.
  EXPECT_EQ(encrypt(keys.publicKey, support::Json(""), random).eBytes.size(), 16u);
}

TEST(EnvelopeTest, KeysWithoutAllTheirFactorsStillOpen) {
  const KeyPair& keys = testKeyPair(2048);
  CountingRandomSource random;
  const Enc envelope = encrypt(keys.publicKey, support::Json("value"), random);
  // With the factors all zero, the operation has only d and n to work with.
  EXPECT_EQ(decryptJson(withoutFactors(keys).privateKey, envelope), support::Json("value"));
  // p and q alone, without the exponents, must not send the operation down the CRT path.
  RsaPrivateKey partial = keys.privateKey.privKey;
  partial.dP = partial.dQ = partial.qinv = RsaInteger();
  EXPECT_EQ(decryptJson(privateKeyFromRsa(partial), envelope), support::Json("value"));
}

TEST(EnvelopeTest, ModulusLengthDecidesWhatCanBeSealed) {
  CountingRandomSource random;
  const support::Json value("v");
  const auto sealWith = [&](int bits) {
    return failureOf([&] { encrypt(testKeyPair(bits).publicKey, value, random); });
  };
  // OAEP with SHA-256 takes 2 * 32 + 2 = 66 bytes of the modulus, and the IV and key need 32 more.
  // 512 bits are 64 bytes, too short for the padding itself; 768 bits leave 96 - 66 = 30, too few;
  // 784 bits leave 98 - 66 = 32, an exact fit.
  EXPECT_EQ(sealWith(512), CryptoFailure(RSAError{RsaFailure::InvalidParameters}));
  EXPECT_EQ(sealWith(768), CryptoFailure(RSAError{RsaFailure::MessageTooLong}));
  EXPECT_EQ(sealWith(784), std::nullopt);
  // The recorded size plays no part; n's own length does.
  PublicKey misrecorded = testKeyPair(2048).publicKey;
  misrecorded.pubKey.size = 16;
  EXPECT_EQ(encrypt(misrecorded, value, random).eKey.size(), 256u);
}

TEST(EnvelopeTest, OpeningFailuresAreRaisedInOrder) {
  const KeyPair& keys = testKeyPair(2048);
  CountingRandomSource random;
  const Enc envelope = encrypt(keys.publicKey, support::Json("v"), random);
  const auto openWith = [&](const PrivateKey& key, const Enc& e) {
    return failureOf([&] { decryptJson(key, e); });
  };
  // The key block is 256 bytes and this modulus 128, so the length check refuses it before any
  // decryption.
  EXPECT_EQ(openWith(testKeyPair(1024).privateKey, envelope),
            CryptoFailure(RSAError{RsaFailure::MessageSizeIncorrect}));
  // A key of equal length gets past the length check, so the failure has to come from the
  // decrypted block.
  const PrivateKey otherOfSameLength = privateKeyFromRsa(generateRsaKey(2048, 65537));
  EXPECT_EQ(openWith(otherOfSameLength, envelope),
            CryptoFailure(RSAError{RsaFailure::MessageNotRecognized}));
  Enc altered = envelope;
  altered.eKey[10] = static_cast<char>(altered.eKey[10] ^ 1);
  EXPECT_EQ(openWith(keys.privateKey, altered),
            CryptoFailure(RSAError{RsaFailure::MessageNotRecognized}));
  // OpenSSL's reasons do not stay behind for the next OpenSSL user on this thread.
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The 64-byte block has the length of the 512-bit modulus, so what is reported is that 64 bytes
  // are below the 66 that the padding needs. The empty eBytes plays no part.
  EXPECT_EQ(openWith(testKeyPair(512).privateKey, Enc{std::string(64, '\x01'), ""}),
            CryptoFailure(RSAError{RsaFailure::InvalidParameters}));
  // One byte less and one byte more than the 32 of IV and key: the OAEP block decodes properly,
  // and only the length of its content is wrong.
  for (const std::size_t length : {31u, 33u}) {
    EXPECT_EQ(openWith(keys.privateKey,
                       envelopeWithKeyMaterial(keys.publicKey, std::string(length, 'k'))),
              CryptoFailure(KeyError{}))
        << length;
  }
}

TEST(EnvelopeTest, UnreadablePlaintextIsNoValue) {
  const KeyPair& keys = testKeyPair(2048);
  CountingRandomSource random;
  const Enc envelope = encrypt(keys.publicKey, support::Json(5), random);
  EXPECT_EQ(decryptJson(keys.privateKey, Enc{envelope.eKey, ""}), std::nullopt);
  // EXPECT_THROW also accepts derived types, so the inner handler catches a CryptoException first
  // and reports it.
  EXPECT_THROW(
      {
        try {
          decryptJson(keys.privateKey, Enc{envelope.eKey, std::string(17, 'x')});
        } catch (const CryptoException&) {
          ADD_FAILURE() << "a ragged block count is not a CryptoException";
        }
      },
      support::Error);
  Enc altered = envelope;
  // The AES key and IV come from the counting source, so the damaged block decrypts to the same
  // unreadable bytes in every run.
  altered.eBytes[0] = static_cast<char>(altered.eBytes[0] ^ 0x55);
  EXPECT_EQ(decryptJson(keys.privateKey, altered), std::nullopt);
  // A number read as a record is no value, not a failure.
  const auto asRecord = [](const support::JsonIn& in) {
    return support::JsonFields::record(in, "Credentials", "Credentials").required("user").text();
  };
  EXPECT_EQ(decrypt(keys.privateKey, envelope, asRecord), std::nullopt);
  // The same envelope opens with a fitting reader, so the empty result above came from the reader
  // and not from the decryption.
  EXPECT_EQ(decrypt(keys.privateKey, envelope,
                    [](const support::JsonIn& in) { return in.integer<int>(); }),
            5);
}

TEST(EnvelopeTest, FailureTexts) {
  const std::pair<CryptoFailure, std::string_view> cases[] = {
      {RSAError{RsaFailure::MessageTooLong}, "RSAError MessageTooLong"},
      {AESError{AesFailure::CryptoError_KeySizeInvalid}, "AESError CryptoError_KeySizeInvalid"},
      {KeyError{}, "KeyError"},
      {InitError{}, "InitError"},
  };
  for (const auto& [failure, text] : cases) {
    EXPECT_EQ(CryptoException(failure).what(), text);
    // A text with a space is a name with an argument and needs parentheses at argument precedence;
    // KeyError alone does not.
    const bool wrapped = text.find(' ') != std::string_view::npos;
    EXPECT_EQ(showCryptoFailure(failure, support::kArgumentPrecedence),
              wrapped ? "(" + std::string(text) + ")" : std::string(text));
  }
}

}  // namespace
}  // namespace lumra::crypto
