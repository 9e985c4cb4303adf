#pragma once
// The log event of a failure that escaped a request (or the server itself): the server's last
// catch builds one from the failure's text and the request's display text, and hands it to the
// client log. The event owns copies of both texts, so it outlives the request it tells of.
// Threads: a plain value; data() is a pure function of it.
#include <optional>
#include <string>
#include <vector>

#include "Logging/LogEvent.hpp"
#include "Logging/LogExcerpt.hpp"

namespace lumra::client {

struct ClientSystemErrorEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientSystemErrorEventType;
  std::string errorMessage;
  // The request's display text (credential headers masked); none when no request was involved.
  std::optional<std::string> originalRequest;

  logging::Level level() const { return logging::Level::ERROR; }
  // {"originalRequest": text or null, "errorMessage": text}, each text its excerpt
  // (logging::kExcerptBytes), and "originalRequestLength" and "errorMessageLength" after them only
  // for a text the excerpt cuts: a request's target may be 1 MiB long.
  support::Json data() const {
    std::vector<support::JsonObject::Member> members{
        {"originalRequest",
         originalRequest ? support::Json(logging::textExcerpt(*originalRequest)) : support::Json()},
        {"errorMessage", support::Json(logging::textExcerpt(errorMessage))}};
    if (originalRequest) {
      logging::addLengthWhenCut(members, "originalRequestLength",
                                logging::cutTextLength(*originalRequest));
    }
    logging::addLengthWhenCut(members, "errorMessageLength", logging::cutTextLength(errorMessage));
    return support::JsonObject::fromMembers(std::move(members));
  }
};

}  // namespace lumra::client
