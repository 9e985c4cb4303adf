#pragma once
// RSA private keys read from PEM and RS256 signatures (RSASSA-PKCS1-v1_5 over SHA-256), as
// signed tokens (JWT) use them, with the unpadded base64url text those tokens are written in.
// Threads: a key is immutable once read; several threads may sign with it at once.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Error.hpp"

struct evp_pkey_st;

namespace lumra::crypto {

// OpenSSL failed while signing.
class SigningError : public support::Error {
 public:
  explicit SigningError(const std::string& message)
      : support::Error(support::ErrorKind::Internal, message) {}
};

class RsaSigningKey {
 public:
  // The key of a PEM private key ("BEGIN PRIVATE KEY" or "BEGIN RSA PRIVATE KEY"); nullopt when
  // the text holds none or the key is not RSA.
  static std::optional<RsaSigningKey> fromPem(std::string_view pem);

  // The RS256 signature of `data`: RSASSA-PKCS1-v1_5 over its SHA-256 digest, as raw bytes of the
  // modulus's length. Deterministic: the same key and data give the same bytes. Throws
  // SigningError when OpenSSL fails.
  std::string signRs256(std::string_view data) const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const noexcept;
  };
  explicit RsaSigningKey(evp_pkey_st* key) : key_(key, Free{}) {}

  // Shared: copies of the credentials sign with the one key, which OpenSSL only reads.
  std::shared_ptr<evp_pkey_st> key_;
};

// RFC 4648 section 5 without padding.
std::string base64UrlEncode(std::string_view bytes);

}  // namespace lumra::crypto
