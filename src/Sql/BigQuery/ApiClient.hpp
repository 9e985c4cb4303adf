#pragma once
// The authenticated REST client of one BigQuery connection: the service-account token exchange
// (a JWT signed with RS256, sent to the token URI), the cached access token, and the sending of
// BigQuery calls with it.
//
// Failures: ServiceError when the service answers a call with an error status (its body kept for
// the driver's message); TokenError when the token URI refuses the assertion; HttpError for
// transport failures (HttpAborted when the caller's stop token ended the exchange); ApiDecodeError
// when a success answer is not JSON. None of these is a BigQueryError.
// Secrets: the assertion, the token and the Authorization header appear in no log line, display
// text or error text.
// Threads: one ApiClient serves every thread of its connection at once; the token cache sits
// under a mutex and is renewed a minute before it expires.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/BqHttp.hpp"
#include "Sql/BigQuery/ServiceAccountKey.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

inline constexpr std::string_view kDefaultBigQueryRootUrl =
    "https://bigquery.googleapis.com/bigquery/v2";
inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";

struct BigQuerySettings {
  std::string rootUrl{kDefaultBigQueryRootUrl};
  // Used when the key has no "token_uri".
  std::string tokenUri{kDefaultTokenUri};
  // A PEM file of trusted roots; empty: the system's.
  std::string caBundle;
  // Result pages can be large and the service holds a poll for its own wait.
  std::chrono::milliseconds totalTimeout{10 * 60 * 1000};
};

// The settings with the variables LUMRA_BIGQUERY_ROOT_URL, LUMRA_BIGQUERY_TOKEN_URI and
// LUMRA_BIGQUERY_CA_BUNDLE taken where they are set and not empty.
BigQuerySettings bigQuerySettingsFromEnvironment();

// The service answered a call with an HTTP error status.
class ServiceError : public support::Error {
 public:
  ServiceError(long status, std::optional<std::string> body);
  long status() const noexcept { return status_; }
  // nullopt when the answer had no body.
  const std::optional<std::string>& body() const noexcept { return body_; }

 private:
  long status_;
  std::optional<std::string> body_;
};

// The token URI refused the assertion or answered without a token.
class TokenError : public support::Error {
 public:
  explicit TokenError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// A success answer that is not JSON.
class ApiDecodeError : public support::Error {
 public:
  explicit ApiDecodeError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// One REST call relative to the root URL.
struct ApiCall {
  std::string name;  // "bigquery.jobs.query"
  std::string method = "GET";
  std::vector<std::string> pathSegments;  // percent-encoded when sent
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<support::Json> body;
};

// The call's name, then its path parameters, query parameters and body, for the request event.
std::string displayApiCall(const ApiCall& call);

// The client's own log lines (level, bytes), as the connection's log hook receives them.
using RestClientLogger = std::function<void(RestClientLevel, std::string_view)>;

class ApiClient {
 public:
  ApiClient(ServiceAccountCredentials credentials, BigQuerySettings settings,
            RestClientLogger logger);
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // Obtains a token now unless a fresh one is cached. Throws as send does.
  void authenticate(std::stop_token stop = {}) const;
  // Sends the call with the current token and returns the parsed answer (an empty body as
  // null). Throws ServiceError, TokenError, HttpError, ApiDecodeError.
  support::Json send(const ApiCall& call, std::stop_token stop = {}) const;

 private:
  std::string accessToken(std::stop_token stop) const;
  std::string requestToken(std::stop_token stop, std::chrono::seconds* lifetime) const;
  std::string callUrl(const ApiCall& call) const;

  const ServiceAccountCredentials credentials_;
  const BigQuerySettings settings_;
  const RestClientLogger logger_;
  const HttpClient http_;

  mutable std::mutex tokenMutex_;
  // Guarded by tokenMutex_:
  mutable std::string token_;
  mutable std::chrono::steady_clock::time_point tokenRenewAt_{};
};

}  // namespace lumra::sql::bigquery
