#pragma once
// The BigQuery driver's ten log events, as LogEvent records.
//
// Event data goes to client.log and the remote service: requests are rendered without their
// Authorization header, token or assertion, and no event carries key material. A request's
// display text and a query, which may be of any size, go out as their excerpts beside their
// lengths (logging::textExcerpt).
// Threads: immutable values.
#include <cstdint>
#include <string>

#include "Logging/LogEvent.hpp"
#include "Sql/BigQuery/BqError.hpp"

namespace lumra::sql::bigquery {

// The REST client's own levels.
enum class RestClientLevel { Info, Error, Debug, Trace };
// "Info", "Error", "Debug" or "Trace".
std::string_view restClientLevelName(RestClientLevel level) noexcept;
// Info INFO, Error ERROR, Debug and Trace DEBUG.
logging::Level restClientLogLevel(RestClientLevel level) noexcept;

// One line the REST client reports about its own work.
struct BQRestClientEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryGogolEvent;
  RestClientLevel clientLevel = RestClientLevel::Info;
  std::string message;
  logging::Level level() const { return restClientLogLevel(clientLevel); }
  support::Json data() const;  // {"level", "msg"}
};

struct BQRequestEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryRequest;
  std::string requestId;
  std::string request;  // the request's display text
  logging::Level level() const { return logging::Level::DEBUG; }
  // {"requestId", "request"}, and "requestLength" when "request" is a cut excerpt.
  support::Json data() const;
};

struct BQResponseReceivedEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryResponseReceived;
  std::string requestId;
  logging::Level level() const { return logging::Level::DEBUG; }
  support::Json data() const;  // {"requestId"}
};

struct BQReceivedRows {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryReceivedRows;
  std::string job;
  std::int64_t numRow = 0;
  logging::Level level() const { return logging::Level::INFO; }
  support::Json data() const;  // {"job", "numRow"}
};

struct BQUncaughtException {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryUncaughtException;
  std::string exception;  // the exception's display text
  logging::Level level() const { return logging::Level::ERROR; }
  support::Json data() const;  // {"exception"}
};

struct BQAuthAttemptEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryAuthAttempt;
  std::string projectId;
  logging::Level level() const { return logging::Level::DEBUG; }
  support::Json data() const;  // {"projectId"}
};

struct BQAuthSuccessEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryAuthSuccess;
  std::string projectId;
  logging::Level level() const { return logging::Level::INFO; }
  support::Json data() const;  // {"projectId"}
};

struct BQErrorEv {
  static constexpr logging::LogEventType kLogEventType = logging::LogEventType::ClientBigQueryError;
  BQInternalError error;
  logging::Level level() const { return logging::Level::ERROR; }
  support::Json data() const;  // {"error": {"tag", "msg"}}
};

struct BQUserErrorEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryUserError;
  BQUserError error;
  logging::Level level() const { return logging::Level::DEBUG; }
  support::Json data() const;  // {"error": {"tag", "msg"}}
};

struct BQPollingForSlowQueryEv {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientBigQueryPollingForSlowQuery;
  std::string job;
  std::string query;
  logging::Level level() const { return logging::Level::DEBUG; }
  // {"job", "query"}, and "queryLength" when "query" is a cut excerpt.
  support::Json data() const;
};

// Logs error as BQErrorEv (internal) or BQUserErrorEv (user). Whatever log throws propagates.
void logBigQueryError(const logging::LogFn& log, const BQError& error);

}  // namespace lumra::sql::bigquery
