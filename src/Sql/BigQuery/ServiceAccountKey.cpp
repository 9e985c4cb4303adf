/*
 * Reads a service-account key at two levels of strictness. parseServiceAccountKey trims the text,
 * tolerates extra text after the first JSON value and needs just the project id.
 * serviceAccountCredentials expects text already trimmed, insists that all of it is one JSON
 * object, and turns the PEM member into a signing key. Both report bad keys through failKey, so
 * callers have one error type to catch.
 */
#include "Sql/BigQuery/ServiceAccountKey.hpp"

#include "Sql/BigQuery/BqError.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql::bigquery {

namespace {

constexpr std::string_view kKeyRequired =
    "'Service Account Key' is required to make BigQuery connections.";
constexpr std::string_view kKeyNotJson = "'Service Account Key' must contain a valid JSON object.";
constexpr std::string_view kKeyNoProject = "'Service Account Key' must contain a project_id field.";

// Being noreturn lets callers dereference a pointer or optional right after the check that calls
// this.
[[noreturn]] void failKey(std::string message) {
  throwBigQueryError(BQEUser{BQMalformedAuthKey{std::move(message)}});
}

[[noreturn]] void failCredentials(std::string_view path, const std::string& reason) {
  failKey("Invalid Service Account Key: Error in " + std::string(path) + ": " + reason);
}

// A missing member is reported at "$", the object that lacks it; a member of the wrong type at its
// own path, such as "$.client_id".
std::string requiredText(const support::JsonObject& key, std::string_view member) {
  const support::Json* value = key.find(member);
  if (value == nullptr) failCredentials("$", support::keyNotPresentText(member));
  if (!value->isString()) {
    failCredentials("$." + std::string(member), support::typeMismatchText("Text", value->kind()));
  }
  return *value->asString();
}

}  // namespace

std::string_view trimmedKeyText(std::string_view keyText) {
  return support::trimUnicodeSpace(keyText);
}

std::optional<support::Json> parseJsonPrefix(std::string_view text) {
  try {
    return support::parseJson(text);
  } catch (const support::JsonSyntaxError& e) {
    // The match is on the parser's exact wording. If that text changes, a key with trailing text
    // is rejected as not JSON.
    if (e.description() != "unexpected text after the value") return std::nullopt;
    try {
      // The offset marks where the unexpected text begins, so cutting there leaves the first value
      // alone.
      return support::parseJson(text.substr(0, e.offset()));
    } catch (const support::JsonSyntaxError&) {
      return std::nullopt;
    }
  }
}

std::string parseServiceAccountKey(const std::optional<std::string>& keyText) {
  if (!keyText) failKey(std::string(kKeyRequired));
  const std::string_view trimmed = trimmedKeyText(*keyText);
  if (trimmed.empty()) failKey(std::string(kKeyRequired));
  const std::optional<support::Json> value = parseJsonPrefix(trimmed);
  if (!value) failKey(std::string(kKeyNotJson));
  const support::JsonObject* object = value->asObject();
  // A value that is valid JSON but no object, such as [1], leaves project null and gets the
  // project_id message.
  const support::Json* project = object != nullptr ? object->find("project_id") : nullptr;
  if (project == nullptr || !project->isString()) failKey(std::string(kKeyNoProject));
  return *project->asString();
}

ServiceAccountCredentials serviceAccountCredentials(std::string_view trimmedKey) {
  support::Json document;
  try {
    // No prefix retry here: text after the object is an error.
    document = support::parseJson(trimmedKey);
  } catch (const support::JsonSyntaxError& e) {
    // The parser's description and offset only: never a quoted piece of the key.
    failCredentials("$", e.what());
  }
  const support::JsonObject* key = document.asObject();
  if (key == nullptr) {
    failCredentials("$", support::typeMismatchText("service_account", document.kind()));
  }
  ServiceAccountCredentials credentials;
  credentials.clientId = requiredText(*key, "client_id");
  credentials.clientEmail = requiredText(*key, "client_email");
  credentials.privateKeyId = requiredText(*key, "private_key_id");
  std::optional<crypto::RsaSigningKey> privateKey =
      crypto::RsaSigningKey::fromPem(requiredText(*key, "private_key"));
  if (!privateKey) failCredentials("$.private_key", "unable to parse the key contents");
  credentials.privateKey = std::make_shared<const crypto::RsaSigningKey>(std::move(*privateKey));
  // A token_uri that is not a string counts as absent and raises no error.
  if (const support::Json* uri = key->find("token_uri"); uri != nullptr && uri->isString()) {
    credentials.tokenUri = *uri->asString();
  }
  return credentials;
}

}  // namespace lumra::sql::bigquery
