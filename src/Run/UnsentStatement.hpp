#pragma once
// The statements of a run that hold nothing for the server. A script of only white space,
// comments and semicolons is one statement with nothing to run, which the databases' own clients
// never send (MariaDB would refuse it, and PostgreSQL would read several statements in it): it
// ends as a statement that ran and returned nothing. A delimiter command that the mysql client
// refuses is a statement of the run too, which the client reports and goes on from: it ends with
// the client's error, unsent, and the statements after it end where they did before it. Another
// command of the mysql client ("source file.sql", "system ...") is a statement of the run as
// well, which ends with an error that says the client carries it out and the back end does not.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>

#include "Run/QueryCells.hpp"
#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::run {

// How the statement the split found is sent.
Sending sendingOf(const sql::StatementSpan& span) noexcept;

// The error of a statement with nothing to send for the server, a refused delimiter command's or
// another client command's (DatasetTexts.hpp); nullopt for Text and NothingToRun.
std::optional<std::string> refusedCommandText(Sending sending);

// The statement with nothing to run, as a driver's started query: no columns, no rows, run to
// its end (the executor gives it kNothingToRunText as its notice).
QueryCells nothingToRun();

}  // namespace lumra::run
