#pragma once
// RSA private keys read from PEM and the RS256 signatures (RSASSA-PKCS1-v1_5 over SHA-256) of
// the service-account token request, with the unpadded base64url text JWTs use.
// Threads: a key is immutable once read; several threads may sign with it at once.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Error.hpp"

struct evp_pkey_st;

namespace lumra::sql::bigquery {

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

  // The signature's raw bytes. Throws SigningError.
  std::string signSha256(std::string_view data) const;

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

}  // namespace lumra::sql::bigquery
