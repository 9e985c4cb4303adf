/*
 * Covers RSA keys apart from encryption: integers as bytes, key generation, JSON in both
 * directions, reader messages and display. The key numbers travel as Base64 of their big-endian
 * bytes, while size is a plain JSON number. A key read from JSON writes the same document back,
 * including members and spellings that its numeric fields do not hold. Private keys display as a
 * fixed text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/RsaKeys.hpp"
#include "CryptoTestSupport.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::crypto {
namespace {

// Takes the reader as a parameter so that public and private documents share one path to the
// message.
template <class Read>
std::string failureOf(std::string_view document, Read read) {
  try {
    support::decodeJson(document, read);
  } catch (const support::JsonDecodeError& e) {
    return e.what();
  }
  return "no failure";
}

RsaPublicKey readPublic(std::string_view document) {
  return support::decodeJson(document, publicKeyFromJSON).pubKey;
}

TEST(RsaKeysTest, IntegersAreMinimalBigEndianBytes) {
  // The explicit length is needed because a plain literal would end at the zero byte.
  EXPECT_EQ(integerToBytes(RsaInteger::fromUint64(65537)), std::string("\x01\x00\x01", 3));
  // Zero is written as no bytes at all, and leading zero bytes are accepted on reading though not
  // produced.
  EXPECT_EQ(integerToBytes(RsaInteger()), "");
  EXPECT_EQ(bytesToInteger(std::string("\x00\x01\x00\x01", 4)), RsaInteger::fromUint64(65537));
  EXPECT_EQ(bytesToInteger(std::string(3, '\0')), RsaInteger());
  EXPECT_EQ(RsaInteger::fromUint64(65537).toDecimal(), "65537");
  EXPECT_EQ(RsaInteger().toDecimal(), "0");
  // Nine FF bytes are 2^72 - 1, which a 64-bit integer could not hold.
  EXPECT_EQ(bytesToInteger(std::string(9, '\xFF')).toDecimal(), "4722366482869645213695");
}

TEST(RsaKeysTest, GeneratedPairHasTheFixedShapeAndReadsBack) {
  // The size is fixed at 512 bytes, or 4096 bits, so n takes 4 * 171 = 684 Base64 characters. The
  // exponent 65537 is the bytes 01 00 01, hence AQAB.
  const KeyPair pair = generateKeyPair();
  const support::JsonObject& pub = *publicKeyToJSON(pair.publicKey).asObject();
  EXPECT_EQ(*pub.find("size"), support::Json(512));
  EXPECT_EQ(*pub.find("e"), support::Json("AQAB"));
  EXPECT_EQ(pub.find("n")->asString()->size(), 684u);
  const support::JsonObject& priv = *privateKeyToJSON(pair.privateKey).asObject();
  EXPECT_EQ(*priv.find("pub"), publicKeyToJSON(pair.publicKey));
  for (const char* member : {"d", "p", "q", "dP", "dQ", "qinv"}) {
    EXPECT_TRUE(priv.contains(member)) << member;
  }
  const support::JsonIn pubIn(publicKeyToJSON(pair.publicKey));
  EXPECT_EQ(publicKeyFromJSON(pubIn).pubKey, pair.publicKey.pubKey);
  const support::JsonIn privIn(privateKeyToJSON(pair.privateKey));
  EXPECT_EQ(privateKeyFromJSON(privIn).privKey, pair.privateKey.privKey);
  // The modulus is random, so only the text before and after it can be compared; 35 characters
  // stop just short of its value.
  EXPECT_EQ(showPublicKey(pair.publicKey).substr(0, 35), "PublicKey {public_size = 512, publi");
  EXPECT_TRUE(showPublicKey(pair.publicKey).ends_with(", public_e = 65537}"));
}

TEST(RsaKeysTest, KeysReadFromJsonWriteBackAsRead) {
  // The first document has a fractional size and an n with a leading zero byte, the second a null
  // factor, and the third no factors at all. None of these may be normalized, dropped or filled in
  // on writing.
  for (const char* document :
       {R"({"size":512.9,"n":"AAEAAQ==","e":"AQAB","extra":{"x":[null]}})",
        R"({"pub":{"size":1,"n":"","e":"AQAB","more":1},"d":"AQ==","p":null})",
        R"({"pub":{"size":1,"n":"","e":"AQAB"},"d":"AQ==","extra":true})"}) {
    const support::Json value = support::parseJson(document);
    const support::JsonIn in(value);
    // Only private documents have a pub member, which decides the reader and writer to use.
    const support::Json written = value.asObject()->contains("pub")
                                      ? privateKeyToJSON(privateKeyFromJSON(in))
                                      : publicKeyToJSON(publicKeyFromJSON(in));
    EXPECT_EQ(support::writeJson(written), document);
  }
  const RsaPublicKey pub = readPublic(R"({"size":512.9,"n":"AAEAAQ==","e":""})");
  // The numeric size is cut toward zero: 512.9 becomes 512, and -0.5 below becomes 0 where
  // rounding down would give -1.
  EXPECT_EQ(pub.size, 512);
  // AAEAAQ== is the bytes 00 01 00 01; the leading zero does not change the number.
  EXPECT_EQ(pub.n, RsaInteger::fromUint64(65537));
  EXPECT_EQ(pub.e, RsaInteger());
  EXPECT_EQ(readPublic(R"({"size":-0.5,"n":"","e":""})").size, 0);

  const RsaPrivateKey priv =
      support::decodeJson(R"({"pub":{"size":1,"n":"","e":"AQAB"},"d":"AQ==","p":null})",
                          privateKeyFromJSON)
          .privKey;
  EXPECT_EQ(priv.d, RsaInteger::fromUint64(1));
  // The null p and the four absent members all read as zero, the same state that withoutFactors
  // produces.
  for (const RsaInteger* factor : {&priv.p, &priv.q, &priv.dP, &priv.dQ, &priv.qinv}) {
    EXPECT_TRUE(factor->isZero());
  }
}

TEST(RsaKeysTest, ReaderFailures) {
  // Fields are checked in the order size, n, e, so a document lacking both size and n reports
  // size. The exponent must be Base64 text: the number 65537 is refused, and so is "AQA" without
  // its padding.
  const std::pair<std::string_view, std::string_view> publicCases[] = {
      {"[]", "Error in $: mzero"},
      {R"({"n":"","e":""})", R"(Error in $: key "size" not present)"},
      {R"({"e":""})", R"(Error in $: key "size" not present)"},
      {R"({"size":1,"e":""})", R"(Error in $: key "n" not present)"},
      {R"({"size":"512","n":"","e":""})",
       "Error in $.size: failed to parse field size: expected Int, encountered String"},
      {R"({"size":null,"n":"","e":""})",
       "Error in $.size: failed to parse field size: expected Int, encountered Null"},
      {R"({"size":1,"n":"","e":65537})", "Error in $.e: failed to parse field e: empty"},
      {R"({"size":1,"n":"","e":"AQA"})", "Error in $.e: failed to parse field e: empty"},
  };
  for (const auto& [document, failure] : publicCases) {
    EXPECT_EQ(failureOf(document, publicKeyFromJSON), failure) << document;
  }
  // Failures inside pub extend the path and repeat the "failed to parse field" prefix for each
  // level. The member d is required, whereas qinv may be absent, but a number in its place is
  // still an error.
  const std::pair<std::string_view, std::string_view> privateCases[] = {
      {"[]", "Error in $: mzero"},
      {R"({"pub":null,"d":""})", "Error in $.pub: failed to parse field pub: mzero"},
      {R"({"pub":{"size":1,"n":""},"d":""})",
       R"(Error in $.pub: failed to parse field pub: key "e" not present)"},
      {R"({"pub":{"size":1,"n":5,"e":""},"d":""})",
       "Error in $.pub.n: failed to parse field pub: failed to parse field n: empty"},
      {R"({"pub":{"size":1,"n":"","e":""}})", R"(Error in $: key "d" not present)"},
      {R"({"pub":{"size":1,"n":"","e":""},"d":"","qinv":7})",
       "Error in $.qinv: failed to parse field qinv: empty"},
  };
  for (const auto& [document, failure] : privateCases) {
    EXPECT_EQ(failureOf(document, privateKeyFromJSON), failure) << document;
  }
}

TEST(RsaKeysTest, PrivateKeysNeverDisplayTheirNumbers) {
  const KeyPair& pair = testKeyPair(1024);
  EXPECT_EQ(showPrivateKey(pair.privateKey), "PrivateKey{\u2026}");
  // Lists are checked too, so that printing several keys reveals no more than printing one.
  const std::vector<PrivateKey> two{pair.privateKey, pair.privateKey};
  EXPECT_EQ(support::displayList(two, [](const PrivateKey& k, int) { return showPrivateKey(k); }),
            "[PrivateKey{\u2026},PrivateKey{\u2026}]");
}

}  // namespace
}  // namespace lumra::crypto
