#include "Crypto/PasswordHash.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "Entity/Types/Utf8Text.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

constexpr std::string_view kBadlyEncoded = "Badly encoded hash string";
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
// RFC 7914: p * r must stay below 2^30.
constexpr std::int64_t kScryptMaxPTimesR = (std::int64_t{1} << 30) - 1;

// The cost is one scrypt accepts and that fits in kScryptMemoryLimit.
bool acceptableCost(std::uint64_t nPow, std::int64_t r, std::int64_t p) {
  if (nPow < 1 || nPow > 63 || r < 1 || p < 1 || p > kScryptMaxPTimesR / r) return false;
  // N must stay below 2^(16 r).
  if (r < 4 && nPow >= static_cast<std::uint64_t>(16 * r)) return false;
  const unsigned __int128 n = static_cast<unsigned __int128>(1) << nPow;
  const auto blockBytes = static_cast<unsigned __int128>(128) * static_cast<std::uint64_t>(r);
  const unsigned __int128 memory =
      blockBytes * (n + 2) + blockBytes * static_cast<std::uint64_t>(p);
  return memory <= kScryptMemoryLimit;
}

// Requires: acceptableCost(nPow, r, p). Returns nullopt when scrypt refuses anyway.
std::optional<std::string> scrypt(std::string_view password, std::string_view salt,
                                  std::uint64_t nPow, std::int64_t r, std::int64_t p,
                                  std::size_t keyLength) {
  std::string key(keyLength, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     std::uint64_t{1} << nPow, static_cast<std::uint64_t>(r),
                     static_cast<std::uint64_t>(p), kScryptMemoryLimit,
                     reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    ERR_clear_error();
    return std::nullopt;
  }
  return key;
}

std::vector<std::string_view> splitAtBars(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t bar = text.find('|');
    pieces.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return pieces;
    text.remove_prefix(bar + 1);
  }
}

// One decimal integer (with "-" where T is signed), white space around it allowed.
template <class T>
std::optional<T> decimalPiece(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return std::nullopt;
  piece = piece.substr(first, piece.find_last_not_of(kWhiteSpace) - first + 1);
  T value{};
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

Hash hashPassword(std::string_view password, RandomSource& random) {
  std::string salt = random.bytes(kSaltLength);
  std::optional<std::string> key = scrypt(password, salt, kDefaultScryptNPow, kDefaultScryptR,
                                          kDefaultScryptP, kDefaultScryptKeyLength);
  if (!key) throw support::Error(support::ErrorKind::Internal, "scrypt failed");
  return Hash{TextB64{std::move(salt)}, TextB64{std::move(*key)}, kDefaultScryptNPow,
              kDefaultScryptR, kDefaultScryptP};
}

std::string hashPasswordBytes(std::string_view password, RandomSource& random) {
  return hashToBytes(hashPassword(password, random));
}

bool checkPassword(std::string_view password, const Hash& hash) {
  // An empty key would match every password.
  if (hash.hash.bytes.empty() || !acceptableCost(hash.nPow, hash.r, hash.p)) return false;
  std::optional<std::string> derived =
      scrypt(password, hash.salt.bytes, hash.nPow, hash.r, hash.p, hash.hash.bytes.size());
  if (!derived) return false;
  const bool same = CRYPTO_memcmp(derived->data(), hash.hash.bytes.data(), derived->size()) == 0;
  OPENSSL_cleanse(derived->data(), derived->size());
  return same;
}

bool checkPasswordBytes(std::string_view password, std::string_view storedBytes) {
  const std::optional<Hash> hash = hashFromText(entity::lossyUtf8(storedBytes));
  return hash && checkPassword(password, *hash);
}

std::string hashToText(const Hash& hash) {
  return std::to_string(hash.nPow) + '|' + std::to_string(hash.r) + '|' + std::to_string(hash.p) +
         '|' + toBase64Text(hash.salt.bytes) + '|' + toBase64Text(hash.hash.bytes);
}

std::string hashToBytes(const Hash& hash) { return hashToText(hash); }

std::optional<Hash> hashFromText(std::string_view text) {
  const std::vector<std::string_view> pieces = splitAtBars(text);
  if (pieces.size() != 5) return std::nullopt;
  std::optional<std::string> salt = fromBase64Text(pieces[3]);
  std::optional<std::string> key = fromBase64Text(pieces[4]);
  const auto nPow = decimalPiece<std::uint64_t>(pieces[0]);
  const auto r = decimalPiece<std::int64_t>(pieces[1]);
  const auto p = decimalPiece<std::int64_t>(pieces[2]);
  if (!salt || !key || !nPow || !r || !p) return std::nullopt;
  return Hash{TextB64{std::move(*salt)}, TextB64{std::move(*key)}, *nPow, *r, *p};
}

support::Json hashToJSON(const Hash& hash) { return hashToText(hash); }

Hash hashFromJSON(const support::JsonIn& in) {
  const std::string* text = in.value().asString();
  if (text == nullptr) in.fail("empty");
  std::optional<Hash> hash = hashFromText(*text);
  if (!hash) in.fail(std::string(kBadlyEncoded));
  return std::move(*hash);
}

entity::PersistValue hashToPersistValue(const Hash& hash) {
  return entity::PersistText{hashToText(hash)};
}

entity::SqlType hashSqlType() { return entity::sqlTypeOf(entity::SqlTypeKind::SqlString); }

Hash hashFromPersistValue(const entity::PersistValue& value) {
  std::optional<Hash> hash;
  if (const auto* text = value.get<entity::PersistText>()) {
    hash = hashFromText(text->value);
  } else if (const auto* bytes = value.get<entity::PersistByteString>()) {
    hash = hashFromText(entity::lossyUtf8(bytes->value));
  } else {
    throw support::Error(support::ErrorKind::BadRequest,
                         "Can only convert hashes from PersistText or PersistByteString values");
  }
  if (!hash) throw support::Error(support::ErrorKind::BadRequest, std::string(kBadlyEncoded));
  return std::move(*hash);
}

std::string showHash(const Hash& hash, int precedence) {
  return support::RecordDisplay("Hash")
      .field("_salt", showTextB64(hash.salt))
      .field("_hash", showTextB64(hash.hash))
      .field("_Npow", std::to_string(hash.nPow))
      .field("_r", std::to_string(hash.r))
      .field("_p", std::to_string(hash.p))
      .finish(precedence);
}

}  // namespace lumra::crypto
