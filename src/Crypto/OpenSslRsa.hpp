#pragma once
// The RSA operations of OpenSSL on our key records: the raw public operation, OAEP decryption
// with SHA-256 (blinded, constant-time decoding) and key generation. OpenSSL's handles stay in
// the .cpp.
// Threads: pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Crypto/RsaKeys.hpp"

namespace lumra::crypto {

// block^e mod n. Requires: block.size() == key.n.byteLength() and block < n. Returns nullopt
// when OpenSSL refuses the key (an even modulus, an exponent it does not accept, ...).
std::optional<std::string> rsaPublicRaw(const RsaPublicKey& key, std::string_view block);

// The message of an RSAES-OAEP ciphertext (SHA-256, MGF1-SHA-256, empty label), or nullopt when
// decoding fails or OpenSSL refuses the key. Uses the Chinese-remainder values only when p, q,
// dP, dQ and qinv are all non-zero, so a key of n, e and d alone still works. OpenSSL blinds the
// private operation with a blinder from its own secure generator.
std::optional<std::string> rsaOaepSha256Decrypt(const RsaPrivateKey& key,
                                                std::string_view ciphertext);

// A fresh key with a modulus of `bits` bits and the given public exponent, all seven numbers
// filled. Throws support::Error when OpenSSL fails.
RsaPrivateKey generateRsaKey(int bits, std::uint64_t publicExponent);

}  // namespace lumra::crypto
