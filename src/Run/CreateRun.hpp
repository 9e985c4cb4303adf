#pragma once
// Run creation: the SQL text of a run request becomes a run of waiting statements, one waiting
// dataset per statement and an empty cancel signal.
//
// The text is lexed with the dialect lexer of the connection's kind. A text that does not lex to
// its end, or whose statements are all vacuous (only whitespace, comments and semicolons), is not
// refused: the run gets one statement holding the whole text, and the lexing is reported as a
// "clientQueryLexError" event at INFO (with password literals masked).
// Threads: may be called from any thread; shares only the Bid source and the log function.
#include <string>

#include "Entity/Model/EntityKeys.hpp"
#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Run/RunState.hpp"

namespace lumra::run {

inline constexpr std::string_view kFailedToLexText = "failed to lex input for run";
inline constexpr std::string_view kOnlyVacuousText = "lexed only vacuous statements for run";

// The new run's state; its id is rsRun.bid. The run and its datasets share one creation time;
// the run's Bid is drawn first, then the statements' in order. The statements' texts are taken
// out of sql (a run of one statement holds its text in sql's own buffer). Memory: the texts, and
// a few words per statement while lexing; no tokens are kept. Throws support::Error when the
// system's random source fails.
RunState createRun(const logging::LogFn& log, entity::DBType kind, entity::UserId userId,
                   entity::QueryId queryId, std::string sql);

}  // namespace lumra::run
