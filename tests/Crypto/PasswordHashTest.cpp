/*
 * Follows scrypt password hashes from creation through their text form to the check. A Hash holds
 * salt, derived key and cost numbers, and its text of five pieces joined by bars is what storage
 * and JSON carry. The check derives a key again with the stored costs, so the tests can build
 * known answers and unusable records by hand. Bad text ends differently by reader: hashFromText
 * gives an empty optional, hashFromPersistValue throws support::Error and hashFromJSON throws
 * JsonDecodeError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/PasswordHash.hpp"
#include "CryptoTestSupport.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

// Makes one byte of every two digits, so "77d6" gives 0x77 and 0xD6. The bound i + 1 < size leaves
// out a lone last digit and handles the empty string.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// nPow is the exponent of the scrypt cost N: 4, 10 and 14 stand for N = 16, 1024 and 16384.
struct Vector {
  const char* password;
  const char* salt;
  std::uint64_t nPow;
  std::int64_t r;
  std::int64_t p;
  const char* derivedHex;
};

// RFC 7914, section 12 (the fourth vector needs 1 GiB, more than a check may use).
const Vector kRfcVectors[] = {
    {"", "", 4, 1, 1,
     "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
     "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
    {"password", "NaCl", 10, 8, 16,
     "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
     "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
    {"pleaseletmein", "SodiumChloride", 14, 8, 1,
     "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
     "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
};

// Hash takes the salt and key before the costs, while its text form puts the costs first.
Hash vectorHash(const Vector& v) {
  return Hash{TextB64{v.salt}, TextB64{fromHex(v.derivedHex)}, v.nPow, v.r, v.p};
}

std::string persistFailure(const entity::PersistValue& value) {
  try {
    hashFromPersistValue(value);
  } catch (const support::Error& e) {
    return e.what();
  }
  return "no failure";
}

std::string jsonFailure(const support::Json& value) {
  try {
    hashFromJSON(support::JsonIn(value));
  } catch (const support::JsonDecodeError& e) {
    // Compares the bare message; what() on this exception type puts the path, as in "Error in $",
    // before it.
    return e.text();
  }
  return "no failure";
}

TEST(PasswordHashTest, ChecksTheKnownAnswers) {
  for (const Vector& v : kRfcVectors) {
    const Hash hash = vectorHash(v);
    EXPECT_TRUE(checkPassword(v.password, hash)) << v.password;
    EXPECT_FALSE(checkPassword(std::string(v.password) + "x", hash)) << v.password;
  }
  // The check derives as many bytes as the stored key holds.
  Hash shorter = vectorHash(kRfcVectors[2]);
  // Scrypt ends in PBKDF2, whose first 32 bytes do not depend on the output length, so half of the
  // known key is still a right answer.
  shorter.hash.bytes.resize(32);
  EXPECT_TRUE(checkPassword("pleaseletmein", shorter));
}

TEST(PasswordHashTest, NewHashesUseTheDefaultCostAndCheck) {
  CountingRandomSource random;
  const Hash hash = hashPassword("correct horse", random);
  // The single draw is the 32-byte salt.
  EXPECT_EQ(random.draws(), std::vector<std::size_t>{32});
  const std::string text = hashToText(hash);
  // The length is 7 for the costs with their bars, 44 for the salt, 1 for a bar and 88 for the
  // 64-byte key. The salt therefore ends at index 50 with one padding sign, and the key ends with
  // two.
  ASSERT_EQ(text.size(), 140u) << text;
  EXPECT_EQ(text.substr(0, 7), "18|8|1|");
  EXPECT_EQ(text.substr(7, 45), toBase64Text(hash.salt.bytes) + "|");
  EXPECT_EQ(text.substr(50, 1), "=");
  EXPECT_EQ(text.substr(138), "==");
  EXPECT_EQ(hashFromText(text), hash);
  EXPECT_TRUE(checkPassword("correct horse", hash));
  EXPECT_TRUE(showHash(hash).ends_with(", _Npow = 18, _r = 8, _p = 1}"));
  EXPECT_TRUE(showHash(hash).starts_with("Hash {_salt = " + toBase64Text(hash.salt.bytes)));
  EXPECT_EQ(showHash(hash, support::kArgumentPrecedence), "(" + showHash(hash) + ")");

  const std::string bytes = hashPasswordBytes("pw", random);
  EXPECT_EQ(bytes.size(), 140u);
  EXPECT_TRUE(checkPasswordBytes("pw", bytes));
}

TEST(PasswordHashTest, ParsesOnlyFivePieces) {
  const Hash small{TextB64{"s"}, TextB64{"h"}, 18, -8, 1};
  EXPECT_EQ(hashToText(small), "18|-8|1|cw==|aA==");
  // Whitespace around the numbers is accepted, but not inside them, and not after the last Base64
  // piece, as the refused texts below show.
  EXPECT_EQ(hashFromText(" 18 |\t-8|1\n|cw==|aA=="), small);
  // Empty Base64 pieces do parse; it is checkPassword that turns down an empty key.
  EXPECT_EQ(hashFromText("18|8|1||"), (Hash{TextB64{}, TextB64{}, 18, 8, 1}));
  // The two long numbers are 2^64 and 2^63, each one past what the unsigned exponent and the
  // signed r can hold. A minus sign is fine for r but not for the exponent, and a plus sign is
  // refused.
  for (const char* text :
       {"", "18|8|1|cw==", "18|8|1|cw==|aA==|", "18|8|1|cw==|aA==|x", "18|8|1|cw==|aA==\n",
        "18|8|1|cw|aA==", "-18|8|1||", "+18|8|1||", "18||1||", "1e2|8|1||", "18|8.0|1||",
        "18446744073709551616|8|1||", "18|9223372036854775808|1||", "1 8|8|1||"}) {
    EXPECT_EQ(hashFromText(text), std::nullopt) << text;
  }
}

TEST(PasswordHashTest, UnusableStoredHashesMatchNothing) {
  const std::string salt = "salt";
  const std::string key(64, 'k');
  // Scrypt needs about 128 * r * N bytes: exponent 20 with r = 8 gives 128 * 8 * 2^20 = 2^30,
  // while the default exponent 18 stays at 256 MiB. With r = 1, exponent 16 gives N = 2^16, which
  // is not below the bound.
  const Hash cases[] = {
      {TextB64{salt}, TextB64{}, 4, 1, 1},      // an empty key would match every password
      {TextB64{salt}, TextB64{key}, 0, 1, 1},   // N = 1
      {TextB64{salt}, TextB64{key}, 64, 8, 1},  // 2^64 does not fit
      {TextB64{salt}, TextB64{key}, 1000, 8, 1},
      {TextB64{salt}, TextB64{key}, 16, 1, 1},  // N must stay below 2^(16 r)
      {TextB64{salt}, TextB64{key}, 4, 0, 1},
      {TextB64{salt}, TextB64{key}, 4, -8, 1},
      {TextB64{salt}, TextB64{key}, 4, 8, 0},
      {TextB64{salt}, TextB64{key}, 4, 8, -1},
      {TextB64{salt}, TextB64{key}, 4, 1 << 20, 1 << 20},  // p * r beyond RFC 7914
      {TextB64{salt}, TextB64{key}, 20, 8, 1},             // 1 GiB and a little more
      {TextB64{salt}, TextB64{key}, 40, 8, 1},
  };
  for (const Hash& hash : cases) {
    EXPECT_FALSE(checkPassword("", hash)) << hashToText(hash);
    EXPECT_FALSE(checkPassword("password", hash)) << hashToText(hash);
  }
  // These fail at different points: an empty key in text that parses, bytes that are not UTF-8,
  // and only four pieces.
  EXPECT_FALSE(checkPasswordBytes("", "18|8|1||"));
  EXPECT_FALSE(checkPasswordBytes("pw", "\xFF\xFE|8|1||"));
  EXPECT_FALSE(checkPasswordBytes("pw", "18|8|1|cw=="));
}

TEST(PasswordHashTest, StoredAndJsonForms) {
  const Hash hash{TextB64{"s"}, TextB64{"h"}, 18, 8, 1};
  const std::string text = "18|8|1|cw==|aA==";
  EXPECT_EQ(hashToPersistValue(hash), entity::PersistValue(entity::PersistText{text}));
  EXPECT_EQ(entity::showSqlType(hashSqlType()), "SqlString");
  // Hashes are written as text but read from text and byte strings alike; another kind of value
  // gets its own message.
  EXPECT_EQ(hashFromPersistValue(entity::PersistText{text}), hash);
  EXPECT_EQ(hashFromPersistValue(entity::PersistByteString{text}), hash);
  EXPECT_EQ(persistFailure(entity::PersistText{"abc"}), "Badly encoded hash string");
  EXPECT_EQ(persistFailure(entity::PersistByteString{"\xFF"}), "Badly encoded hash string");
  EXPECT_EQ(persistFailure(entity::PersistInt64{18}),
            "Can only convert hashes from PersistText or PersistByteString values");

  EXPECT_EQ(hashToJSON(hash), support::Json(text));
  EXPECT_EQ(hashFromJSON(support::JsonIn(support::Json(text))), hash);
  // A value that is not a string fails as "empty"; a string that is no hash gets the hash message.
  EXPECT_EQ(jsonFailure(support::Json(18)), "empty");
  EXPECT_EQ(jsonFailure(support::Json()), "empty");
  EXPECT_EQ(jsonFailure(support::Json("abc")), "Badly encoded hash string");
}

}  // namespace
}  // namespace lumra::crypto
