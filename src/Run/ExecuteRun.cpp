#include "Run/ExecuteRun.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Run/BatchWorker.hpp"
#include "Run/CancelWatcher.hpp"
#include "Run/FilesWorker.hpp"
#include "Run/Progress.hpp"
#include "Run/QueryCells.hpp"
#include "Run/SplitGuard.hpp"
#include "Run/UnsentStatement.hpp"
#include "Support/TaskThread.hpp"

namespace lumra::run {

namespace {

// Connection health carried from statement to statement.
struct CsOk {
  sql::Connection connection;
};
struct CsNotOk {
  std::optional<sql::Connection> connection;  // what a reconnect produced, if anything
  bool reconnectAttempted = true;
  std::optional<std::string> pathLost;  // why the connection's path went, when it said
};
using RunConnStatus = std::variant<CsOk, CsNotOk>;

struct DdsSuccess {
  std::int64_t rowCount = 0;
  bool isTruncated = false;
  std::int64_t byteCount = 0;
  std::vector<std::string> notices;  // the driver's, after those the dataset holds
};
struct DdsError {
  std::string message;
  std::vector<std::string> notices = {};  // after those the dataset holds
  // The rows the statement had sent in full before it failed, which its dataset keeps.
  std::optional<DdsSuccess> keptRows = std::nullopt;
};
struct DdsCanceled {
  // The lost-connection message, when the statement's own failure found its connection lost.
  std::optional<std::string> message;
  std::vector<std::string> notices = {};  // after those the dataset holds
};
using DoneStatus = std::variant<DdsError, DdsCanceled, DdsSuccess>;

// The execution states of one statement; each transition below names the pair of states it
// joins, so no other move can be written.
struct SWaiting {};
struct SExecuting {
  CellResultAction result;
};
struct SCaching {
  entity::Schema columns;
  std::unique_ptr<CellStream> rows;
};
struct SComputing {
  entity::Schema columns;
  FirstRows firstRows;               // the first rows, shared with the run's state
  std::unique_ptr<CellStream> rows;  // the rows after them
};
// What a statement whose rows have all come leaves to the run's files worker: its rows (one
// batch at most) still to be stored and counted, and their statistics still to be written. Its
// outcome is recorded once they are.
struct LaterFiles {
  SharedBatch rows;                           // null: none came
  std::optional<cache::ResultWriter> writer;  // absent for a statement without columns
  std::unique_ptr<StatsSink> stats;
  // What the driver said of the statement, which a failure of its files is worded from.
  sql::StatementEnd end = {};
  // The statement's notices should the run be cancelled before its files are written: it then
  // reads as one that ran to its end before the cancel, as it would have in the computing stage.
  std::vector<std::string> noticesIfCancelled = {};
};

struct SDone {
  RunConnStatus connStatus;
  DoneStatus status;
  // Set for a success whose files are still to be written: recorded by the files worker.
  std::shared_ptr<LaterFiles> later = nullptr;
};

struct NextWaitingToExecuting {
  SExecuting to;
};
struct NextWaitingToDone {
  SDone to;
};
struct NextExecutingToCaching {
  SCaching to;
};
struct NextExecutingToDone {
  SDone to;
};
struct NextCachingToComputing {
  SComputing to;
};
struct NextCachingToDone {
  SDone to;
};
struct NextComputingToDone {
  SDone to;
};

// The threads of a run, carried on from statement to statement: the cancel watcher, the
// consumers of the computing stage and the files worker. Each starts with the first statement that
// needs it and is joined when the run ends.
// The run is marked canceling when the cancel first meets one of its statements under way, and
// only then: a query (the statements that go to their driver after it, which sends none of them,
// arm the watcher too), or the last statement begun while its end waits for its files. A
// statement done by then shows canceling, and one whose end comes after the marking shows done,
// so the marking lands before the end of every statement it meets. A statement whose end the files
// worker records once the executor has gone on to the next one ended, as far as its stage goes,
// before that one began, as in a run that wrote its files first: it shows canceling once the run
// is marked, whether the marking comes before its end or after.
struct RunThreads {
  RunThreads(std::shared_ptr<const CancelSignal> cancel, RunCell& cell,
             std::chrono::milliseconds cancelLimit, std::size_t filesQueue)
      : cell(cell),
        files(filesQueue),
        watcher(
            std::move(cancel),
            // On the watcher's thread, when the cancel meets a query.
            [this] { markCanceling(); }, sql::cancelShares(cancelLimit).giveUp) {}

  void markCanceling() {
    const std::lock_guard lock(marking);
    markLocked();
  }

  // The executor begins a statement: one whose end still waits for its files is no longer under
  // way.
  void begin() {
    const std::lock_guard lock(marking);
    filesUnderWay.reset();
  }

  // The statement at index leaves its end to the files worker, as the last begun.
  void handFiles(std::size_t index) {
    const std::lock_guard lock(marking);
    filesUnderWay = index;
  }

  // Records the end of the statement at index (under key) once its files are written, as stepFor
  // gives it, told whether the run was cancelled by then: as the executor's check after a
  // statement's files tells it. On the files worker's thread.
  void recordFilesEnd(std::size_t index, const std::string& key, const CancelSignal& cancel,
                      const std::function<ProgressStep(bool cancelled)>& stepFor) {
    const std::lock_guard lock(marking);
    const bool cancelled = cancel.isSignalled();
    const bool underWay = filesUnderWay == index;
    if (underWay) filesUnderWay.reset();
    if (underWay && cancelled) markLocked();
    ProgressStep step = stepFor(cancelled);
    if (marked && !underWay) {
      step.statement = [](entity::UtcTime time, const entity::Statement& statement) {
        return markStatementCanceling(time, markStatementDone(time, statement));
      };
    }
    cell.edit([&](RunState& state) { applyProgress(state, key, step); });
  }

