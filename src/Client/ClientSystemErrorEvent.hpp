#pragma once
// The log event of a failure that escaped a request (or the server itself): the server's last
// catch builds one from the failure's text and the request's display text, and hands it to the
// client log. The event owns copies of both texts, so it outlives the request it tells of.
// Threads: a plain value; data() is a pure function of it.
#include <optional>
#include <string>

#include "Logging/LogEvent.hpp"

namespace lumra::client {

struct ClientSystemErrorEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientSystemErrorEventType;
  std::string errorMessage;
  // The request's display text (credential headers masked); none when no request was involved.
  std::optional<std::string> originalRequest;

  logging::Level level() const { return logging::Level::ERROR; }
  // {"originalRequest": text or null, "errorMessage": text}
  support::Json data() const {
    return support::JsonObject{
        {"originalRequest", originalRequest ? support::Json(*originalRequest) : support::Json()},
        {"errorMessage", errorMessage}};
  }
};

}  // namespace lumra::client
