#include "Sql/BigQuery/ApiClient.hpp"

#include <chrono>
#include <cstdlib>

#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

namespace {

constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr std::chrono::seconds kAssertionLifetime{3600};
// A token is renewed this long before the service says it expires.
constexpr std::chrono::seconds kRenewMargin{60};

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string percentEncode(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percentEncode(name) + "=" + percentEncode(value);
  }
  return out;
}

std::string environmentOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return fallback;
  return value;
}

HttpClientSettings httpSettings(const BigQuerySettings& settings) {
  HttpClientSettings http;
  http.totalTimeout = settings.totalTimeout;
  http.caBundle = settings.caBundle;
  return http;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BigQuerySettings bigQuerySettingsFromEnvironment() {
  BigQuerySettings settings;
  settings.rootUrl = environmentOr("LUMRA_BIGQUERY_ROOT_URL", settings.rootUrl);
  settings.tokenUri = environmentOr("LUMRA_BIGQUERY_TOKEN_URI", settings.tokenUri);
  settings.caBundle = environmentOr("LUMRA_BIGQUERY_CA_BUNDLE", settings.caBundle);
  return settings;
}

ServiceError::ServiceError(long status, std::optional<std::string> body)
    : support::Error(support::ErrorKind::External,
                     "BigQuery answered with status " + std::to_string(status)),
      status_(status),
      body_(std::move(body)) {}

std::string displayApiCall(const ApiCall& call) {
  std::string text = call.name + " {path = /";
  for (std::size_t i = 0; i < call.pathSegments.size(); ++i) {
    if (i > 0) text += '/';
    text += call.pathSegments[i];
  }
  for (const auto& [name, value] : call.query) text += ", " + name + " = " + value;
  if (call.body) text += ", body = " + support::writeJson(*call.body);
  return text + "}";
}

ApiClient::ApiClient(ServiceAccountCredentials credentials, BigQuerySettings settings,
                     RestClientLogger logger)
    : credentials_(std::move(credentials)),
      settings_(std::move(settings)),
      logger_(std::move(logger)),
      http_(httpSettings(settings_)) {}

void ApiClient::authenticate(std::stop_token stop) const { (void)accessToken(stop); }

std::string ApiClient::accessToken(std::stop_token stop) const {
  std::lock_guard<std::mutex> lock(tokenMutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!token_.empty() && now < tokenRenewAt_) return token_;
  std::chrono::seconds lifetime{0};
  token_ = requestToken(stop, &lifetime);
  tokenRenewAt_ = now + std::max(lifetime - kRenewMargin, std::chrono::seconds(0));
  return token_;
}

std::string ApiClient::requestToken(std::stop_token stop, std::chrono::seconds* lifetime) const {
  const std::string tokenUri = credentials_.tokenUri.value_or(settings_.tokenUri);
  const std::int64_t issuedAt = unixSeconds();
  const support::Json header = support::JsonObject{
      {"alg", "RS256"}, {"typ", "JWT"}, {"kid", support::Json(credentials_.privateKeyId)}};
  const support::Json claims = support::JsonObject{
      {"iss", support::Json(credentials_.clientEmail)},
      {"scope", support::Json(kCloudPlatformScope)},
      {"aud", support::Json(tokenUri)},
      {"iat", support::Json(static_cast<long long>(issuedAt))},
      {"exp", support::Json(static_cast<long long>(issuedAt + kAssertionLifetime.count()))}};
  const std::string signingInput = crypto::base64UrlEncode(support::writeJson(header)) + "." +
                                   crypto::base64UrlEncode(support::writeJson(claims));
  const std::string assertion =
      signingInput + "." +
      crypto::base64UrlEncode(credentials_.privateKey->signRs256(signingInput));

  HttpRequest request;
  request.method = "POST";
  request.url = tokenUri;
  request.headers = {HttpHeader{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body =
      formEncode({{"grant_type", std::string(kJwtBearerGrant)}, {"assertion", assertion}});
  request.failOnErrorStatus = false;
  if (logger_) logger_(RestClientLevel::Info, "Requesting an access token from " + tokenUri);
  const HttpResponse response = http_.send(request, stop);

  std::optional<support::Json> answer;
  try {
    answer = support::parseJson(response.body);
  } catch (const support::JsonSyntaxError&) {
  }
  const support::JsonObject* object = answer ? answer->asObject() : nullptr;
  if (response.status < 200 || response.status > 299) {
    std::string message =
        "the token request was refused with status " + std::to_string(response.status);
    // The token endpoint's own error code and description name the reason, never a secret.
    for (std::string_view member : {"error", "error_description"}) {
      const support::Json* value = object != nullptr ? object->find(member) : nullptr;
      if (value != nullptr && value->isString()) message += ": " + *value->asString();
    }
    if (logger_) logger_(RestClientLevel::Error, message);
    throw TokenError(message);
  }
  const support::Json* token = object != nullptr ? object->find("access_token") : nullptr;
  if (token == nullptr || !token->isString() || token->asString()->empty()) {
    throw TokenError("the token answer holds no access token");
  }
  *lifetime = std::chrono::seconds(3600);
  if (const support::Json* expires = object->find("expires_in");
      expires != nullptr && expires->isNumber()) {
    if (auto seconds = expires->asNumber()->toInt64(); seconds && *seconds > 0) {
      *lifetime = std::chrono::seconds(*seconds);
    }
  }
  if (logger_) logger_(RestClientLevel::Debug, "Received an access token");
  return *token->asString();
}

std::string ApiClient::callUrl(const ApiCall& call) const {
  std::string url = settings_.rootUrl;
  for (const std::string& segment : call.pathSegments) url += "/" + percentEncode(segment);
  char separator = '?';
  for (const auto& [name, value] : call.query) {
    url += separator + percentEncode(name) + "=" + percentEncode(value);
    separator = '&';
  }
  return url;
}

support::Json ApiClient::send(const ApiCall& call, std::stop_token stop) const {
  const std::string token = accessToken(stop);
  HttpRequest request;
  request.method = call.method;
  request.url = callUrl(call);
  request.headers = {HttpHeader{"Authorization", "Bearer " + token},
                     HttpHeader{"Accept", "application/json"}};
  if (call.body) {
    request.headers.push_back(HttpHeader{"Content-Type", "application/json"});
    request.body = support::writeJson(*call.body);
  }
  request.failOnErrorStatus = false;
  if (logger_) logger_(RestClientLevel::Debug, call.method + " " + request.url);
  const HttpResponse response = http_.send(request, stop);
  if (logger_) {
    logger_(RestClientLevel::Trace, "Status " + std::to_string(response.status) + " with " +
                                        std::to_string(response.body.size()) + " bytes");
  }
  if (response.status < 200 || response.status > 299) {
    std::optional<std::string> body;
    if (!response.body.empty()) body = response.body;
    throw ServiceError(response.status, std::move(body));
  }
  if (response.body.empty()) return nullptr;
  try {
    return support::parseJson(response.body);
  } catch (const support::JsonSyntaxError& e) {
    throw ApiDecodeError(call.name + ": the answer is not JSON (" + e.what() + ")");
  }
}

}  // namespace lumra::sql::bigquery
