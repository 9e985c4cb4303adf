#pragma once
// The end of a statement whose session was cut off while it ran, on a server that had stopped
// answering. Once that server answers again it runs the statement on: one that only computes
// notices no closed connection until it has something to send. So the statement is cancelled on
// the server from a connection of its own (for MySQL, KILL QUERY of the session's connection id),
// tried again until the server answers it or the tries' time is up.
// The tries are owned here, each on a thread of a worker set, and joined by joinCutStatementKills
// (Sql/Connect's joinConnectAttempts calls it before the log they write to goes away).
// Threads: any thread may start a kill or join them.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"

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

// Starts the tries on a thread of their own; nothing when no thread can be had.
void killCutStatement(CutStatementKill kill);

// Asks every try under way to stop and waits for them (each within its connection's bounds).
void joinCutStatementKills();

}  // namespace lumra::sql
