#pragma once
// Run creation: the SQL text of a run request becomes a run of waiting statements, one waiting
// dataset per statement and an empty cancel signal.
//
// The text is split as the database's own client splits it, into the statements the lexSql route
// shows too (Sql/Lex/ScriptStatements.hpp), from what the session says before the first statement
// (PostgreSQL's standard_conforming_strings): vacuous statements (only whitespace, comments and
// semicolons) are dropped. A text that does not lex to its end is not refused: its statements
// before the point where the split stopped are statements of the run, and the rest from there is
// one last statement, sent as it is, so that the server reports what it makes of it. A text whose
// statements are all vacuous is one statement holding the whole text, which sends nothing
// (rsSending); one of nothing but delimiter commands has no statement, as the mysql client prints
// nothing for it. Either way the lexing is reported as a "clientQueryLexError" event at INFO (with
// password literals masked). Nor does a delimiter command the mysql client refuses send anything,
// nor another command of the client.
// Threads: may be called from any thread; shares only the Bid source and the log function.
#include <string>

#include "Entity/Model/EntityKeys.hpp"
#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::run {

inline constexpr std::string_view kFailedToLexText = "failed to lex input for run";
inline constexpr std::string_view kOnlyVacuousText = "lexed only vacuous statements for run";

// The new run's state; its id is rsRun.bid. The run and its datasets share one creation time;
// the run's Bid is drawn first, then the statements' in order. The statements' texts are taken
// out of sql (a run of one statement holds its text in sql's own buffer). A statement whose
// split depends on standard_conforming_strings has the value it assumed in
// rsLexedWithStandardStrings (so has the rest where the split stopped, when where it begins or
// stops may depend on it). Memory: the texts, and a few words per statement while lexing; no
// tokens are kept. Throws support::Error when the system's random source fails.
RunState createRun(const logging::LogFn& log, entity::DBType kind, entity::UserId userId,
                   entity::QueryId queryId, std::string sql, const sql::SplitStart& start = {});

// What the connection's session says before a script's first statement: its
// standard_conforming_strings, or the defaults for a driver that reports none. May run on any
// thread (see RawConnection::rcStandardStrings).
sql::SplitStart splitStartOf(const sql::RawConnection& connection);

}  // namespace lumra::run
