// Envelopes and Base64 checked against the openssl command-line tool, in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Envelope.hpp"
#include "Crypto/TextB64.hpp"
#include "CryptoTestSupport.hpp"

namespace lumra::crypto {
namespace {

// By default pkeyutl pads with PKCS#1 v1.5, and its OAEP uses SHA-1, so the mode and digests have
// to be named to match the envelope.
const std::vector<std::string> kOaepOptions = {"-pkeyopt", "rsa_padding_mode:oaep",
                                               "-pkeyopt", "rsa_oaep_md:sha256",
                                               "-pkeyopt", "rsa_mgf1_md:sha256"};

// Serves both directions with one key file: a private key PEM also contains the public numbers
// that encryption needs.
std::vector<std::string> pkeyutl(const std::string& direction, const std::string& keyFile,
                                 const std::string& in, const std::string& out) {
  std::vector<std::string> args{"pkeyutl", direction, "-inkey", keyFile, "-in", in, "-out", out};
  args.insert(args.end(), kOaepOptions.begin(), kOaepOptions.end());
  return args;
}

// Passing -K and -iv in hex makes the tool use them directly, with no password derivation and no
// salt header in the output. Its default padding always adds between 1 and 16 bytes, as the
// envelope does.
std::vector<std::string> aes(bool decrypting, const SymmetricKey& key, const std::string& in,
                             const std::string& out) {
  std::vector<std::string> args{"enc",           "-aes-128-cbc", "-K", hexOf(key.skKey), "-iv",
                                hexOf(key.skIv), "-in",          in,   "-out",           out};
  // The flag has to follow the subcommand name, hence position 1; without it, enc encrypts.
  if (decrypting) args.insert(args.begin() + 1, "-d");
  return args;
}

class OpenSslCrossCheckTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!opensslAvailable()) GTEST_SKIP() << "the openssl command-line tool is absent";
  }
  OpensslScratch scratch_;
};

TEST_F(OpenSslCrossCheckTest, OurEnvelopesOpenWithTheTool) {
  const KeyPair& keys = testKeyPair(2048);
  const std::string pem = scratch_.writePrivateKeyPem("key.pem", keys.privateKey);
  SystemRandomSource random;
  const support::Json value = support::parseJson(R"({"user":"ana","password":"p\u00e4ss|w0rd"})");
  const entity::Enc envelope = encrypt(keys.publicKey, value, random);
  scratch_.write("key.bin", envelope.eKey);
  scratch_.write("bytes.bin", envelope.eBytes);

  ASSERT_EQ(scratch_.run(
                pkeyutl("-decrypt", pem, scratch_.path("key.bin"), scratch_.path("material.bin"))),
            0);
  const std::string material = scratch_.read("material.bin");
  // Must hold before the split below, since substr(16) throws on a string shorter than 16 bytes.
  ASSERT_EQ(material.size(), 32u);
  // The RSA block carries the IV in its first 16 bytes and the AES key in the last 16.
  const SymmetricKey key{material.substr(0, 16), material.substr(16)};
  ASSERT_EQ(scratch_.run(aes(true, key, scratch_.path("bytes.bin"), scratch_.path("plain"))), 0);
  // The decrypted bytes must equal the written JSON text exactly, which also covers the non-ASCII
  // letter.
  EXPECT_EQ(scratch_.read("plain"), support::writeJson(value));
}

TEST_F(OpenSslCrossCheckTest, TheToolsEnvelopesOpenHere) {
  const KeyPair& keys = testKeyPair(2048);
  const std::string pem = scratch_.writePrivateKeyPem("key.pem", keys.privateKey);
  SystemRandomSource random;
  const SymmetricKey key = generateSymmetricKey(random);
  // A text of exactly two AES blocks gets a whole block of padding, which is why eBytes is 32 + 16
  // = 48 bytes below.
  const std::string plain = R"(["exactly thirty-two bytes...."])";
  ASSERT_EQ(plain.size(), 32u);
  scratch_.write("material.bin", key.skIv + key.skKey);
  scratch_.write("plain", plain);
  ASSERT_EQ(scratch_.run(
                pkeyutl("-encrypt", pem, scratch_.path("material.bin"), scratch_.path("key.bin"))),
            0);
  ASSERT_EQ(scratch_.run(aes(false, key, scratch_.path("plain"), scratch_.path("bytes.bin"))), 0);
  const entity::Enc envelope{scratch_.read("key.bin"), scratch_.read("bytes.bin")};
  EXPECT_EQ(envelope.eBytes.size(), 48u);
  // Opens the tool's envelope once with the factors present and once with d and n alone; both must
  // agree.
  for (const KeyPair& opener : {keys, withoutFactors(keys)}) {
    EXPECT_EQ(decryptJson(opener.privateKey, envelope), support::parseJson(plain));
  }
}

TEST_F(OpenSslCrossCheckTest, Base64MatchesTheTool) {
  SystemRandomSource random;
  // Lengths 1, 2 and 3 end in two, one and no padding signs. 200 bytes give 268 characters, enough
  // for the tool to break lines if -A were left out.
  for (const std::size_t length : {1u, 2u, 3u, 200u}) {
    const std::string bytes = random.bytes(length);
    scratch_.write("raw", bytes);
    ASSERT_EQ(
        scratch_.run({"base64", "-A", "-in", scratch_.path("raw"), "-out", scratch_.path("text")}),
        0);
    // A line end added by the tool is not part of the Base64 and would spoil the exact comparison.
    std::string text = scratch_.read("text");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(toBase64Text(bytes), text);
    EXPECT_EQ(fromBase64Text(text), bytes);
  }
}

}  // namespace
}  // namespace lumra::crypto
