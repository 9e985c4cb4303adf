#include "Sql/BigQuery/LoggedRequest.hpp"

#include "Entity/Types/Bid.hpp"
#include "Sql/BigQuery/ServiceAccountKey.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql::bigquery {

namespace {

constexpr std::string_view kUnspecifiedError = "Unspecified Error";

}  // namespace

RestClientLogger apiClientLogger(logging::LogFn log) {
  return [log = std::move(log)](RestClientLevel level, std::string_view bytes) {
    logging::emitLogEvent(log, BQRestClientEv{level, support::lossyUtf8(bytes)});
  };
}

support::Json sendLoggedRequest(const BigQueryContext& context, const ApiCall& call,
                                std::stop_token stop) {
  const std::string requestId = entity::newRandomBid().text();
  logging::emitLogEvent(context.log, BQRequestEv{requestId, displayApiCall(call)});
  support::Json answer = context.api->send(call, stop);
  logging::emitLogEvent(context.log, BQResponseReceivedEv{requestId});
  return answer;
}

std::string errorBodyMessage(const support::Json& body) {
  const support::JsonObject* top = body.asObject();
  const support::Json* error = top != nullptr ? top->find("error") : nullptr;
  const support::JsonObject* errorObject = error != nullptr ? error->asObject() : nullptr;
  const support::Json* errors = errorObject != nullptr ? errorObject->find("errors") : nullptr;
  const support::JsonArray* list = errors != nullptr ? errors->asArray() : nullptr;
  if (list == nullptr || list->empty()) return std::string(kUnspecifiedError);
  const support::JsonObject* first = list->front().asObject();
  const support::Json* message = first != nullptr ? first->find("message") : nullptr;
  if (message == nullptr || !message->isString()) return std::string(kUnspecifiedError);
  return std::string(support::trimUnicodeSpace(*message->asString()));
}

std::string serviceErrorMessage(const ServiceError& error) {
  if (!error.body()) return std::string(kUnspecifiedError);
  const std::optional<support::Json> body = parseJsonPrefix(*error.body());
  if (!body) return std::string(kUnspecifiedError);
  return errorBodyMessage(*body);
}

}  // namespace lumra::sql::bigquery
