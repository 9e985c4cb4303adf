#include "Crypto/RsaKeys.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <memory>

#include "Crypto/OpenSslRsa.hpp"
#include "Crypto/TextB64.hpp"
#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

constexpr int kGeneratedModulusBits = 4096;
constexpr std::uint64_t kGeneratedPublicExponent = 65537;

support::Json integerToJSON(const RsaInteger& x) { return textB64ToJSON(TextB64{x.bytes()}); }

RsaInteger integerFromJSON(const support::JsonIn& in) {
  return bytesToInteger(textB64FromJSON(in).bytes);
}

// The readers fail a non-object with "mzero" before looking at any member.
support::JsonFields keyObjectFields(const support::JsonIn& in) {
  if (!in.value().isObject()) in.fail("mzero");
  return support::JsonFields::plain(in, "Object");
}

RsaPublicKey rsaPublicKeyFromJSON(const support::JsonIn& in) {
  const support::JsonFields fields = keyObjectFields(in);
  RsaPublicKey key;
  key.size =
      fields.field("size", [](const support::JsonIn& v) { return v.integer<std::int64_t>("Int"); });
  key.n = fields.field("n", integerFromJSON);
  key.e = fields.field("e", integerFromJSON);
  return key;
}

RsaInteger optionalInteger(const support::JsonFields& fields, std::string_view name) {
  return fields.optionalField(name, integerFromJSON).value_or(RsaInteger());
}

}  // namespace

RsaInteger RsaInteger::fromUint64(std::uint64_t value) {
  std::string bytes;
  for (; value != 0; value >>= 8) bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
  return bytesToInteger(bytes);
}

std::string RsaInteger::toDecimal() const {
  const std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes_.data()),
                static_cast<int>(bytes_.size()), nullptr),
      &BN_free);
  char* digits = bn ? BN_bn2dec(bn.get()) : nullptr;
  if (digits == nullptr) {
    throw support::Error(support::ErrorKind::Internal, "out of memory writing a number");
  }
  std::string out(digits);
  OPENSSL_free(digits);
  return out;
}

RsaInteger bytesToInteger(std::string_view bigEndian) {
  const std::size_t first = bigEndian.find_first_not_of('\0');
  RsaInteger x;
  if (first != std::string_view::npos) x.bytes_ = std::string(bigEndian.substr(first));
  return x;
}

std::string integerToBytes(const RsaInteger& x) { return x.bytes(); }

PublicKey publicKeyFromRsa(const RsaPublicKey& key) {
  return PublicKey{key,
                   support::JsonObject{{"size", support::Json(static_cast<long long>(key.size))},
                                       {"n", integerToJSON(key.n)},
                                       {"e", integerToJSON(key.e)}}};
}

PrivateKey privateKeyFromRsa(const RsaPrivateKey& key) {
  return PrivateKey{key, support::JsonObject{{"pub", publicKeyFromRsa(key.pub).pubJson},
                                             {"d", integerToJSON(key.d)},
                                             {"p", integerToJSON(key.p)},
                                             {"q", integerToJSON(key.q)},
                                             {"dP", integerToJSON(key.dP)},
                                             {"dQ", integerToJSON(key.dQ)},
                                             {"qinv", integerToJSON(key.qinv)}}};
}

KeyPair generateKeyPair() {
  const RsaPrivateKey key = generateRsaKey(kGeneratedModulusBits, kGeneratedPublicExponent);
  return KeyPair{publicKeyFromRsa(key.pub), privateKeyFromRsa(key)};
}

const support::Json& publicKeyToJSON(const PublicKey& key) { return key.pubJson; }
const support::Json& privateKeyToJSON(const PrivateKey& key) { return key.privJson; }

PublicKey publicKeyFromJSON(const support::JsonIn& in) {
  return PublicKey{rsaPublicKeyFromJSON(in), in.value()};
}

PrivateKey privateKeyFromJSON(const support::JsonIn& in) {
  const support::JsonFields fields = keyObjectFields(in);
  RsaPrivateKey key;
  key.pub = fields.field("pub", rsaPublicKeyFromJSON);
  key.d = fields.field("d", integerFromJSON);
  key.p = optionalInteger(fields, "p");
  key.q = optionalInteger(fields, "q");
  key.dP = optionalInteger(fields, "dP");
  key.dQ = optionalInteger(fields, "dQ");
  key.qinv = optionalInteger(fields, "qinv");
  return PrivateKey{std::move(key), in.value()};
}

std::string showPublicKey(const PublicKey& key) {
  return "PublicKey {public_size = " + std::to_string(key.pubKey.size) +
         ", public_n = " + key.pubKey.n.toDecimal() + ", public_e = " + key.pubKey.e.toDecimal() +
         "}";
}

std::string showPrivateKey(const PrivateKey&) { return "PrivateKey{\u2026}"; }

}  // namespace lumra::crypto
