#pragma once
// The end of a statement whose session was cut off while it ran, on a server that had stopped
// answering. Once that server answers again it runs the statement on: one that only computes
// notices no closed connection until it has something to send. So the statement is cancelled on
// the server from a connection of its own (for MySQL, KILL QUERY of the session's connection id),
// tried again until the server answers it or the tries' time is up.
// The tries of a kill run on a thread of the worker set they are given, whose owner outlives the
// session that was cut (the kill goes on after its connection has been closed) and stops and
// joins them before the log they write to goes away.
// Threads: any thread may start a kill.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::sql {

// How long a cut statement's kill is tried for, at the longest.
inline constexpr std::chrono::minutes kCutStatementKillTime{10};

struct CutStatementKill {
  std::string connectionString;  // whose waits are bounded: each try ends by itself
  std::string killSql;
  std::vector<std::string> secrets;  // hidden in the tries' logged diagnostics
  // The logger of one try's calls, made as it starts; empty: none.
  std::function<odbc::OdbcLogger()> newLogger;
  // Whether a failure of a try says the server did not answer (tried again), rather than that it
  // refused the kill (its statement has ended already: done).
  std::function<bool(const odbc::OdbcErrorValue&)> unanswered;
};

// Starts the tries on a thread of owner's; nothing when no thread can be had. A stop of owner's
// ends them within one try's bounds.
void killCutStatement(support::WorkerSet& owner, CutStatementKill kill);

}  // namespace lumra::sql
