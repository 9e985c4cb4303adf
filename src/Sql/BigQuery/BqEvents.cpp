#include "Sql/BigQuery/BqEvents.hpp"

#include <vector>

#include "Logging/LogExcerpt.hpp"

namespace lumra::sql::bigquery {

using support::Json;
using support::JsonObject;

std::string_view restClientLevelName(RestClientLevel level) noexcept {
  switch (level) {
    case RestClientLevel::Info:
      return "Info";
    case RestClientLevel::Error:
      return "Error";
    case RestClientLevel::Debug:
      return "Debug";
    case RestClientLevel::Trace:
      return "Trace";
  }
  return "Info";
}

logging::Level restClientLogLevel(RestClientLevel level) noexcept {
  switch (level) {
    case RestClientLevel::Info:
      return logging::Level::INFO;
    case RestClientLevel::Error:
      return logging::Level::ERROR;
    case RestClientLevel::Debug:
    case RestClientLevel::Trace:
      return logging::Level::DEBUG;
  }
  return logging::Level::DEBUG;
}

Json BQRestClientEv::data() const {
  return JsonObject{{"level", Json(restClientLevelName(clientLevel))}, {"msg", Json(message)}};
}
Json BQRequestEv::data() const {
  std::vector<JsonObject::Member> members{{"requestId", Json(requestId)},
                                          {"request", Json(logging::textExcerpt(request))}};
  logging::addLengthWhenCut(members, "requestLength", logging::cutTextLength(request));
  return JsonObject::fromMembers(std::move(members));
}
Json BQResponseReceivedEv::data() const { return JsonObject{{"requestId", Json(requestId)}}; }
Json BQReceivedRows::data() const {
  return JsonObject{{"job", Json(job)}, {"numRow", Json(static_cast<long long>(numRow))}};
}
Json BQUncaughtException::data() const { return JsonObject{{"exception", Json(exception)}}; }
Json BQAuthAttemptEv::data() const { return JsonObject{{"projectId", Json(projectId)}}; }
Json BQAuthSuccessEv::data() const { return JsonObject{{"projectId", Json(projectId)}}; }
Json BQErrorEv::data() const { return JsonObject{{"error", bqInternalErrorToJson(error)}}; }
Json BQUserErrorEv::data() const { return JsonObject{{"error", bqUserErrorToJson(error)}}; }
Json BQPollingForSlowQueryEv::data() const {
  std::vector<JsonObject::Member> members{{"job", Json(job)},
                                          {"query", Json(logging::textExcerpt(query))}};
  logging::addLengthWhenCut(members, "queryLength", logging::cutTextLength(query));
  return JsonObject::fromMembers(std::move(members));
}

void logBigQueryError(const logging::LogFn& log, const BQError& error) {
  if (const auto* internal = std::get_if<BQEInternal>(&error)) {
    logging::emitLogEvent(log, BQErrorEv{internal->_bqeInternalError});
  } else {
    logging::emitLogEvent(log, BQUserErrorEv{std::get<BQEUser>(error)._bqeUserError});
  }
}

}  // namespace lumra::sql::bigquery