  // Waits until the run's last files are written: a cancel that comes meanwhile meets the last
  // statement when its end waits for them.
  void drainFiles(const CancelSignal& cancel) {
    while (!files.drainFor(kFilesPoll)) {
      if (!cancel.isSignalled()) continue;
      const std::lock_guard lock(marking);
      if (filesUnderWay) markLocked();
    }
  }

  static constexpr std::chrono::milliseconds kFilesPoll{10};

  RunCell& cell;
  std::mutex marking;
  // Guarded by marking:
  bool marked = false;
  // The last statement begun, while its end waits for its files.
  std::optional<std::size_t> filesUnderWay;
  // After what its jobs use; its destructor runs the jobs still waiting, which record their
  // statements.
  FilesWorker files;
  CancelWatcher watcher;
  support::TaskThread store;
  support::TaskThread stats;

 private:
  // Requires: marking is held.
  void markLocked() {
    if (marked) return;
    markRunCanceling(cell);
    marked = true;
  }
};

// What the run keeps from statement to statement of what their ends told.
struct RunMemory {
  // A run before replaced the session, and no statement has told of it yet.
  bool newSessionUntold = false;
  // A statement of this run replaced the session: no later one is sent.
  bool sessionReplaced = false;
  // A statement has said how the cancel failed the user's transaction.
  bool cancelFailureTold = false;
};

// What one statement runs with.
struct StmtEnv {
  std::size_t index = 0;
  entity::Statement statement;
  std::optional<bool> lexedWithStandardStrings;  // what its split assumed, if anything
  Sending sending = Sending::Text;
  std::shared_ptr<CancelSignal> cancel;
  RunConnStatus connStatus;
  const ReconnectAction& reconnect;
  const RunServices& services;
  RunCell& cell;
  support::ResourceScope& scope;
  RunThreads& threads;
  DriverCalls& calls;         // the statement's calls into the driver, watched after a cancel
  std::atomic<bool>& cutOff;  // set once the watcher has cut the connection off
  RunMemory& memory;
  std::function<sql::StatementEnd()> end = {};  // the driver's word on it, once it is started
  std::function<void()> cancelQuery = {};       // the driver's cancel of the query, once started
  // The batches its rows are converted into, handed back by the consumers; null until the query
  // starts.
  std::shared_ptr<CellBatchPool> batches = {};
};

// What the driver reports the database did with the statement; a statement not started (or a
// driver that has not said yet) has not run to its end.
sql::StatementEnd statementEnd(const StmtEnv& env) {
  return env.end ? env.end() : sql::StatementEnd{};
}

// The notices of a cancelled statement: what the database said, and, on the first statement of
// the run to find it so, the transaction the cancel failed.
std::vector<std::string> cancelledNotices(const StmtEnv& env, const sql::StatementEnd& end) {
  std::vector<std::string> notices = databaseNotices(end);
  if (end.transaction == sql::TransactionState::Failed && !env.memory.cancelFailureTold) {
    env.memory.cancelFailureTold = true;
    notices.emplace_back(end.unsent == sql::Unsent::Canceled
                             ? kCancelBeforeSentFailedTransactionText
                             : kCancelFailedTransactionText);
  }
  return notices;
}

// Whether some of a text run as several statements ran to their end, and not all.
bool partlyRan(const sql::StatementEnd& end) {
  return end.pieces > 1 && end.piecesRanToEnd > 0 && end.piecesRanToEnd < end.pieces;
}

// Whether the statement ran to its end with nothing for its words but its notices, so that a
// failure of its files reads as failedWith alone words it (the connection left as it was).
bool endsPlainly(const sql::StatementEnd& end) {
  return end.ranToEnd && end.unsent == sql::Unsent::No && !end.outcomeUnknown &&
         !end.sessionReplaced && end.copy == sql::ClientCopy::None && !end.failedAfterRows;
}

// first, then second after a space; second alone when first is empty.
std::string joined(const std::string& first, std::string_view second) {
  return first.empty() ? std::string(second) : first + " " + std::string(second);
}

const std::string& keyOf(const StmtEnv& env) { return datasetKey(env.statement); }

void discardResult(const StmtEnv& env) {
  try {
    env.services.cache->removeResult(env.statement.datasetId);
  } catch (const support::FolderMovedError&) {
    // Nothing at the folder's path is this back end's to remove now, and the statement's own
    // outcome is what its dataset says.
  }
}

// The message of a statement whose folder was found moved, followed by what became of it.
std::string movedFolderMessage(const support::FolderMovedError& moved, std::string_view outcome) {
  return std::string(moved.what()) + ". " + std::string(outcome);
}

// The message of a statement refused for the first folder the back end holds that is no longer
// at its path, if any.
std::optional<std::string> notSentForMovedFolder(const RunServices& services) {
  try {
    services.cache->requireHeld();
    for (const support::HeldFolder& folder : services.heldFolders) folder.requireAtPath();
  } catch (const support::FolderMovedError& e) {
    return movedFolderMessage(e, kNotSentText);
  }
  return std::nullopt;
}

// The failure text of an exception that ended a statement; ran: the database had run the
// statement to its end.
std::string exceptionWords(const std::exception_ptr& caught, bool ran) {
  try {
    std::rethrow_exception(caught);
  } catch (const support::FolderMovedError& e) {
    // Found moved only once the statement had been sent (it was there before): what the
    // database did stands, and only its result is lost.
    return ran ? movedFolderMessage(e, kRanResultNotKeptText) : e.what();
  } catch (const std::bad_alloc&) {
    // Where a driver knows the value, it fails the statement naming its column and size; this is
    // the word for the rest.
    return std::string(kOutOfMemoryText);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unexpected error while running the statement.";
  }
}

// --- Recording transitions ---

// Each step changes only the statement's own entries, in place, so recording costs the same in
// a run of ten statements as in one of ten thousand.
ProgressStep doneStep(std::size_t index, entity::UtcTime time, const DoneStatus& status) {
  ProgressStep step{index, time, markStatementDone};
  std::visit(
      [&](const auto& outcome) {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, DdsSuccess>) {
          step.dataset = [outcome](entity::Dataset d) {
            d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
            return markDatasetSuccess(outcome.rowCount, outcome.byteCount, outcome.isTruncated,
                                      std::move(d));
          };
        } else {
          bool keepsRows = false;
          if constexpr (std::is_same_v<O, DdsError>) {
            keepsRows = outcome.keptRows.has_value();
            step.dataset = [outcome](entity::Dataset d) {
              if (const std::optional<DdsSuccess>& kept = outcome.keptRows) {
                d.notices.insert(d.notices.end(), kept->notices.begin(), kept->notices.end());
                d = markDatasetSuccess(kept->rowCount, kept->byteCount, kept->isTruncated,
                                       std::move(d));
              }
              d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
              return markDatasetError(outcome.message, std::move(d));
            };
          } else {
            step.dataset = [outcome](entity::Dataset d) {
              d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
              entity::Dataset cancelled = cancelDataset(std::move(d));
              cancelled.message = outcome.message;
              return cancelled;
            };
          }
          // Rows kept beside an error stay readable, as a success's do.
          if (!keepsRows) step.computing = FirstRows{};
        }
      },
      status);
  return step;
}

void record(const StmtEnv& env, const ProgressStep& step) {
  env.cell.edit([&](RunState& state) { applyProgress(state, keyOf(env), step); });
}

void recordOutcome(const StmtEnv& env, const DoneStatus& status) {
  record(env, doneStep(env.index, support::utcNow(), status));
}

void recordLater(const StmtEnv& env, const SDone& done);

template <class Next>
void record(const StmtEnv& env, const Next& next) {
  const entity::UtcTime time = support::utcNow();
  if constexpr (std::is_same_v<Next, NextWaitingToExecuting>) {
    record(env, ProgressStep{env.index, time, markStatementExecuting});
  } else if constexpr (std::is_same_v<Next, NextExecutingToCaching>) {
    ProgressStep step{env.index, time, markStatementCaching};
    step.dataset = [&columns = next.to.columns](entity::Dataset d) {
      return markDatasetStreaming(columns, std::move(d));
    };
    record(env, step);
  } else if constexpr (std::is_same_v<Next, NextCachingToComputing>) {
    ProgressStep step{env.index, time, markStatementComputing};
    step.computing = next.to.firstRows;
    record(env, step);
  } else {
    // The cancel's marking of the run, on the watcher's thread, lands before the statement's end:
    // marked after it, the statement would read canceling for good.
    env.threads.watcher.disarm();
    if constexpr (std::is_same_v<Next, NextComputingToDone>) {
      // Recorded by the files worker, which sees to the same for the cancels that come later.
      if (next.to.later) return recordLater(env, next.to);
    }
    record(env, doneStep(env.index, time, next.to.status));
  }
}

// --- Failures ---

std::string failureMessage(const RunConnStatus& health, std::string failure, bool cutOff) {
  if (std::holds_alternative<CsOk>(health)) return failure;
  const CsNotOk& lost = std::get<CsNotOk>(health);
  if (!lost.reconnectAttempted && cutOff) return std::string(kCutForCloseText);
  std::string message(kConnectionLostPrefix);
  if (lost.pathLost) message += *lost.pathLost + " ";
  if (!lost.reconnectAttempted) return message + std::string(kNotReplacedText);
  return message + std::string(lost.connection ? kReconnectedText : kNotReconnectedText);
}

// The health after a failure: a connection that reports itself bad is closed and replaced by
// what one reconnect yields.
RunConnStatus checkHealth(const StmtEnv& env) {
  const auto* ok = std::get_if<CsOk>(&env.connStatus);
  if (ok == nullptr) return env.connStatus;
  {
    const DriverCalls::Guard call = env.calls.begin();
    if (ok->connection.cRaw.rcStatus() == sql::ConnectionStatus::ConnectionOk) {
      return env.connStatus;
    }
  }
  // Asked before the close, which ends the path (a tunnel) whose reason it reads.
  std::optional<std::string> pathLost =
      ok->connection.cPathLost ? ok->connection.cPathLost() : std::nullopt;
  ok->connection.cClose();
  // A connection cut off after a cancel went to a server that had not answered for the giveUp
  // share of the cancel limit: a new session there gets the rest, so that the cancelled
  // statement ends within the limit.
  std::optional<std::chrono::milliseconds> limit;
  if (env.cutOff) limit = sql::cancelShares(env.services.cancelLimit).reconnect;
  Reconnected reconnected = env.reconnect ? env.reconnect(limit) : Reconnected{};
  return CsNotOk{std::move(reconnected.connection), reconnected.attempted, std::move(pathLost)};
}

// The error of a statement that failed with message once the database had it, and had run it to
// its end when the cancel came before the failure: the database's notices, and how much of a text
// run as several statements ran before it.
DdsError failedWith(std::string message, const sql::StatementEnd& end, bool cancelled) {
  if (cancelled) message += " " + std::string(kRanBeforeCancelText);
  std::vector<std::string> notices = databaseNotices(end);
  if (partlyRan(end)) notices.push_back(piecesRanBeforeFailureText(end.piecesRanToEnd, end.pieces));
  return DdsError{std::move(message), std::move(notices)};
}

// The end of a statement that failed with failure (or, empty, one cancelled before its end), the
// run's health having moved from env.connStatus to after, as its end says: cancelled when the
// database did not run it and changed nothing by it, an error otherwise (one the database had run
// to its end says so: what it did stands).
DoneStatus failedOutcome(const StmtEnv& env, const RunConnStatus& after, std::string failure) {
  const sql::StatementEnd end = statementEnd(env);
  const bool cancelled = env.cancel->isSignalled();
  if (end.unsent == sql::Unsent::Canceled) {
    return DdsCanceled{std::nullopt, cancelledNotices(env, end)};
  }
  if (end.unsent == sql::Unsent::RowsUnreadable) return DdsError{rowsNotReadMessage(failure)};
  const bool cut = env.cutOff;
  // The words of the connection's loss, when this statement found it.
  const bool lost =
      std::holds_alternative<CsOk>(env.connStatus) && !std::holds_alternative<CsOk>(after);
  const std::string lostWords = lost ? failureMessage(after, {}, cut) : std::string();
  if (end.outcomeUnknown) {
    return DdsError{joined(lostWords, kOutcomeUnknownText), databaseNotices(end)};
  }
  if (end.sessionReplaced) return DdsError{std::string(kRowsDroppedMessage), databaseNotices(end)};
  if (cancelled && !end.ranToEnd) {
    if (partlyRan(end)) {
      return DdsError{joined(lostWords, piecesCancelledText(end.piecesRanToEnd, end.pieces)),
                      databaseNotices(end)};
    }
    return DdsCanceled{lost ? std::optional(lostWords) : std::nullopt, cancelledNotices(env, end)};
  }
  if (end.copy == sql::ClientCopy::FromClient) {
    failure = std::string(kCopyFromClientText);
  } else if (end.copy == sql::ClientCopy::ToClient && end.ranToEnd) {
    failure = std::string(kCopyToClientText);
  }
  return failedWith(failureMessage(after, std::move(failure), cut), end, cancelled);
}

SDone failStatement(std::string failure, const StmtEnv& env) {
  RunConnStatus health = checkHealth(env);
  discardResult(env);
  DoneStatus status = failedOutcome(env, health, std::move(failure));
  return SDone{std::move(health), std::move(status)};
}

// The end of a statement that failed once it had sent all its rows: an error whose dataset keeps
// them, the health checked as after any failure.
SDone failAfterRows(std::string failure, DdsSuccess rows, const StmtEnv& env) {
  RunConnStatus health = checkHealth(env);
  std::string message = failureMessage(health, std::move(failure), env.cutOff);
  const sql::StatementEnd end = statementEnd(env);
  std::vector<std::string> notices;
  if (partlyRan(end)) notices.push_back(piecesRanBeforeFailureText(end.piecesRanToEnd, end.pieces));
  return SDone{std::move(health),
               DdsError{std::move(message), std::move(notices), std::move(rows)}};
}

// An exception inside a stage still ends the statement: it is recorded as an error (or as
// cancelled), the health is checked as after any failure, and nothing here may throw again.
SDone failAfterException(std::string what, const StmtEnv& env) {
  RunConnStatus health = env.connStatus;
  try {
    health = checkHealth(env);
  } catch (...) {
    // A connection whose status check or close throws is not trusted any further.
    health = CsNotOk{};
  }
  try {
    discardResult(env);
  } catch (...) {
    // The statement already ends with an error; a leftover directory is pruned later.
  }
  DoneStatus status = failedOutcome(env, health, std::move(what));
  return SDone{std::move(health), std::move(status)};
}

// --- Stage actions ---

using WaitingNext = std::variant<NextWaitingToExecuting, NextWaitingToDone>;
using ExecutingNext = std::variant<NextExecutingToCaching, NextExecutingToDone>;
using CachingNext = std::variant<NextCachingToComputing, NextCachingToDone>;

// The rows a statement's driver is asked for: one beyond those kept, so that the truncated flag
// can tell a result of exactly maxResultRows rows from a longer one.
std::int64_t rowLimitOf(const RunServices& services) {
  const std::int64_t cap = std::max<std::int64_t>(services.maxResultRows, 0);
  return cap < std::numeric_limits<std::int64_t>::max() ? cap + 1 : cap;
}

// The connection's cut, which sets the flag first, so that the failing call finds it; empty for a
// connection that cannot be cut off.
std::function<void()> cutOffOf(StmtEnv& env, const sql::Connection& connection) {
  if (!connection.cRaw.rcCutOff) return {};
  return [&flag = env.cutOff, cut = connection.cRaw.rcCutOff] {
    flag = true;
    cut();
  };
}

// A statement whose turn came once the run was cancelled: its driver has it with its cancel
// already given, and so sends nothing of it, leaving the transaction as the database leaves it
// after a cancel of the statement (sql::Unsent::Canceled). What it reports is the outcome.
DoneStatus cancelledBeforeSent(StmtEnv& env, const sql::Connection& connection) {
  QueryCells started = queryCells(
      sql::startQuery(connection.cRaw, env.statement.text.buffer(), rowLimitOf(env.services)));
  started.cancel();
  env.end = std::move(started.end);
  // What the driver still sends (PostgreSQL's failing of the transaction) is cut off as any call
  // of a cancelled statement that keeps waiting on the server.
  env.threads.watcher.arm(env.calls, {}, cutOffOf(env, connection));
  support::Outcome<CellResult> result = [&] {
    const DriverCalls::Guard call = env.calls.begin();
    return started.result(env.scope);
  }();
  if (result.isResult() && result.result().rows) {
    const DriverCalls::Guard call = env.calls.begin();
    (void)result.result().rows->close();
  }
  RunConnStatus health = env.cutOff ? checkHealth(env) : env.connStatus;
  DoneStatus status =
      failedOutcome(env, health, result.isFailure() ? result.failure().message : std::string());
  env.connStatus = std::move(health);
  return status;
}

WaitingNext runWaiting(SWaiting, StmtEnv& env) {
  const auto* ok = std::get_if<CsOk>(&env.connStatus);
  if (env.cancel->isSignalled()) {
    discardResult(env);
    if (ok == nullptr || env.sending != Sending::Text) {
      return NextWaitingToDone{SDone{env.connStatus, DdsCanceled{}}};
    }
    const sql::Connection& connection = ok->connection;
    DoneStatus status = cancelledBeforeSent(env, connection);
    return NextWaitingToDone{SDone{env.connStatus, std::move(status)}};
  }
  if (ok == nullptr) {
    return NextWaitingToDone{SDone{env.connStatus, DdsError{std::string(kConnectionLostText)}}};
  }
  if (std::optional<std::string> refused = refusedCommandText(env.sending)) {
    return NextWaitingToDone{SDone{env.connStatus, DdsError{std::move(*refused)}}};
  }
  if (env.sending == Sending::NothingToRun) {
    QueryCells nothing = nothingToRun();
    env.end = std::move(nothing.end);
    return NextWaitingToExecuting{SExecuting{std::move(nothing.result)}};
  }
  if (std::optional<std::string> stale =
          splitNoLongerHolds(ok->connection.cRaw, env.lexedWithStandardStrings)) {
    return NextWaitingToDone{SDone{env.connStatus, DdsError{std::move(*stale)}}};
  }
  if (env.memory.sessionReplaced) {
    discardResult(env);
    return NextWaitingToDone{
        SDone{env.connStatus, DdsError{std::string(kNotRunAfterSessionMoveText)}}};
  }
  if (std::exchange(env.memory.newSessionUntold, false)) {
    ProgressStep noted{env.index, support::utcNow(), nullptr};
    noted.dataset = [](entity::Dataset d) {
      d.notices.emplace_back(kNewSessionNoticeText);
      return d;
    };
    record(env, noted);
  }
  // Last before the statement is sent: one sent once a folder has moved would run on the
  // database and then fail to keep its outcome.
  if (std::optional<std::string> refused = notSentForMovedFolder(env.services)) {
    return NextWaitingToDone{SDone{env.connStatus, DdsError{std::move(*refused)}}};
  }
  // Every batch in the consumers' queues, the two being consumed and the one being filled.
  env.batches = std::make_shared<CellBatchPool>(2 * env.services.queueBatches + 3);
  // The statement's text is shared with the driver, not copied by it.
  QueryCells started = queryCells(
      sql::startQuery(ok->connection.cRaw, env.statement.text.buffer(), rowLimitOf(env.services)),
      env.batches);
  env.cancelQuery = started.cancel;
  env.end = std::move(started.end);
  env.threads.watcher.arm(env.calls, std::move(started.cancel), cutOffOf(env, ok->connection));
  return NextWaitingToExecuting{SExecuting{std::move(started.result)}};
}

ExecutingNext runExecuting(SExecuting state, StmtEnv& env) {
  support::Outcome<CellResult> result = [&] {
    const DriverCalls::Guard call = env.calls.begin();
    return state.result(env.scope);
  }();
  if (result.isFailure()) {
    return NextExecutingToDone{failStatement(std::move(result).failure().message, env)};
  }
  CellResult cells = std::move(result).result();
  return NextExecutingToCaching{SCaching{std::move(cells.columns), std::move(cells.rows)}};
}

// The rows already pulled past the first rows, then the rest.
std::unique_ptr<CellStream> pulledThenRest(CellBatch pulledBeyond,
                                           std::unique_ptr<CellStream> rest) {
  struct Pulled {
    CellBatch beyond;
    std::unique_ptr<CellStream> rest;
    bool handed = false;
  };
  auto pulled = std::make_shared<Pulled>(Pulled{std::move(pulledBeyond), std::move(rest)});
  return support::makeStream<CellRow>(
      [pulled]() -> support::Outcome<std::optional<CellBatch>> {
        if (!pulled->handed) {
          pulled->handed = true;
          if (!pulled->beyond.empty()) return std::optional<CellBatch>{std::move(pulled->beyond)};
        }
        return pulled->rest->next();
      },
      [pulled]() { return pulled->rest->close(); });
}

CachingNext runCaching(SCaching state, StmtEnv& env) {
  CellBatch first;
  CellBatch beyond;
  while (first.size() < kFirstRowsLimit) {
    support::Outcome<std::optional<CellBatch>> batch = [&] {
      const DriverCalls::Guard call = env.calls.begin();
      return state.rows->next();
    }();
    if (batch.isFailure()) {
      {
        const DriverCalls::Guard call = env.calls.begin();
        state.rows.reset();
      }
      return NextCachingToDone{failStatement(std::move(batch).failure().message, env)};
    }
    if (!batch.result()) break;
    for (CellRow& row : *batch.result()) {
      (first.size() < kFirstRowsLimit ? first : beyond).push_back(std::move(row));
    }
  }
  auto firstRows = std::make_shared<const CellBatch>(std::move(first));
  std::unique_ptr<CellStream> after = pulledThenRest(std::move(beyond), std::move(state.rows));
  return NextCachingToComputing{
      SComputing{std::move(state.columns), std::move(firstRows), std::move(after)}};
}

struct PipelineResult {
  std::int64_t rowCount = 0;
  bool truncated = false;
  bool cutByCancel = false;  // rows were left unread because the run was cancelled
  std::int64_t byteCount = 0;
  std::optional<support::Json> stats;
  std::shared_ptr<LaterFiles> later;  // set: the files are still to be written
};

// The two consumers of the computing stage: the cache writer (absent for a statement without
// columns) and the statistics. A result that fits in one batch is handed to them on the
// executor's thread when its stream has ended; a longer one goes to the run's consumer threads,
// which then work beside the driver's stream. Handing a batch to another thread and waiting for
// it would cost a statement of a long script more than everything else it does. Nothing is held
// beyond one batch.
class Consumers {
 public:
  Consumers(cache::ResultWriter* writer, StatsSink& stats, const StmtEnv& env)
      : writer_(writer), stats_(stats), env_(env) {}

