#include "Run/SendChecks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "Run/DatasetTexts.hpp"
#include "Run/Progress.hpp"
#include "Run/RunThreads.hpp"
#include "Run/SplitGuard.hpp"
#include "Run/StatementEnding.hpp"
#include "Run/StatementRecord.hpp"
#include "Run/UnsentStatement.hpp"

namespace lumra::run::execution {

namespace {

// The rows a statement's driver is asked for: one beyond those kept, so that the truncated flag
// can tell a result of exactly maxResultRows rows from a longer one.
std::int64_t rowLimitOf(const RunServices& services) {
  const std::int64_t cap = std::max<std::int64_t>(services.maxResultRows, 0);
  return cap < std::numeric_limits<std::int64_t>::max() ? cap + 1 : cap;
}

// The connection's cut, which sets flag first, so that the failing call finds it; empty for a
// connection that cannot be cut off.
std::function<void()> cutOffOf(std::atomic<bool>& flag, const sql::Connection& connection) {
  if (!connection.cRaw.rcCutOff) return {};
  return [&flag, cut = connection.cRaw.rcCutOff] {
    flag = true;
    cut();
  };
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
  env.threads.watcher.arm(env.calls, {}, cutOffOf(env.cutOff, connection));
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

// The statement ends unsent with status, the connection as it was.
WaitingNext endsWith(const StmtEnv& env, DoneStatus status) {
  return NextWaitingToDone{SDone{env.connStatus, std::move(status)}};
}

// Requires: the connection is healthy (endIfConnectionLost has passed).
const sql::Connection& connectionOf(const StmtEnv& env) {
  return std::get<CsOk>(env.connStatus).connection;
}

// Whether a cancel of a statement could change the user's transaction: one that may be open.
bool cancelMayChangeTransaction(sql::TransactionState transaction) {
  return transaction == sql::TransactionState::Open ||
         transaction == sql::TransactionState::Unknown;
}

std::optional<WaitingNext> endIfCancelled(StmtEnv& env) {
  if (!env.cancel->isSignalled()) return std::nullopt;
  const auto* ok = std::get_if<CsOk>(&env.connStatus);
  if (ok == nullptr || env.sending != Sending::Text ||
      !cancelMayChangeTransaction(env.memory.transaction)) {
    return endsWith(env, DdsCanceled{});
  }
  const sql::Connection& connection = ok->connection;
  DoneStatus status = cancelledBeforeSent(env, connection);
  return endsWith(env, std::move(status));
}

std::optional<WaitingNext> endIfConnectionLost(StmtEnv& env) {
  const auto* ok = std::get_if<CsOk>(&env.connStatus);
  if (ok == nullptr) return endsWith(env, DdsError{std::string(kLostNotSentText)});
  // A path (an SSH tunnel) known to have ended carries nothing: the statement would go into it
  // and its outcome would not be known. The first statement to find it so replaces the connection
  // as after a failure, and says why and what the reconnect did.
  if (!ok->connection.cPathLost || !ok->connection.cPathLost()) return std::nullopt;
  RunConnStatus health = replaceLostConnection(env);
  std::string message = lostConnectionText(health, false) + " " + std::string(kNotSentText);
  return NextWaitingToDone{SDone{std::move(health), DdsError{std::move(message)}}};
}

std::optional<WaitingNext> endIfRefusedCommand(StmtEnv& env) {
  std::optional<std::string> refused = refusedCommandText(env.sending);
  if (!refused) return std::nullopt;
  return endsWith(env, DdsError{std::move(*refused)});
}

std::optional<WaitingNext> runIfNothingToRun(StmtEnv& env) {
  if (env.sending != Sending::NothingToRun) return std::nullopt;
  QueryCells nothing = nothingToRun();
  env.end = std::move(nothing.end);
  return NextWaitingToExecuting{SExecuting{std::move(nothing.result)}};
}

std::optional<WaitingNext> endIfSplitNoLongerHolds(StmtEnv& env) {
  std::optional<std::string> stale =
      splitNoLongerHolds(connectionOf(env).cRaw, env.lexedWithStandardStrings);
  if (!stale) return std::nullopt;
  return endsWith(env, DdsError{std::move(*stale)});
}

std::optional<WaitingNext> endIfSessionReplaced(StmtEnv& env) {
  if (!env.memory.sessionReplaced) return std::nullopt;
  return endsWith(env, DdsError{std::string(kNotRunAfterSessionMoveText)});
}

std::optional<WaitingNext> noteNewSession(StmtEnv& env) {
  if (std::exchange(env.memory.newSessionUntold, false)) {
    ProgressStep noted{env.index, support::utcNow(), nullptr};
    noted.dataset = [](entity::Dataset d) {
      d.notices.emplace_back(kNewSessionNoticeText);
      return d;
    };
    record(env, noted);
  }
  return std::nullopt;
}

std::optional<WaitingNext> endIfFolderMoved(StmtEnv& env) {
  std::optional<std::string> refused = notSentForMovedFolder(env.services);
  if (!refused) return std::nullopt;
  return endsWith(env, DdsError{std::move(*refused)});
}

// One check: the statement's next state when the check decides it, else nullopt.
using SendCheck = std::optional<WaitingNext> (*)(StmtEnv& env);

// In the order, and for the reasons, that SendChecks.hpp gives.
constexpr std::array<SendCheck, 8> kSendChecks = {
    endIfCancelled,          endIfConnectionLost,  endIfRefusedCommand, runIfNothingToRun,
    endIfSplitNoLongerHolds, endIfSessionReplaced, noteNewSession,      endIfFolderMoved};

// The statement goes to its driver, the watcher armed over it.
WaitingNext send(StmtEnv& env) {
  const sql::Connection& connection = connectionOf(env);
  // Every batch in the consumers' queues, the two being consumed and the one being filled.
  env.batches = std::make_shared<CellBatchPool>(2 * env.services.queueBatches + 3);
  // The statement's text is shared with the driver, not copied by it.
  QueryCells started = queryCells(
      sql::startQuery(connection.cRaw, env.statement.text.buffer(), rowLimitOf(env.services)),
      env.batches);
  env.cancelQuery = started.cancel;
  env.end = std::move(started.end);
  env.threads.watcher.arm(env.calls, std::move(started.cancel), cutOffOf(env.cutOff, connection));
  return NextWaitingToExecuting{SExecuting{std::move(started.result)}};
}

}  // namespace

WaitingNext runWaiting(SWaiting, StmtEnv& env) {
  for (const SendCheck check : kSendChecks) {
    if (std::optional<WaitingNext> decided = check(env)) return std::move(*decided);
  }
  return send(env);
}

}  // namespace lumra::run::execution
