#pragma once
// How a statement of a run ends, worded from what its driver reports the database did with it
// (sql::StatementEnd) in the sentences of DatasetTexts.hpp: the success of one whose rows have
// all come (the computing stage), and the error or cancel of one that failed, with the
// connection's health checked and a lost connection replaced. The executor's own (ExecuteRun.hpp
// gives the outcomes' contract); no other component includes it.
// Threads: on the executor's thread; failedWith and exceptionWords also on the files worker's.
#include <exception>
#include <string>
#include <string_view>

#include "Run/StatementStates.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::run::execution {

// What the driver reports the database did with the statement; a statement not started (or a
// driver that has not said yet) has not run to its end.
sql::StatementEnd statementEnd(const StmtEnv& env);

// Removes the statement's result; one in a folder found moved is left where it is.
void discardResult(const StmtEnv& env);

// The message of a statement whose folder was found moved, followed by what became of it.
std::string movedFolderMessage(const support::FolderMovedError& moved, std::string_view outcome);

// The failure text of an exception that ended a statement; ran: the database had run the
// statement to its end.
std::string exceptionWords(const std::exception_ptr& caught, bool ran);

// The health after a failure: a connection that reports itself bad is closed and replaced by
// what one reconnect yields.
RunConnStatus checkHealth(const StmtEnv& env);

// The error of a statement that failed with message once the database had it, and had run it to
// its end when the cancel came before the failure: the database's notices, and how much of a text
// run as several statements ran before it.
DdsError failedWith(std::string message, const sql::StatementEnd& end, bool cancelled);

// The end of a statement that failed with failure (or, empty, one cancelled before its end), the
// run's health having moved from env.connStatus to after, as its end says: cancelled when the
// database did not run it and changed nothing by it, an error otherwise (one the database had run
// to its end says so: what it did stands).
DoneStatus failedOutcome(const StmtEnv& env, const RunConnStatus& after, std::string failure);

// The end of a statement that failed with failure: the health checked, its result removed.
SDone failStatement(std::string failure, const StmtEnv& env);

// An exception inside a stage still ends the statement: it is recorded as an error (or as
// cancelled), the health is checked as after any failure, and nothing here may throw again.
SDone failAfterException(std::string what, const StmtEnv& env);

// The computing stage: the rows streamed to the cache and the statistics (RowStreaming.hpp),
// then the statement's end from its driver's word on it. A plain success whose result is one
// batch at most leaves its files to the files worker (SDone::later). Throws what the cache and
// the statistics throw.
NextComputingToDone runComputing(SComputing state, StmtEnv& env);

}  // namespace lumra::run::execution
