#pragma once
// The binding's own log vocabulary: three levels, the events it reports about its driver calls,
// and the record it hands to the logger its caller passes in. The binding never writes a log
// itself and keeps no logger after an operation.
//
// No event carries a call's arguments, so a connection string (and its password) never reaches
// a logger through the binding.
// Threads: the logger is called synchronously on the thread that emits the event; a cancel's
// events come from the cancelling thread and may fall between the statement's own.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcType.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::odbc {

enum class OdbcLogLevel : std::uint8_t { DEBUG, WARN, ERROR };
std::string_view odbcLogLevelName(OdbcLogLevel level) noexcept;  // "DEBUG", "WARN", "ERROR"

namespace event {
struct Call {  // a logged driver call is about to be made
  OdbcRoutine fn;
};
struct Canceling {};  // SQLCancel is about to be called for a cancel request
struct ColDescrs {    // the result columns of a statement, in column order
  std::vector<std::pair<std::string, OdbcType>> cols;
};
struct ExnDuringCancel {  // SQLCancel failed; the statement went on
  OdbcErrorValue err;
};
struct IgnoredError {  // an error the binding dropped after reporting it here
  OdbcErrorValue ignoredErr;
};
struct Reporting {  // a statement failed with an error that is not the user's
  OdbcErrorValue err;
};
struct Return {  // a logged driver call has returned, whatever its return code
  OdbcRoutine fn;
};
}  // namespace event

using OdbcEvent =
    std::variant<event::Call, event::Canceling, event::ColDescrs, event::ExnDuringCancel,
                 event::IgnoredError, event::Reporting, event::Return>;

// DEBUG for Call, Return, Canceling and ColDescrs; WARN for IgnoredError; ERROR otherwise.
OdbcLogLevel odbcEventLevel(const OdbcEvent& event) noexcept;
// "OdbcEvent_" + the variant's name.
std::string odbcEventType(const OdbcEvent& event);
// {"tag":"Call","fn":"SQLDriverConnect"}, {"tag":"Canceling","contents":[]}, ...
support::Json odbcEventToJson(const OdbcEvent& event);

struct OdbcLogRecord {
  OdbcLogLevel level = OdbcLogLevel::DEBUG;
  std::string eventType;
  support::Json eventData;
};

// Receives each record as it is emitted. An exception it throws stops the binding operation
// that emitted the record (after releasing what that operation holds).
using OdbcLogger = std::function<void(const OdbcLogRecord&)>;

// Builds the record of an event and hands it to the logger (when there is one).
void emitOdbcEvent(const OdbcLogger& logger, const OdbcEvent& event);

}  // namespace lumra::odbc
