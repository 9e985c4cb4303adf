#pragma once
// The service-account key a BigQuery connection starts from: its project id and its credentials.
//
// Every failure is BigQueryError holding BQMalformedAuthKey. Messages name a member and a reason,
// never a member's value, so no fragment of the private key reaches a log or the user.
// Threads: pure functions.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Crypto/Rs256.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

struct ServiceAccountCredentials {
  std::string clientId;
  std::string clientEmail;
  std::string privateKeyId;
  std::shared_ptr<const crypto::RsaSigningKey> privateKey;
  // The key's "token_uri" when it has one; the connection's setting otherwise.
  std::optional<std::string> tokenUri;
};

// The key text without the white space at its ends.
std::string_view trimmedKeyText(std::string_view keyText);

// The key's "project_id". Throws BigQueryError: "'Service Account Key' is required to make
// BigQuery connections." (absent or blank), "'Service Account Key' must contain a valid JSON
// object." (no JSON value at the start), "'Service Account Key' must contain a project_id
// field." (not an object, or no string "project_id").
std::string parseServiceAccountKey(const std::optional<std::string>& keyText);

// The credentials of the trimmed key: exactly one JSON object with string members "client_id",
// "client_email", "private_key_id" and "private_key" (an RSA key in PEM form), read in that
// order. Throws BigQueryError "Invalid Service Account Key: Error in <path>: <reason>".
ServiceAccountCredentials serviceAccountCredentials(std::string_view trimmedKey);

// The first JSON value of text, ignoring what follows it; nullopt when none reads.
std::optional<support::Json> parseJsonPrefix(std::string_view text);

}  // namespace lumra::sql::bigquery
