#pragma once
// The run executor: carries out a created run one statement after another on the calling thread,
// each through waiting, executing, caching and computing to done, and writes every transition
// into the run's cell.
//
// A statement ends as success (rows kept, truncated flag, stored bytes), error (a message) or
// cancelled, and the next statement starts whatever the outcome. Cancelled means that the
// database did not run the statement to its end: one it had run to its end before the cancel
// came (its driver tells) ends as success, its rows cut where the cancel stopped their storing,
// with kRanBeforeCancelText among its notices. Its rows stream from the driver into the result
// cache and the statistics at the same time (each consumer on a thread behind a bounded queue; a
// result of a single batch is handed to both on the executor's own thread); the first 1000 rows
// stay in the run state for the result routes. After a failure the connection's health is
// checked; a lost connection is closed and reconnected once (unless the reconnect declines:
// kNotReplacedText), and no later statement of the run reaches the database. The message of a
// lost connection says why its path went when the connection knows (Connection::cPathLost).
// A statement whose split assumed a standard_conforming_strings the session does not have when
// its turn comes ends with an error unsent (SplitGuard.hpp), as does one whose turn comes once a
// folder the back end holds has moved (RunServices::heldFolders), and every statement after one
// that moved the connection's session (sql::RawConnection::rcSessionMoves), with
// kNotRunAfterSessionMoveText; the first statement the next run sends notes the new session
// (kNewSessionNoticeText).
// A statement with nothing to run ends as one that returned nothing, and a delimiter command the
// mysql client refuses with the client's error, neither sent (UnsentStatement.hpp).
// What the driver reports the database did with a statement (sql::QueryStart::end) is worded
// here alone (EndNotices.hpp): the database's notices, a COMMIT the server answered with
// ROLLBACK, what became of a statement cut at the row cap, and a transaction that a cancel left
// failed.
//
// Nothing a statement does can leave it unfinished: a failure reported by the driver, a row that
// does not fit the columns and an exception of the cache or the statistics all end the statement
// with an error outcome. A cancel ends it within the cancel limit also on a server that has
// stopped answering: a call into the driver that keeps waiting for the giveUp share of the limit
// after the cancel has its connection cut off (CancelWatcher.hpp), the statement ends cancelled
// with the lost-connection message and the outcome of the reconnect, which gets the rest of the
// limit (sql::cancelShares), and the run goes on as after any lost connection; with
// kCutForCloseText instead when the reconnect declined (the cancel came from the connection's
// close or replacement).
// A statement whose result fits in one batch (or that has no columns) and ends as a plain success
// leaves its result's file and its statistics to the run's files worker (FilesWorker.hpp), which
// writes them while the next statement is sent and then records it done: until then it reads
// as computing, its first rows served from the run's state, and a failure to write them ends it
// with an error, as when they were written before the next statement. A cancel marks the run
// canceling once the statements whose rows had ended are recorded (within a bound).
// Threads: executeRun blocks its caller until the run is over, every statement recorded. A run
// has at most five threads of its own, whatever its number of statements: the cancel watcher,
// armed while a query is under way (a statement that has ended leaves it disarmed), the driver's
// cancel request beside it, the two consumers and the files worker. Each starts with the first
// statement that needs it, and all are joined before executeRun returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Run/RunState.hpp"
#include "Run/StatsSink.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::run {

inline constexpr std::size_t kFirstRowsLimit = 1000;
// The failure of a statement whose result ran out of memory without a driver naming the value.
inline constexpr std::string_view kOutOfMemoryText =
    "Out of memory: a value of the result is too large to hold";
inline constexpr std::int64_t kMaxResultRows = 1'000'000;

inline constexpr std::string_view kConnectionLostText = "Database connection was lost.";
inline constexpr std::string_view kConnectionLostPrefix = "Database connection was lost. ";
inline constexpr std::string_view kNotReconnectedText = "Lumra could not reconnect.";
inline constexpr std::string_view kReconnectedText =
    "Lumra automatically reconnected (new session).";
