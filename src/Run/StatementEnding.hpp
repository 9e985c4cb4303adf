#pragma once
// How a statement of a run ends when it fails, worded from what its driver reports the database
// did with it (sql::StatementEnd) in the sentences of DatasetTexts.hpp: the error or cancel of one
// that failed, with the connection's health checked and a lost connection replaced. The stages
// above it (SendChecks.hpp, RowStreaming.hpp, ExecuteRun.cpp) end their statements through it.
// The executor's own (ExecuteRun.hpp gives the outcomes' contract); no other component includes
// it.
// Threads: on the executor's thread; failedWith, exceptionWords and afterSendFailureText also on
// the files worker's.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Run/StatementStates.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::run::execution {

// Whether some of a text run as several statements ran to their end, and not all.
bool partlyRan(const sql::StatementEnd& end);

// What the driver reports the database did with the statement; a statement not started (or a
// driver that has not said yet) has not run to its end.
sql::StatementEnd statementEnd(const StmtEnv& env);

// Removes the statement's result; one in a folder found moved is left where it is.
void discardResult(const StmtEnv& env);

// The message of a statement whose folder was found moved, followed by what became of it.
std::string movedFolderMessage(const support::FolderMovedError& moved, std::string_view outcome);

// Whose failure ended a statement: its driver's (what the database said, or the road to it), or
// the back end's own (its result could not be stored, read or held, an exception of its stages).
enum class FailedBy : std::uint8_t { Driver, BackEnd };

// Why a statement's result is not there, from an exception that ended it: a failure to store it
// reads as its folder found moved when the cache's is (the files went with it), as kDiskFullText
// when the disk had no room, else as the cache's words after kResultNotStoredPrefix; running out
// of memory as kOutOfMemoryText; any other exception as its own words.
std::string exceptionWords(const std::exception_ptr& caught, const cache::ResultCache& cache);

// The message of a statement the database had when the back end failed it for why: why, then
// what stands of the statement as its end says (resultNotKeptText).
std::string afterSendFailureText(const std::string& why, const sql::StatementEnd& end);

// The health after a failure: a connection that reports itself bad is closed and replaced by
// what one reconnect yields.
RunConnStatus checkHealth(const StmtEnv& env);

// The health of a connection known lost (its path ended): closed, and replaced by what one
// reconnect yields. Requires: env.connStatus is CsOk.
RunConnStatus replaceLostConnection(const StmtEnv& env);

// The words of a connection that the health after reads lost (after was found so by this
// statement): "Database connection was lost. ", why its path went when it said, and what the
// reconnect did; kCutForCloseText for one cut off for a close or replacement. Requires: after is
// CsNotOk.
std::string lostConnectionText(const RunConnStatus& after, bool cutOff);

// The error of a statement that failed with message once the database had it, and had run it to
// its end when the cancel came before the failure: the database's notices, and how much of a text
// run as several statements ran before it.
DdsError failedWith(std::string message, const sql::StatementEnd& end, bool cancelled);

// The end of a statement that failed with failure (or, empty, one cancelled before its end), the
// run's health having moved from env.connStatus to after, as its end says: cancelled when the
// database did not run it and changed nothing by it, an error otherwise. One the database had run
// to its end, or had when the back end failed it (by), says what stands of it
// (afterSendFailureText).
DoneStatus failedOutcome(const StmtEnv& env, const RunConnStatus& after, std::string failure,
                         FailedBy by = FailedBy::Driver);

// The end of a statement that failed with failure: the health checked, its result removed.
SDone failStatement(std::string failure, const StmtEnv& env, FailedBy by = FailedBy::Driver);

// The end of a statement that failed once it had sent all its rows: an error whose dataset keeps
// them, the health checked as after any failure.
SDone failAfterRows(std::string failure, DdsSuccess rows, const StmtEnv& env);

// An exception inside a stage still ends the statement: it is recorded as an error (or as
// cancelled), the back end's failure (what: exceptionWords), the health is checked as after any
// failure, and nothing here may throw again.
SDone failAfterException(std::string what, const StmtEnv& env);

}  // namespace lumra::run::execution
