/*
 * Turns log records into JSON and back, and gives the general events their data and display text.
 * An event's data() becomes the eventData of a RawLogEvent, which is then written either as a Json
 * value or straight to text, and parseRawLogEvent reads the same four keys back. The elapsed-time
 * helpers stand apart from that path. Nothing here keeps state between calls.
 */
#include "Logging/LogEvent.hpp"

#include <cmath>

#include "Support/Display/Display.hpp"

namespace lumra::logging {

using support::Json;
using support::JsonObject;

support::Json rawLogEventToJson(const RawLogEvent& event) {
  return Json(JsonObject{
      {"level", levelToJson(event.rawLevel)},
      {"eventType", Json(event.rawEventType)},
      {"timestamp", Json(support::formatUtcTime(event.rawTimestamp))},
      {"eventData", event.rawEventData},
  });
}

// Appends each part to one string instead of building the outer object first. The keys are spelled
// out a second time here, so a key changed in rawLogEventToJson must change here and in
// parseRawLogEvent as well.
std::string rawLogEventToText(const RawLogEvent& event) {
  std::string out = "{\"level\":";
  // Strings go through appendJsonString for their quotes and escapes; an event type read back from
  // a record can hold any characters.
  support::appendJsonString(out, levelName(event.rawLevel));
  out += ",\"eventType\":";
  support::appendJsonString(out, event.rawEventType);
  out += ",\"timestamp\":";
  support::appendJsonString(out, support::formatUtcTime(event.rawTimestamp));
  out += ",\"eventData\":";
  support::appendJson(out, event.rawEventData);
  out += '}';
  return out;
}

RawLogEvent parseRawLogEvent(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "RawLogEvent");
  RawLogEvent event;
  event.rawEventData = fields.required("eventData").value();
  event.rawTimestamp = fields.field("timestamp", [](const support::JsonIn& v) {
    auto parsed = support::parseUtcTime(v.text("UTCTime"));
    // parseUtcTime gives either a reason or a time. The reason has to be handled first, since
    // std::get on the wrong alternative throws std::bad_variant_access, which carries no decoding
    // message.
    if (auto* reason = std::get_if<std::string>(&parsed))
      v.fail("could not parse date: " + *reason);
    return std::get<support::UtcTime>(parsed);
  });
  event.rawEventType = fields.field("eventType", [](const support::JsonIn& v) { return v.text(); });
  event.rawLevel = fields.field("level", readLevel);
  return event;
}

// Negative when now lies before start: 1.9 ms gives 1 and -1.9 ms gives -1.
std::int64_t millisecondsBetween(support::UtcTime start, support::UtcTime now) {
  // duration_cast truncates toward zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

std::int64_t millisecondsSince(double startSeconds) {
  const double nowSeconds =
      std::chrono::duration<double>(support::utcNow().time_since_epoch()).count();
  // Scaled before the fraction is dropped, so 1.2345 s gives 1234 rather than 1000. A start later
  // than the clock gives a negative count.
  return static_cast<std::int64_t>(std::trunc((nowSeconds - startSeconds) * 1000.0));
}

// The level is left out because toRawLogEvent takes it from level() into the record's own field;
// display shows it, having no record around it.
support::Json MessageEvent::data() const {
  return Json(JsonObject{{"message", Json(messageEventMessage)}});
}

std::string MessageEvent::display(int precedence) const {
  return support::RecordDisplay("MessageEvent")
      .field("messageEventLevel", levelName(messageEventLevel))
      .field("messageEventMessage", support::displayText(messageEventMessage))
      .finish(precedence);
}

support::Json ErrorEvent::data() const {
  return Json(JsonObject{{"message", Json(errorEventMessage)}, {"payload", errorEventPayload}});
}

std::string ErrorEvent::display(int precedence) const {
  // The labels are the full member names, unlike the short keys of data(), and the payload appears
  // as JSON text.
  return support::RecordDisplay("ErrorEvent")
      .field("errorEventMessage", support::displayText(errorEventMessage))
      .field("errorEventPayload", support::writeJson(errorEventPayload))
      .finish(precedence);
}

// Same keys and level as NotFoundEvent, so in a written record only eventType tells the two apart.
support::Json UnauthorizedRequestEvent::data() const {
  return Json(JsonObject{{"entity", Json(unauthorizedRequestEventEntity)},
                         {"payload", unauthorizedRequestEventPayload}});
}

std::string UnauthorizedRequestEvent::display(int precedence) const {
  return support::RecordDisplay("UnauthorizedRequestEvent")
      .field("unauthorizedRequestEventEntity", support::displayText(unauthorizedRequestEventEntity))
      .field("unauthorizedRequestEventPayload", support::writeJson(unauthorizedRequestEventPayload))
      .finish(precedence);
}

support::Json NotFoundEvent::data() const {
  return Json(JsonObject{{"entity", Json(notFoundEventEntity)}, {"payload", notFoundEventPayload}});
}

std::string NotFoundEvent::display(int precedence) const {
  return support::RecordDisplay("NotFoundEvent")
      .field("notFoundEventEntity", support::displayText(notFoundEventEntity))
      .field("notFoundEventPayload", support::writeJson(notFoundEventPayload))
      .finish(precedence);
}

}  // namespace lumra::logging