  // Whether the batches went to the consumer threads: otherwise the one batch, if any, is held.
  bool started() const noexcept { return statsWorker_.has_value(); }
  // The batch held while it may be the only one (null: none), which the consumers then leave.
  SharedBatch takeHeld() noexcept { return std::move(held_); }

  // Passes the batch on; false once a consumer has stopped (a failure or an exception).
  bool take(CellBatch batch) {
    if (batch.empty()) return true;
    if (env_.batches) return take(env_.batches->share(std::move(batch)));
    return take(std::make_shared<const CellBatch>(std::move(batch)));
  }
  // The same for a batch others hold too (the first rows, which the run's state shows): the
  // consumers read it where it is, so its cells, a large text among them, are never copied.
  bool take(SharedBatch batch) {
    if (batch->empty()) return true;
    if (!statsWorker_ && !held_) {
      held_ = std::move(batch);
      return true;
    }
    if (!statsWorker_) startWorkers();
    return push(batch);
  }

  // Waits for the consumers, or hands them the batch held when consume is true. Yields the
  // first failure; rethrows an exception of a consumer.
  std::optional<support::Failure> finish(bool consume) {
    if (statsWorker_) {
      std::optional<support::Failure> storeFailure = store_ ? store_->finish() : std::nullopt;
      std::optional<support::Failure> statsFailure = statsWorker_->finish();
      return storeFailure ? storeFailure : statsFailure;
    }
    if (!consume || !held_) return std::nullopt;
    if (writer_) {
      if (std::optional<support::Failure> failure = writer_->appendLast(*held_)) return failure;
    }
    stats_.push(*held_);
    return std::nullopt;
  }

