#pragma once
// The credential cipher of stored records: seals a secret text into the cipher envelope under a
// key pair's public key and opens it with the private key.
//
// There is no built-in key: the holder of the keys passes them in. The cipher never logs a key or
// a secret.
// Threads: immutable after construction; any thread may call encrypt and decrypt at the same time
// when the RandomSource allows it (SystemRandomSource does).
#include <optional>
#include <string>
#include <string_view>

#include "Crypto/RandomSource.hpp"
#include "Crypto/RsaKeys.hpp"
#include "Entity/Types/CredentialCipher.hpp"

namespace lumra::crypto {

class EnvelopeCipher final : public entity::CredentialCipher {
 public:
  // Borrows random, which must outlive the cipher. Requires: the two keys belong together.
  EnvelopeCipher(KeyPair keys, RandomSource& random) : keys_(std::move(keys)), random_(random) {}

  // The secret as a JSON string, sealed. Throws CryptoException (a support::Error) when the public
  // key cannot seal (a modulus under 98 bytes), support::Error when random fails.
  entity::Enc encrypt(std::string_view secret) const override;
  // The secret, or nullopt for any envelope this key pair does not open to a JSON string: another
  // key, altered bytes, a malformed envelope. Never throws.
  std::optional<std::string> decrypt(const entity::Enc& envelope) const override;

 private:
  KeyPair keys_;
  RandomSource& random_;
};

}  // namespace lumra::crypto
