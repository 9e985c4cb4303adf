#pragma once
// The run executor: carries out a created run one statement after another on the calling thread,
// each through waiting, executing, caching and computing to done, and writes every transition
// into the run's cell.
//
// A statement ends as success (rows kept, truncated flag, stored bytes), error (a message) or
// cancelled, and the next statement starts whatever the outcome. Every outcome is read from what
// the driver reports the database did with the statement (sql::QueryStart::end), never guessed,
// and worded here alone, in the sentences of DatasetTexts.hpp: the database's notices, the result
// sets left out, a COMMIT the server answered with ROLLBACK, what became of a statement cut at
// the row cap, an error after the rows, a session given up, a COPY through the client.
// Cancelled means that the database did not run the statement, or stopped it and changed
// nothing by it: one it had run to its end before the cancel came ends as success, its rows cut
// where the cancel stopped their storing, with kRanBeforeCancelText among its notices; a text run
// as several statements that the cancel stopped after some of them had run ends with an error
// saying how many (piecesCancelledText); one whose session went while the database had it ends
// with an error saying that its outcome is not known (kOutcomeUnknownText). A statement whose turn
// comes once the run is cancelled goes to its driver with its cancel, which sends nothing and
// leaves the transaction as the database leaves it after a cancel of the statement (PostgreSQL
// fails it, and the first such statement says so: kCancelBeforeSentFailedTransactionText); one
// that the cancel ended before the run began (while it waited for the connection) is left done.
// Its rows stream from the driver into the result cache and the statistics at the same time (each
// consumer on a thread behind a bounded queue; a result of a single batch is handed to both on
// one thread, the files worker's below or the executor's own); the first 1000 rows stay in the
// run state for the result routes.
// After a failure the connection's health is checked; a lost connection is closed and reconnected
// once (unless the reconnect declines: kNotReplacedText), and no later statement of the run
// reaches the database. The message of a lost connection says why its path went when the
// connection knows (Connection::cPathLost); a path known to have ended before a statement's turn
// (an SSH tunnel) has the connection replaced so before it is sent, and it reads not sent.
// A statement whose split assumed a standard_conforming_strings the session does not have when
// its turn comes ends with an error unsent (SplitGuard.hpp), as does one whose turn comes once a
// folder the back end holds has moved (RunServices::heldFolders), and every statement after one
// whose driver replaced the connection's session (sql::StatementEnd::sessionReplaced), with
// kNotRunAfterSessionMoveText; the first statement the next run sends notes the new session
// (kNewSessionNoticeText).
// A statement with nothing to run ends as one that returned nothing, and a delimiter command the
// mysql client refuses with the client's error, neither sent (UnsentStatement.hpp).
//
// Nothing a statement does can leave it unfinished: a failure reported by the driver, a row that
// does not fit the columns and an exception of the cache or the statistics all end the statement
// with an error outcome. One the database had run to its end, or had when the back end failed at
// its result (a full disk, a folder moved or removed, a file that cannot be written, memory),
// says why its result is not there and what stands of it (StatementEnding's
// afterSendFailureText), so that nobody runs again a write the database kept. A cancel ends it
// within the cancel limit also on a server that has stopped answering: a call into the driver
// that keeps waiting for the giveUp share of the limit after the cancel has its connection cut
// off (CancelWatcher.hpp), the statement ends with the lost-connection message and the outcome
// of the reconnect, which gets the rest of the limit (sql::cancelShares), and the run goes on as
// after any lost connection; with kCutForCloseText instead when the reconnect declined (the
// cancel came from the connection's close or replacement).
// A statement whose result fits in one batch (or that has no columns) and whose end is a plain
// success (run to its end, with no cancel yet) leaves its result's file and its statistics to the
// run's files worker (FilesWorker.hpp), which writes them while the next statement is sent and
// then records it done: until then it reads as computing, its first rows served from the run's
// state. What its dataset says is what it would say with its files written before the next
// statement: a failure to write them ends it with an error, and a cancel that came before they
// were written has it read as run to its end before the cancel. As the last statement begun it is
// one under way for the cancel, whose marking of the run then lands before its end (it reads
// done); once the next statement has begun it ended before that one, as far as its stage goes,
// and reads canceling once the run is marked.
// Threads: executeRun blocks its caller until the run is over, every statement recorded. A run
// has at most five threads of its own, whatever its number of statements: the cancel watcher,
// armed while a query is under way (a statement that has ended leaves it disarmed), the driver's
// cancel request beside it, the two consumers and the files worker. Each starts with the first
// statement that needs it, and all are joined before executeRun returns.
#include <optional>

#include "Run/DatasetTexts.hpp"
#include "Run/RunServices.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::run {

struct ExecuteResult {
  // ConnectionBad once the run found its connection lost (also when it reconnected).
  sql::ConnectionStatus status = sql::ConnectionStatus::ConnectionOk;
  // The connection to keep: the given one, a reconnected one, or none.
  std::optional<sql::Connection> connection;
};

// Executes the statements the cell holds when called (later additions are not seen). Without a
// connection every statement ends with kLostNotSentText. Cancellation is the cell's signal.
// Requires: services.cache is set; the cell outlives the call.
ExecuteResult executeRun(std::optional<sql::Connection> connection,
                         const ReconnectAction& reconnect, const RunServices& services,
                         RunCell& cell);

}  // namespace lumra::run
