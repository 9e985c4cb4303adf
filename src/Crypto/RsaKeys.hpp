#pragma once
// The RSA key records of the encryption code: the numbers of a key pair, each record paired with
// the JSON object it was made from or read from, their JSON readers and writers and their display.
//
// A key read from JSON keeps the object exactly as read (unknown members, nulls, "size": 512.9)
// and writes it back unchanged; the numbers are never turned back into text. Nothing here checks
// that the numbers make a valid key: the operations that use them refuse a bad key.
// Threads: immutable values; every function here is pure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::crypto {

// A non-negative integer of any size, held as its minimal big-endian bytes (no leading zero byte;
// no bytes at all for 0).
class RsaInteger {
 public:
  RsaInteger() = default;  // zero
  static RsaInteger fromUint64(std::uint64_t value);

  const std::string& bytes() const noexcept { return bytes_; }
  std::size_t byteLength() const noexcept { return bytes_.size(); }
  bool isZero() const noexcept { return bytes_.empty(); }
  // Decimal digits ("0" for zero).
  std::string toDecimal() const;

  friend bool operator==(const RsaInteger&, const RsaInteger&) = default;

 private:
  friend RsaInteger bytesToInteger(std::string_view bigEndian);
  std::string bytes_;
};

// The big-endian unsigned reading of bytes (OS2IP): leading zero bytes do not count, no bytes is 0.
RsaInteger bytesToInteger(std::string_view bigEndian);
// The minimal big-endian bytes of x: empty for 0.
std::string integerToBytes(const RsaInteger& x);

struct RsaPublicKey {
  std::int64_t size = 0;  // the modulus length in bytes as recorded; the operations use n's own
  RsaInteger n;
  RsaInteger e;
  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;
};

// p, q, dP, dQ and qinv are 0 for a key read without them; the private operation then works with
// d alone (it takes the Chinese-remainder path only when all five are known).
struct RsaPrivateKey {
  RsaPublicKey pub;
  RsaInteger d;
  RsaInteger p;
  RsaInteger q;
  RsaInteger dP;
  RsaInteger dQ;
  RsaInteger qinv;
  friend bool operator==(const RsaPrivateKey&, const RsaPrivateKey&) = default;
};

struct PublicKey {
  RsaPublicKey pubKey;
  support::Json pubJson;  // written unchanged
};

struct PrivateKey {
  RsaPrivateKey privKey;
  support::Json privJson;  // written unchanged; holds the private numbers, never log it
};

struct KeyPair {
  PublicKey publicKey;
  PrivateKey privateKey;
};

// {"size": size, "n": Base64 of n's bytes, "e": ...} computed from the numbers.
PublicKey publicKeyFromRsa(const RsaPublicKey& key);
// {"pub": the public object, "d", "p", "q", "dP", "dQ", "qinv": Base64 of each number's bytes}.
PrivateKey privateKeyFromRsa(const RsaPrivateKey& key);

// A fresh pair with a 4096-bit modulus (size 512) and public exponent 65537, drawn from OpenSSL's
// own secure generator. Throws support::Error when OpenSSL cannot make one. Takes seconds.
KeyPair generateKeyPair();

// The JSON field of the record.
const support::Json& publicKeyToJSON(const PublicKey& key);
const support::Json& privateKeyToJSON(const PrivateKey& key);

// Read members in the order "size", "n", "e" and stop at the first failure, which throws
// support::JsonDecodeError: "mzero" (not an object), "key \"n\" not present", "failed to parse
// field size: expected Int, encountered String", "failed to parse field e: empty" (an integer that
// is not a string of strict Base64). "size" is truncated toward zero. Other members are ignored.
PublicKey publicKeyFromJSON(const support::JsonIn& in);
// Members "pub" (a public key), "d", then the optional "p", "q", "dP", "dQ", "qinv" (absent or
// null is 0), with the same failures nested: "failed to parse field pub: key \"e\" not present".
PrivateKey privateKeyFromJSON(const support::JsonIn& in);

// "PublicKey {public_size = 512, public_n = <decimal>, public_e = 65537}", never parenthesised.
std::string showPublicKey(const PublicKey& key);
// Always "PrivateKey{…}": no number of a private key is ever displayed.
std::string showPrivateKey(const PrivateKey& key);

}  // namespace lumra::crypto
