#pragma once
// Structured log records: the LogEvent shape every reporting type implements, the flattened
// RawLogEvent that the client log writes and posts, its JSON form, and the module's four general
// events.
//
// A reporting type E is a LogEvent when it has
//   static constexpr LogEventType kLogEventType;   // the same for every event of the type
//   Level level() const;                            // constant or taken from the event
//   support::Json data() const;                     // the event's data
// Event data is written to client.log and posted to the remote service: never put a password,
// key, cookie or other secret into it.
// Threads: emitLogEvent keeps no state; the log function must accept concurrent calls.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>

#include "Logging/LogLevel.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::logging {

struct RawLogEvent {
  support::Json rawEventData;
  support::UtcTime rawTimestamp{};
  std::string rawEventType;  // a kind's JSON name; a record read back may hold any text
  Level rawLevel = Level::INFO;

  friend bool operator==(const RawLogEvent&, const RawLogEvent&) = default;
};

// Where records go: the client state's log function hands them to the log writer. Must accept
// concurrent calls and must not throw for an ordinary record.
using LogFn = std::function<void(RawLogEvent)>;

template <class E>
concept LogEvent = requires(const E& event) {
  { E::kLogEventType } -> std::convertible_to<LogEventType>;
  { event.level() } -> std::convertible_to<Level>;
  { event.data() } -> std::convertible_to<support::Json>;
};

// The record of an event reported at `now`.
template <LogEvent E>
RawLogEvent toRawLogEvent(const E& event, support::UtcTime now) {
  return RawLogEvent{event.data(), now, std::string(logEventTypeName(E::kLogEventType)),
                     event.level()};
}

// Flattens the event with the current time and calls log once. No level filtering here: the log
// function decides what is written and posted. Whatever log throws reaches the caller.
template <LogEvent E>
void emitLogEvent(const LogFn& log, const E& event) {
  log(toRawLogEvent(event, support::utcNow()));
}

// {"level", "eventType", "timestamp", "eventData"}; the timestamp as formatUtcTime writes it.
support::Json rawLogEventToJson(const RawLogEvent& event);
// The compact JSON text of rawLogEventToJson, as one client.log line (without the line break).
std::string rawLogEventToText(const RawLogEvent& event);
// Reads "eventData", "timestamp", "eventType" and "level" in that order; the first failure ends
// the reading. Throws support::JsonDecodeError ("expected RawLogEvent, encountered Array",
// "key \"level\" not present", "failed to parse field level: unkown Level: \"info\"").
RawLogEvent parseRawLogEvent(const support::JsonIn& in);

// Whole milliseconds from start to now, rounded toward zero.
std::int64_t millisecondsBetween(support::UtcTime start, support::UtcTime now);
// The same, from start (seconds since 1970-01-01 UTC, with fraction) to the system clock.
std::int64_t millisecondsSince(double startSeconds);

// A free-text message at a level of its own.
struct MessageEvent {
  static constexpr LogEventType kLogEventType = LogEventType::MessageEventType;
  Level messageEventLevel = Level::INFO;
  std::string messageEventMessage;

  Level level() const { return messageEventLevel; }
  support::Json data() const;  // {"message"}
  std::string display(int precedence = 0) const;
};

// A failure with a payload (the payload's JSON form; null is written, never omitted).
struct ErrorEvent {
  static constexpr LogEventType kLogEventType = LogEventType::ErrorEventType;
  std::string errorEventMessage;
  support::Json errorEventPayload;

  Level level() const { return Level::ERROR; }
  support::Json data() const;  // {"message", "payload"}
  std::string display(int precedence = 0) const;
};

struct UnauthorizedRequestEvent {
  static constexpr LogEventType kLogEventType = LogEventType::UnauthorizedRequestEventType;
  std::string unauthorizedRequestEventEntity;
  support::Json unauthorizedRequestEventPayload;

  Level level() const { return Level::INFO; }
  support::Json data() const;  // {"entity", "payload"}
  std::string display(int precedence = 0) const;
};

struct NotFoundEvent {
  static constexpr LogEventType kLogEventType = LogEventType::NotFoundEventType;
  std::string notFoundEventEntity;
  support::Json notFoundEventPayload;

  Level level() const { return Level::INFO; }
  support::Json data() const;  // {"entity", "payload"}
  std::string display(int precedence = 0) const;
};

}  // namespace lumra::logging