 private:
  void startWorkers() {
    const RunServices& services = env_.services;
    if (writer_) {
      store_.emplace([writer = writer_](const CellBatch& batch) { return writer->append(batch); },
                     services.queueBatches, env_.threads.store);
    }
    statsWorker_.emplace(
        [&stats = stats_](const CellBatch& batch) -> std::optional<support::Failure> {
          stats.push(batch);
          return std::nullopt;
        },
        services.queueBatches, env_.threads.stats);
    if (held_) {
      SharedBatch first = std::move(held_);
      held_.reset();
      push(first);
    }
  }

  bool push(const SharedBatch& batch) {
    const bool stored = !store_ || store_->push(batch);
    const bool counted = statsWorker_->push(batch);
    return stored && counted;
  }

  cache::ResultWriter* writer_;  // null: the statement has no columns
  StatsSink& stats_;
  const StmtEnv& env_;
  SharedBatch held_;  // the first batch, while it may be the only one
  // Each stops and waits for its thread when the consumers go, which the caller makes happen
  // before the writer and the statistics go.
  std::optional<BatchWorker> store_;
  std::optional<BatchWorker> statsWorker_;
};

// Streams at most maxResultRows rows into the cache writer and the statistics; the first
// failure (of the stream or of the writer's codec) is the outcome.
support::Outcome<PipelineResult> runPipeline(SComputing& state, const StmtEnv& env) {
  const RunServices& services = env.services;
  std::unique_ptr<StatsSink> stats = services.stats(state.columns);
  std::optional<cache::ResultWriter> writer;
  if (!state.columns.empty()) {
    writer.emplace(services.cache->writeResultRows(env.statement.datasetId, state.columns));
  }
  Consumers consumers(writer ? &*writer : nullptr, *stats, env);  // after what it feeds

  PipelineResult result;
  std::optional<support::Failure> failure;
  const std::int64_t cap = services.maxResultRows;
  // The first rows are handed on where the run's state holds them; the loop pulls the rest.
  bool going = true;
  if (const FirstRows& first = state.firstRows; first && !first->empty()) {
    if (cap <= 0) {
      result.truncated = true;  // a row exists beyond those kept
      going = false;
    } else if (first->size() > static_cast<std::size_t>(cap)) {
      CellBatch kept(first->begin(), first->begin() + static_cast<std::ptrdiff_t>(cap));
      result.rowCount = cap;
      result.truncated = true;
      consumers.take(std::move(kept));
      going = false;
    } else {
      result.rowCount = static_cast<std::int64_t>(first->size());
      going = consumers.take(first);
    }
  }
  while (going) {
    // The user's cancel ends the storing: a statement the database has run to its end keeps the
    // rows stored so far, cut, and one it has not is cancelled (runComputing).
    if (!state.columns.empty() && env.cancel->isSignalled()) {
      result.cutByCancel = true;
      // The driver learns of the cancel before its rows are closed, whenever the watcher's thread
      // gets to it: a statement it has not run to its end is undone, not closed as if finished.
      if (env.cancelQuery) env.cancelQuery();
      break;
    }
    support::Outcome<std::optional<CellBatch>> step = [&] {
      const DriverCalls::Guard call = env.calls.begin();
      return state.rows->next();
    }();
    if (step.isFailure()) {
      failure = std::move(step).failure();
      break;
    }
    if (!step.result()) {
      // A driver's cancel may end its rows early (a cursor closed, a fetch stopped), so an end
      // seen once the run is cancelled may be the cancel's.
      result.cutByCancel = !state.columns.empty() && env.cancel->isSignalled();
      break;
    }
    CellBatch& batch = *step.result();
    if (result.rowCount >= cap) {
      // A row exists beyond those kept.
      result.truncated = true;
      break;
    }
    const auto room = static_cast<std::size_t>(cap - result.rowCount);
    if (batch.size() > room) {
      batch.resize(room);
      result.truncated = true;
    }
    result.rowCount += static_cast<std::int64_t>(batch.size());
    if (!consumers.take(std::move(batch)) || result.truncated) break;
  }
  support::Outcome<support::Unit> closed = [&] {
    const DriverCalls::Guard call = env.calls.begin();
    return state.rows->close();
  }();
  if (!failure && closed.isFailure()) failure = std::move(closed).failure();

  // A result of one batch or none is stored and counted later (LaterFiles), off the path of the
  // statements after it.
  if (!failure && !consumers.started() && !result.cutByCancel) {
    result.later = std::make_shared<LaterFiles>(
        LaterFiles{consumers.takeHeld(), std::move(writer), std::move(stats)});
    return result;
  }
  std::optional<support::Failure> consumerFailure = consumers.finish(!failure);
  if (!failure) failure = std::move(consumerFailure);
  if (failure) return *failure;

  if (writer) {
    // Rows the cancel cut are read only while this run holds them, saying so: on disk they never
    // pass for the whole result.
    const cache::RowsEnd end =
        result.cutByCancel ? cache::RowsEnd::Cut : cache::RowsEnd::AtTheirEnd;
    result.byteCount = static_cast<std::int64_t>(writer->finish(end).byteSize);
  }
  result.stats = stats->finish();
  return result;
}

// Stores and counts the rows that LaterFiles holds, then writes the result's file and its
// statistics as the pipeline does; the failure of a row that does not fit the columns. Yields the
// file's size in byteCount. Throws what the cache and the statistics throw.
std::optional<support::Failure> writeLaterFiles(LaterFiles& later, const cache::ResultCache& cache,
                                                const entity::Bid& bid, std::int64_t& byteCount) {
  if (later.rows) {
    if (later.writer) {
      if (std::optional<support::Failure> failure = later.writer->appendLast(*later.rows)) {
        return failure;
      }
    }
    later.stats->push(*later.rows);
  }
  if (later.writer) byteCount = static_cast<std::int64_t>(later.writer->finish().byteSize);
  if (std::optional<support::Json> stats = later.stats->finish()) cache.writeStatsFile(bid, *stats);
  return std::nullopt;
}

// Hands the files of a success to the run's files worker, which writes them and records the
// statement: done as the success it is, or, when its files could not be written, with the error
// the executor gives a statement whose result failed so (failStatement, failAfterException), its
// result removed. A cancel that came before its files were written has it read as run to its end
// before the cancel, as the executor's check after the files would (RunThreads::recordFilesEnd).
void recordLater(const StmtEnv& env, const SDone& done) {
  struct Job {
    std::shared_ptr<LaterFiles> later;
    DdsSuccess rows;
    const cache::ResultCache* cache;
    RunThreads* threads;
    std::size_t index;
    std::string key;
    entity::Bid bid;
    std::shared_ptr<const CancelSignal> cancel;
  };
  auto job = std::make_shared<Job>(Job{done.later, std::get<DdsSuccess>(done.status),
                                       env.services.cache, &env.threads, env.index, keyOf(env),
                                       env.statement.datasetId, env.cancel});
  const FilesWorker::Job work = [job] {
    std::optional<std::string> failure;
    try {
      if (std::optional<support::Failure> misfit =
              writeLaterFiles(*job->later, *job->cache, job->bid, job->rows.byteCount)) {
        failure = std::move(misfit->message);
      }
    } catch (...) {
      failure = exceptionWords(std::current_exception(), true);
    }
    const sql::StatementEnd end = std::move(job->later->end);
    std::vector<std::string> noticesIfCancelled = std::move(job->later->noticesIfCancelled);
    job->later.reset();  // the rows and the store go before the statement reads as done
    if (failure) {
      try {
        job->cache->removeResult(job->bid);
      } catch (...) {
        // The statement ends with an error; a leftover directory is pruned later.
      }
    }
    job->threads->recordFilesEnd(job->index, job->key, *job->cancel, [&](bool cancelled) {
      DoneStatus status = job->rows;
      if (failure) {
        status = failedWith(std::move(*failure), end, cancelled);
      } else if (cancelled) {
        std::get<DdsSuccess>(status).notices = std::move(noticesIfCancelled);
      }
      return doneStep(job->index, support::utcNow(), status);
    });
  };
  env.threads.handFiles(env.index);
  try {
    env.threads.files.hand(work);
  } catch (const std::system_error&) {
    work();  // no thread for it: the files are written here, as before
  }
}

NextComputingToDone runComputing(SComputing state, StmtEnv& env) {
  support::Outcome<PipelineResult> pipeline = runPipeline(state, env);
  state.rows.reset();
  if (pipeline.isFailure()) {
    return NextComputingToDone{failStatement(std::move(pipeline).failure().message, env)};
  }
  PipelineResult& result = pipeline.result();
  // The rows have ended and their stream is closed: what the driver says of the statement is
  // complete.
  const sql::StatementEnd end = statementEnd(env);
  // Only a plain success leaves its files to the files worker: every other end is worded with
  // them written, as is one the cancel has come to.
  if (result.later && (env.cancel->isSignalled() || !endsPlainly(end))) {
    const std::shared_ptr<LaterFiles> later = std::move(result.later);
    if (std::optional<support::Failure> misfit = writeLaterFiles(
            *later, *env.services.cache, env.statement.datasetId, result.byteCount)) {
      return NextComputingToDone{failStatement(std::move(misfit->message), env)};
    }
  }
  if (result.stats) env.services.cache->writeStatsFile(env.statement.datasetId, *result.stats);
  const bool cancelled = env.cancel->isSignalled();
  if (cancelled && !end.ranToEnd) {
    // A connection the watcher cut off while the rows were being given up is as lost as after a
    // failure: the dataset says so, rather than the next statement finding it out.
    RunConnStatus health = env.cutOff ? checkHealth(env) : env.connStatus;
    DoneStatus status = failedOutcome(env, health, {});
    auto* error = std::get_if<DdsError>(&status);
    // The rows of a text partly run stand beside its error, as the statements that gave them do.
    if (error != nullptr && partlyRan(end) && !end.outcomeUnknown && result.rowCount > 0) {
      std::vector<std::string> notices;
      if (result.cutByCancel) notices.push_back(rowsCutByCancelText(result.rowCount));
      error->keptRows = DdsSuccess{result.rowCount, result.truncated || result.cutByCancel,
                                   result.byteCount, std::move(notices)};
    } else {
      discardResult(env);
    }
    return NextComputingToDone{SDone{std::move(health), std::move(status)}};
  }
  std::vector<std::string> notices = databaseNotices(end);
  if (env.sending == Sending::NothingToRun) notices.emplace_back(kNothingToRunText);
  if (end.furtherResultSets > 0) notices.push_back(furtherResultSetsNotice(end.furtherResultSets));
  if (end.commitRolledBack) notices.emplace_back(kCommitRolledBackText);
  if (result.later) {
    result.later->end = end;
    result.later->noticesIfCancelled = notices;
    result.later->noticesIfCancelled.emplace_back(kRanBeforeCancelText);
  }
  if (cancelled) {
    notices.emplace_back(kRanBeforeCancelText);
    if (result.cutByCancel) notices.push_back(rowsCutByCancelText(result.rowCount));
  } else if (result.truncated) {
    notices.push_back(rowCapText(end, result.rowCount));
  }
  DdsSuccess rows{result.rowCount, result.truncated || result.cutByCancel, result.byteCount,
                  std::move(notices)};
  if (end.failedAfterRows) {
    return NextComputingToDone{failAfterRows(*end.failedAfterRows, std::move(rows), env)};
  }
  return NextComputingToDone{SDone{env.connStatus, std::move(rows), std::move(result.later)}};
}

// --- The machine ---

// Records the transition and hands back the state it enters.
template <class Next>
auto advance(const StmtEnv& env, Next&& next) {
  record(env, next);
  return std::move(next.to);
}

template <class Variant, class Continue>
SDone advanceAny(const StmtEnv& env, Variant&& next, Continue&& onward) {
  return std::visit(
      [&](auto&& n) -> SDone {
        using N = std::decay_t<decltype(n)>;
        auto entered = advance(env, std::move(n));
        if constexpr (std::is_same_v<decltype(entered), SDone>) {
          (void)onward;
          return entered;
        } else {
          static_assert(!std::is_same_v<N, SDone>);
          return onward(std::move(entered));
        }
      },
      std::forward<Variant>(next));
}

SDone drive(StmtEnv& env) {
  return advanceAny(env, runWaiting(SWaiting{}, env), [&](SExecuting executing) {
    return advanceAny(env, runExecuting(std::move(executing), env), [&](SCaching caching) {
      return advanceAny(env, runCaching(std::move(caching), env), [&](SComputing computing) {
        return advance(env, runComputing(std::move(computing), env));
      });
    });
  });
}

SDone runStatement(std::size_t index, const entity::Statement& statement,
                   std::optional<bool> lexedWithStandardStrings, Sending sending,
                   const std::shared_ptr<CancelSignal>& cancel, RunConnStatus connStatus,
                   const ReconnectAction& reconnect, const RunServices& services, RunCell& cell,
                   RunThreads& threads, RunMemory& memory) {
  support::ResourceScope scope;
  DriverCalls calls;
  std::atomic<bool> cutOff{false};
  StmtEnv env{index,     statement, lexedWithStandardStrings,
              sending,   cancel,    std::move(connStatus),
              reconnect, services,  cell,
              scope,     threads,   calls,
              cutOff,    memory};
  SDone done;
  std::optional<std::string> exceptionText;
  try {
    done = drive(env);
  } catch (...) {
    exceptionText = exceptionWords(std::current_exception(), statementEnd(env).ranToEnd);
  }
  threads.watcher.disarm();
  try {
    scope.cleanup();
  } catch (...) {
    // Release actions run whatever happens; a scope already closed has nothing left to do.
  }
  if (exceptionText) {
    done = failAfterException(std::move(*exceptionText), env);
    recordOutcome(env, done.status);
  }
  // Later statements would run on a session the user did not set up.
  if (env.end && env.end().sessionReplaced) memory.sessionReplaced = true;
  return done;
}

}  // namespace

