#pragma once
// Salted scrypt password hashes (RFC 7914): creating one for a password, checking a password
// against one, and the hash's text, byte, JSON, stored and display forms.
//
// Text form: "Npow|r|p|salt|hash", the numbers in decimal and salt and hash in standard Base64
// ("18|8|1|<44 characters>|<88 characters>" for every hash made here). A check runs at the cost
// the stored hash records; costs outside RFC 7914 or above kScryptMemoryLimit answer "no match"
// rather than exhausting memory.
// Threads: immutable values and pure functions; creation draws from the RandomSource given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Crypto/RandomSource.hpp"
#include "Crypto/TextB64.hpp"
#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::crypto {

struct Hash {
  TextB64 salt;
  TextB64 hash;            // the derived key
  std::uint64_t nPow = 0;  // N = 2^nPow
  std::int64_t r = 0;
  std::int64_t p = 0;
  friend bool operator==(const Hash&, const Hash&) = default;
};

// The cost every new hash is made with: N = 2^18, r = 8, p = 1, a 64-byte key, a 32-byte salt
// (256 MiB and a good part of a second per creation or check).
inline constexpr std::uint64_t kDefaultScryptNPow = 18;
inline constexpr std::int64_t kDefaultScryptR = 8;
inline constexpr std::int64_t kDefaultScryptP = 1;
inline constexpr std::size_t kDefaultScryptKeyLength = 64;
inline constexpr std::size_t kSaltLength = 32;
// The most working memory (128 * r * (N + p + 2) bytes) a check may use: four times the default.
inline constexpr std::uint64_t kScryptMemoryLimit = std::uint64_t{1} << 30;

// A new hash of the password's UTF-8 bytes with a fresh salt from random and the default cost.
// Throws what random throws, or support::Error when scrypt fails.
Hash hashPassword(std::string_view password, RandomSource& random);
// hashToBytes(hashPassword(password, random)).
std::string hashPasswordBytes(std::string_view password, RandomSource& random);

// True when scrypt of the password at the hash's salt and cost, with the hash's key length,
// gives its key (compared in constant time). False, never an error, for any other password, an
// empty key, or a cost outside RFC 7914 or above kScryptMemoryLimit.
bool checkPassword(std::string_view password, const Hash& hash);
// checkPassword against the hash whose text form the bytes hold (UTF-8, malformed sequences
// replaced); false when they hold none.
bool checkPasswordBytes(std::string_view password, std::string_view storedBytes);

std::string hashToText(const Hash& hash);
// The UTF-8 bytes of the text form (all ASCII, so the same string).
std::string hashToBytes(const Hash& hash);
// Exactly five pieces separated by "|": three decimal integers (an optional "-" for r and p;
// white space around each allowed; out of range fails) and two strict Base64 texts (empty is no
// bytes). nullopt for anything else.
std::optional<Hash> hashFromText(std::string_view text);

// A JSON string of the text form.
support::Json hashToJSON(const Hash& hash);
// Throws support::JsonDecodeError "empty" (not a JSON string) or "Badly encoded hash string".
Hash hashFromJSON(const support::JsonIn& in);

// PersistText of the text form, in a SqlString column.
entity::PersistValue hashToPersistValue(const Hash& hash);
entity::SqlType hashSqlType();
// PersistText, or PersistByteString as UTF-8 with malformed sequences replaced. Throws
// support::Error (BadRequest): "Badly encoded hash string" when the text is no hash, "Can only
// convert hashes from PersistText or PersistByteString values" for any other kind.
Hash hashFromPersistValue(const entity::PersistValue& value);

// "Hash {_salt = <Base64>, _hash = <Base64>, _Npow = 18, _r = 8, _p = 1}", in parentheses at
// support::kArgumentPrecedence or more.
std::string showHash(const Hash& hash, int precedence = 0);

}  // namespace lumra::crypto
