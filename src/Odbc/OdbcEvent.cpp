/*
 * Turns an event into the record a logger receives: a level, a type name and a JSON payload, each
 * computed from the same variant value. Two visitors supply the name and the payload, and the
 * emitting function joins them with the level and calls the logger at once, on the caller's
 * thread.
 */
#include "Odbc/OdbcEvent.hpp"

namespace lumra::odbc {
namespace {

using support::Json;
using support::JsonArray;
using support::JsonObject;

// These names must stay equal to the tags EventData writes, since a record carries both. The
// visitor has no catch-all, so a new event alternative does not compile until it is named here.
struct EventName {
  std::string_view operator()(const event::Call&) const { return "Call"; }
  std::string_view operator()(const event::Canceling&) const { return "Canceling"; }
  std::string_view operator()(const event::ColDescrs&) const { return "ColDescrs"; }
  std::string_view operator()(const event::ExnDuringCancel&) const { return "ExnDuringCancel"; }
  std::string_view operator()(const event::IgnoredError&) const { return "IgnoredError"; }
  std::string_view operator()(const event::Reporting&) const { return "Reporting"; }
  std::string_view operator()(const event::Return&) const { return "Return"; }
};

struct EventData {
  // The member beside the tag differs by event (fn, cols, err, ignoredErr), so its key is passed
  // in.
  Json tagged(std::string_view tag, std::string_view key, Json value) const {
    return JsonObject{{"tag", Json(tag)}, {std::string(key), std::move(value)}};
  }
  Json operator()(const event::Call& e) const {
    return tagged("Call", "fn", odbcRoutineToJson(e.fn));
  }
  Json operator()(const event::Canceling&) const {
    return tagged("Canceling", "contents", JsonArray{});
  }
  Json operator()(const event::ColDescrs& e) const {
    JsonArray cols;
    cols.reserve(e.cols.size());
    // Each column becomes a two-element array, not an object: a VARCHAR column called name gives
    // ["name","VARCHAR"].
    for (const auto& [name, type] : e.cols)
      cols.push_back(JsonArray{Json(name), odbcTypeToJson(type)});
    return tagged("ColDescrs", "cols", std::move(cols));
  }
  Json operator()(const event::ExnDuringCancel& e) const {
    return tagged("ExnDuringCancel", "err", odbcErrorToJson(e.err));
  }
  Json operator()(const event::IgnoredError& e) const {
    return tagged("IgnoredError", "ignoredErr", odbcErrorToJson(e.ignoredErr));
  }
  Json operator()(const event::Reporting& e) const {
    return tagged("Reporting", "err", odbcErrorToJson(e.err));
  }
  Json operator()(const event::Return& e) const {
    return tagged("Return", "fn", odbcRoutineToJson(e.fn));
  }
};

}  // namespace

std::string_view odbcLogLevelName(OdbcLogLevel level) noexcept {
  switch (level) {
    case OdbcLogLevel::DEBUG:
      return "DEBUG";
    case OdbcLogLevel::WARN:
      return "WARN";
    case OdbcLogLevel::ERROR:
      return "ERROR";
  }
  // Reached only for a value outside the enumerators, which then counts as the most severe level.
  return "ERROR";
}

OdbcLogLevel odbcEventLevel(const OdbcEvent& event) noexcept {
  if (std::holds_alternative<event::IgnoredError>(event)) return OdbcLogLevel::WARN;
  if (std::holds_alternative<event::ExnDuringCancel>(event) ||
      std::holds_alternative<event::Reporting>(event)) {
    return OdbcLogLevel::ERROR;
  }
  // A new event alternative lands here without a compile error, so one that needs a higher level
  // must be tested for above.
  return OdbcLogLevel::DEBUG;
}

std::string odbcEventType(const OdbcEvent& event) {
  return "OdbcEvent_" + std::string(std::visit(EventName{}, event));
}

Json odbcEventToJson(const OdbcEvent& event) { return std::visit(EventData{}, event); }

void emitOdbcEvent(const OdbcLogger& logger, const OdbcEvent& event) {
  // Calling an empty std::function would throw; returning first also saves building the JSON.
  if (!logger) return;
  // Nothing is caught here, so an exception from the logger reaches the code that emitted the
  // event.
  logger(OdbcLogRecord{odbcEventLevel(event), odbcEventType(event), odbcEventToJson(event)});
}

}  // namespace lumra::odbc
