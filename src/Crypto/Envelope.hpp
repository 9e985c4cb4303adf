#pragma once
// Sealing a value into the cipher envelope (entity::Enc) for the holder of an RSA key pair, and
// opening it again.
//
// Every envelope gets a fresh AES-128 key and IV; the value's compact JSON text, PKCS #7 padded,
// is enciphered with AES-128-CBC into eBytes, and IV then key (32 bytes) are enciphered with
// RSAES-OAEP (SHA-256, MGF1-SHA-256, empty label) under the public key into eKey. The format has
// no message authentication: it is fixed by the peers that read it, so an opened envelope proves
// only that whoever made it knew the public key.
// Threads: no state; any thread, as far as the RandomSource given allows.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Crypto/CryptoException.hpp"
#include "Crypto/RandomSource.hpp"
#include "Crypto/RsaKeys.hpp"
#include "Entity/Types/CredentialCipher.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::crypto {

inline constexpr std::size_t kAesBlockLength = 16;

// The key material of one envelope. It has no serialised form and its display hides it.
struct SymmetricKey {
  std::string skIv;   // 16 bytes
  std::string skKey;  // 16 bytes
};

// Two draws of 16 bytes: the IV first, then the key.
SymmetricKey generateSymmetricKey(RandomSource& random);

// Always "SymmetricKey{…}", at every precedence.
std::string showSymmetricKey(const SymmetricKey& key);

// Seals the compact JSON text of value. Draws 16 bytes (IV), 16 bytes (key) and 32 bytes (OAEP
// seed) from random, in that order. Throws CryptoException: RSAError InvalidParameters when the
// modulus is shorter than 66 bytes or OpenSSL refuses the key, RSAError MessageTooLong when it is
// shorter than 98; and whatever random throws. Modulus lengths are n's own, never the recorded
// size.
entity::Enc encrypt(const PublicKey& key, const support::Json& value, RandomSource& random);

// The JSON value sealed in the envelope, or nullopt when the deciphered bytes are not well padded
// or not one JSON text. Throws CryptoException, before any symmetric deciphering: RSAError
// MessageSizeIncorrect (eKey not as long as the modulus), InvalidParameters (modulus shorter than
// 66 bytes), MessageNotRecognized (OAEP decoding fails: another key, a changed eKey); KeyError
// (the key material is not 32 bytes). Throws support::Error (BadRequest, not a CryptoException)
// when eBytes is not a whole number of 16-byte blocks.
std::optional<support::Json> decryptJson(const PrivateKey& key, const entity::Enc& envelope);

// decryptJson, then read(support::JsonIn) for the value; a value that read refuses (throws
// support::JsonDecodeError) is nullopt too. Throws what decryptJson throws.
template <class Read>
auto decrypt(const PrivateKey& key, const entity::Enc& envelope, Read&& read)
    -> std::optional<std::decay_t<std::invoke_result_t<Read&, support::JsonIn>>> {
  const std::optional<support::Json> value = decryptJson(key, envelope);
  if (!value) return std::nullopt;
  try {
    return read(support::JsonIn(*value));
  } catch (const support::JsonDecodeError&) {
    return std::nullopt;
  }
}

// "EncryptedKey {_encryptedKey = <Base64>}", in parentheses at support::kArgumentPrecedence or
// more.
std::string showEncryptedKey(std::string_view encryptedKey, int precedence = 0);
// "Enc {_eBytes = <Base64>, _eKey = EncryptedKey {_encryptedKey = <Base64>}}", in parentheses at
// support::kArgumentPrecedence or more.
std::string showEnc(const entity::Enc& envelope, int precedence = 0);

}  // namespace lumra::crypto