// After kConnectionLostPrefix (and why the path went, when the connection knows), for a lost
// connection that nobody tried to replace: it was being closed or replaced meanwhile.
inline constexpr std::string_view kNotReplacedText =
    "No new session was opened: the connection was being closed or replaced.";
// A statement stopped by the close or replacement of its connection, whose database had not
// given it up when its session had to be cut off.
inline constexpr std::string_view kCutForCloseText =
    "The connection was closed or replaced while this query ran, and the database had not given "
    "the query up in time, so its session was cut off.";
// The error of a statement after one that moved the connection's session to a new one (the
// MySQL driver does after rows its ODBC driver cannot read): it is not sent to a session the user
// did not set up.
inline constexpr std::string_view kNotRunAfterSessionMoveText =
    "Not run: a statement before it in this run ended its session, which was replaced by a new "
    "one without the old one's current database, temporary tables, variables, settings and open "
    "transaction. Run it again to run it on the new session.";
// The notice of the first statement a run sends on a session that moved before it.
inline constexpr std::string_view kNewSessionNoticeText =
    "This statement ran on a new session, opened in place of the one the run before it ended: "
    "the current database, temporary tables, variables, settings and open transaction of that "
    "one are gone.";
// The notice of a statement the database had run to its end by the time the user's cancel came:
// what it did stands, so its dataset tells so instead of reading cancelled.
inline constexpr std::string_view kRanBeforeCancelText =
    "The statement ran to its end on the database before the cancel could stop it.";
// The notice beside it when the cancel stopped the storing of the statement's rows (or came
// as they ended, which may have been its doing).
std::string rowsCutByCancelText(std::int64_t storedRows);
// After the text of a folder found moved (support::FolderMovedError) and ". ": found before the
// statement was sent, and only once the database had run it to its end (what it did stands).
inline constexpr std::string_view kNotSentText = "This statement was not sent to the database.";
inline constexpr std::string_view kRanResultNotKeptText =
    "This statement ran on the database; only its result could not be kept.";

// What a reconnect gave: the replacement, or none (attempted false when none was tried, as for a
// connection being closed or replaced).
struct Reconnected {
  std::optional<sql::Connection> connection;
  bool attempted = true;
};
// Opens a replacement for a lost connection. The attempt takes no longer than limit when one is
// given, else as long as a connect may.
using ReconnectAction = std::function<Reconnected(std::optional<std::chrono::milliseconds> limit)>;

// What the executor works with besides the connection.
struct RunServices {
  const cache::ResultCache* cache = nullptr;  // never null
  StatsFunction stats = noStatistics();
  std::int64_t maxResultRows = kMaxResultRows;  // rows stored per statement at most
  std::size_t queueBatches = 8;                 // batches each consumer may lag behind
  // How long a cancelled statement may take on a server that does not answer, its cut and
  // reconnect together (see above).
  std::chrono::milliseconds cancelLimit = sql::kCancelTimeLimit;
  // The folders the back end holds besides the cache's. Each statement is sent only once these
  // and the cache's are found where they were (kNotSentText): the outcome of one sent after a
  // folder moved could not be kept.
  std::vector<support::HeldFolder> heldFolders = {};
};

struct ExecuteResult {
  // ConnectionBad once the run found its connection lost (also when it reconnected).
  sql::ConnectionStatus status = sql::ConnectionStatus::ConnectionOk;
  // The connection to keep: the given one, a reconnected one, or none.
  std::optional<sql::Connection> connection;
};

// Executes the statements the cell holds when called (later additions are not seen). Without a
// connection every statement ends with kConnectionLostText. Cancellation is the cell's signal.
// Requires: services.cache is set; the cell outlives the call.
ExecuteResult executeRun(std::optional<sql::Connection> connection,
                         const ReconnectAction& reconnect, const RunServices& services,
                         RunCell& cell);

// Marks every statement of the run canceling (a statement already canceling keeps its time).
void markRunCanceling(RunCell& cell);

}  // namespace lumra::run