void markRunCanceling(RunCell& cell) {
  const entity::UtcTime time = support::utcNow();
  cell.edit([&](RunState& state) { markAllCanceling(time, state); });
}

ExecuteResult executeRun(std::optional<sql::Connection> connection,
                         const ReconnectAction& reconnect, const RunServices& services,
                         RunCell& cell) {
  const std::shared_ptr<const RunState> start = cell.read();
  const entity::Statements statements = start->rsRun.statements;
  RunMemory memory;
  if (connection) memory.newSessionUntold = connection->cNewSessionUntold;
  RunConnStatus health =
      connection ? RunConnStatus{CsOk{std::move(*connection)}} : RunConnStatus{CsNotOk{}};
  RunThreads threads(start->rsCancel, cell, services.cancelLimit, services.queueBatches);
  const auto& assumed = start->rsLexedWithStandardStrings;
  const auto& sendings = start->rsSending;
  for (std::size_t index = 0; index < statements.size(); ++index) {
    threads.begin();
    // A statement whose run its cancel ended before it began (one that waited for the connection)
    // is over: nothing of it goes to the driver.
    if (start->rsCancel->isSignalled() &&
        cell.read()->rsRun.statements.at(index).statementState.stage ==
            entity::StatementStage::DoneStatementState) {
      continue;
    }
    const std::optional<bool> lexedWith =
        assumed && index < assumed->size() ? (*assumed)[index] : std::nullopt;
    const Sending sending =
        sendings && index < sendings->size() ? (*sendings)[index] : Sending::Text;
    SDone done = runStatement(index, statements[index], lexedWith, sending, start->rsCancel,
                              std::move(health), reconnect, services, cell, threads, memory);
    health = std::move(done.connStatus);
  }
  // Every statement recorded before the run is over.
  threads.drainFiles(*start->rsCancel);
  if (auto* ok = std::get_if<CsOk>(&health)) {
    ok->connection.cNewSessionUntold = memory.newSessionUntold || memory.sessionReplaced;
    return ExecuteResult{sql::ConnectionStatus::ConnectionOk, std::move(ok->connection)};
  }
  return ExecuteResult{sql::ConnectionStatus::ConnectionBad,
                       std::move(std::get<CsNotOk>(health).connection)};
}

}  // namespace lumra::run
