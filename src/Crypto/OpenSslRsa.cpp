#include "Crypto/OpenSslRsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const noexcept { BN_clear_free(bn); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const noexcept { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char* bytePointer(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

BnPtr toBignum(const RsaInteger& x) {
  const std::string& bytes = x.bytes();
  return BnPtr(BN_bin2bn(bytePointer(bytes), static_cast<int>(bytes.size()), nullptr));
}

RsaInteger fromBignum(const BIGNUM* bn) {
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytesToInteger(bytes);
}

// Builds an EVP_PKEY from named numbers; nullptr when OpenSSL refuses them. The BIGNUMs must
// live until the key is built, so they are kept beside the builder.
class RsaKeyBuilder {
 public:
  bool add(const char* name, const RsaInteger& value) {
    if (!bld_) return false;
    BnPtr bn = toBignum(value);
    if (!bn || OSSL_PARAM_BLD_push_BN(bld_.get(), name, bn.get()) != 1) return false;
    numbers_.push_back(std::move(bn));
    return true;
  }

  PkeyPtr build(int selection) {
    if (!bld_) return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld_.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) return nullptr;
    return PkeyPtr(raw);
  }

 private:
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld_{OSSL_PARAM_BLD_new()};
  std::vector<BnPtr> numbers_;
};

PkeyPtr publicPkey(const RsaPublicKey& key) {
  RsaKeyBuilder builder;
  if (!builder.add(OSSL_PKEY_PARAM_RSA_N, key.n) || !builder.add(OSSL_PKEY_PARAM_RSA_E, key.e)) {
    return nullptr;
  }
  return builder.build(EVP_PKEY_PUBLIC_KEY);
}

bool hasAllCrtValues(const RsaPrivateKey& key) {
  return !key.p.isZero() && !key.q.isZero() && !key.dP.isZero() && !key.dQ.isZero() &&
         !key.qinv.isZero();
}

PkeyPtr privatePkey(const RsaPrivateKey& key) {
  RsaKeyBuilder builder;
  if (!builder.add(OSSL_PKEY_PARAM_RSA_N, key.pub.n) ||
      !builder.add(OSSL_PKEY_PARAM_RSA_E, key.pub.e) ||
      !builder.add(OSSL_PKEY_PARAM_RSA_D, key.d)) {
    return nullptr;
  }
  // Partial Chinese-remainder values would compute garbage; without them OpenSSL uses d.
  if (hasAllCrtValues(key) && (!builder.add(OSSL_PKEY_PARAM_RSA_FACTOR1, key.p) ||
                               !builder.add(OSSL_PKEY_PARAM_RSA_FACTOR2, key.q) ||
                               !builder.add(OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dP) ||
                               !builder.add(OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dQ) ||
                               !builder.add(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.qinv))) {
    return nullptr;
  }
  return builder.build(EVP_PKEY_KEYPAIR);
}

RsaInteger bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    throw support::Error(support::ErrorKind::Internal, "the generated RSA key lacks a number");
  }
  const BnPtr bn(raw);
  return fromBignum(bn.get());
}

std::optional<std::string> publicRawOperation(const RsaPublicKey& key, std::string_view block) {
  const PkeyPtr pkey = publicPkey(key);
  if (!pkey) return std::nullopt;
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
    return std::nullopt;
  }
  std::size_t length = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, bytePointer(block), block.size()) != 1) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       bytePointer(block), block.size()) != 1) {
    return std::nullopt;
  }
  out.resize(length);
  // The raw operation's output is as long as the modulus; OpenSSL pads it on the left already.
  return out;
}

std::optional<std::string> oaepDecryptOperation(const RsaPrivateKey& key,
                                                std::string_view ciphertext) {
  const PkeyPtr pkey = privatePkey(key);
  if (!pkey) return std::nullopt;
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
    return std::nullopt;
  }
  std::size_t length = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytePointer(ciphertext), ciphertext.size()) !=
      1) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       bytePointer(ciphertext), ciphertext.size()) != 1) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A refusal leaves its reasons on the thread's OpenSSL error queue, where the next user of OpenSSL
// on this thread (TLS, SSH) would take them for its own.
std::optional<std::string> clearingErrorsOnFailure(std::optional<std::string> result) {
  if (!result) ERR_clear_error();
  return result;
}

}  // namespace

std::optional<std::string> rsaPublicRaw(const RsaPublicKey& key, std::string_view block) {
  return clearingErrorsOnFailure(publicRawOperation(key, block));
}

std::optional<std::string> rsaOaepSha256Decrypt(const RsaPrivateKey& key,
                                                std::string_view ciphertext) {
  return clearingErrorsOnFailure(oaepDecryptOperation(key, ciphertext));
}

RsaPrivateKey generateRsaKey(int bits, std::uint64_t publicExponent) {
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  const BnPtr exponent(BN_new());
  if (!ctx || !exponent || BN_set_word(exponent.get(), publicExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1) {
    throw support::Error(support::ErrorKind::Internal, "OpenSSL cannot set up RSA key generation");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    throw support::Error(support::ErrorKind::Internal, "OpenSSL failed to generate an RSA key");
  }
  const PkeyPtr pkey(raw);
  RsaPrivateKey key;
  key.pub.n = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  key.pub.e = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
  key.pub.size = static_cast<std::int64_t>(key.pub.n.byteLength());
  key.d = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_D);
  key.p = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
  key.q = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  key.dP = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
  key.dQ = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
  key.qinv = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  return key;
}

}  // namespace lumra::crypto
