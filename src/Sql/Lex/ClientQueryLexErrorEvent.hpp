#pragma once
// ClientQueryLexErrorEvent: the log event of a SQL text that did not lex as its caller needed
// (it stopped before the end, or held only vacuous statements). Run creation and the PostgreSQL
// driver report it through the client log as "clientQueryLexError" at INFO.
// The event carries the SQL text itself, as the user typed it; it never holds connection
// settings or credentials.
// Threads: plain values and pure functions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Logging/LogLevel.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {

struct ClientQueryLexErrorEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientQueryLexErrorEventType;

  std::string message;  // chosen by the emitter ("failed to lex input for run")
  entity::DBType dBType = entity::DBType::DBPostgres;  // whose dialect lexed the text
  std::string input;                                   // the lexed SQL text
  std::vector<std::string> statements;                 // each statement's text, in order
  std::optional<std::string> fragment;                 // how the unlexed part looked, if any

  friend bool operator==(const ClientQueryLexErrorEvent&,
                         const ClientQueryLexErrorEvent&) = default;

  logging::Level level() const noexcept { return logging::Level::INFO; }
  // clientQueryLexErrorEventToJSON of the five fields.
  support::Json data() const;
};

// {"message", "dBType", "input", "statements", "fragment"} in that order, so its compact text
// lists the keys in that order too; "fragment" is null when absent, "statements" [] when empty.
support::Json clientQueryLexErrorEventToJSON(std::string_view message, entity::DBType dBType,
                                             std::string_view input,
                                             std::span<const std::string> statements,
                                             const std::optional<std::string>& fragment);

// The event describing how input lexed: the text of each statement of result and, when lexing
// stopped early, the display text of the fragment (showFragment).
// Requires: result was lexed from input.
ClientQueryLexErrorEvent lexErrorEventFor(std::string message, entity::DBType dBType,
                                          std::string_view input, const LexResult& result);

}  // namespace lumra::sql
