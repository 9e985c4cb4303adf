#pragma once
// ClientQueryLexErrorEvent: the log event of a SQL text that did not lex as its caller needed
// (it stopped before the end, held only vacuous statements, or held several statements where one
// was expected). Run creation and the PostgreSQL driver report it through the client log as
// "clientQueryLexError" at INFO.
// The event carries the SQL text as the user typed it, with password literals masked, and cut
// to an excerpt (logging::kExcerptBytes) beside its whole length, whatever the size of the text;
// it never holds connection settings or credentials.
// Threads: plain values and pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Logging/LogLevel.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {

struct ClientQueryLexErrorEvent {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientQueryLexErrorEventType;

  std::string message;  // chosen by the emitter ("failed to lex input for run")
  entity::DBType dBType = entity::DBType::DBPostgres;  // whose dialect lexed the text
  std::string input;                                   // the excerpt of the lexed SQL text
  // The texts of the first statements, in order, cut where together they pass the excerpt size
  // (the statements after that are left out).
  std::vector<std::string> statements;
  std::optional<std::string> fragment;  // how the unlexed part looked (an excerpt), if any
  // Only for what was cut: the whole text's length in bytes when input is an excerpt; how many
  // statements the text holds when statements lacks some or its last is cut; the length in bytes
  // of the text the fragment covers (its tokens and the unread rest) when fragment is cut.
  std::optional<std::int64_t> inputLength;
  std::optional<std::int64_t> statementCount;
  std::optional<std::int64_t> fragmentLength;

  friend bool operator==(const ClientQueryLexErrorEvent&,
                         const ClientQueryLexErrorEvent&) = default;

  logging::Level level() const noexcept { return logging::Level::INFO; }
  // clientQueryLexErrorEventToJSON of the event.
  support::Json data() const;
};

// {"message", "dBType", "input", "statements", "fragment"} in that order, so its compact text
// lists the keys in that order too; "fragment" is null when there is no fragment, "statements" []
// when empty. Each length present follows its text: "inputLength" after "input",
// "statementCount" after "statements", "fragmentLength" after "fragment".
support::Json clientQueryLexErrorEventToJSON(const ClientQueryLexErrorEvent& event);

// The event describing how input split into spans: the masked excerpts of input and of its
// first statements and, when the split stopped early, the display text (showFragment) of the
// fragment's masked excerpt (lexed again with the lexer that stopped), itself cut to the excerpt
// size; and the length of each that is cut. Costs a few excerpts, whatever the size of input.
// Requires: spans are splitScript(..., input, ...).
ClientQueryLexErrorEvent lexErrorEventFor(std::string message, entity::DBType dBType,
                                          std::string_view input, const StatementSpans& spans);

}  // namespace lumra::sql
