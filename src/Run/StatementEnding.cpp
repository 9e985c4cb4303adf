#include "Run/StatementEnding.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "Cache/NoRoom.hpp"
#include "Run/DatasetTexts.hpp"
#include "Run/RowStreaming.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::run::execution {

namespace {

// The notices of a cancelled statement: what the database said, and, on the first statement of
// the run to find it so, the transaction the cancel failed.
std::vector<std::string> cancelledNotices(RunMemory& memory, const sql::StatementEnd& end) {
  std::vector<std::string> notices = databaseNotices(end);
  if (end.transaction == sql::TransactionState::Failed && !memory.cancelFailureTold) {
    memory.cancelFailureTold = true;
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
// The failure, or the words of the connection's loss when the health reads it lost.
std::string failureMessage(const RunConnStatus& health, std::string failure, bool cutOff) {
  if (std::holds_alternative<CsOk>(health)) return failure;
  return lostConnectionText(health, cutOff);
}

// Whether an exception is a failure of the cache's files (their folder, their disk, SQLite's
// files), which a folder found moved explains.
bool isStorageFailure(const std::exception& e) {
  return dynamic_cast<const cache::SQLError*>(&e) != nullptr ||
         dynamic_cast<const cache::CacheIoError*>(&e) != nullptr ||
         dynamic_cast<const cache::NoRoomError*>(&e) != nullptr ||
         dynamic_cast<const support::FileError*>(&e) != nullptr ||
         dynamic_cast<const std::system_error*>(&e) != nullptr;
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

}  // namespace

sql::StatementEnd statementEnd(const StmtEnv& env) {
  return env.end ? env.end() : sql::StatementEnd{};
}

void discardResult(const StmtEnv& env) {
  try {
    env.services.cache->removeResult(env.statement.datasetId);
  } catch (const support::FolderMovedError&) {
    // Nothing at the folder's path is this back end's to remove now, and the statement's own
    // outcome is what its dataset says.
  }
}

std::string movedFolderMessage(const support::FolderMovedError& moved, std::string_view outcome) {
  return std::string(moved.what()) + ". " + std::string(outcome);
}

std::string exceptionWords(const std::exception_ptr& caught, const cache::ResultCache& cache) {
  try {
    std::rethrow_exception(caught);
  } catch (const support::FolderMovedError& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    // Where a driver knows the value, it fails the statement naming its column and size; this is
    // the word for the rest.
    return std::string(kOutOfMemoryText);
  } catch (const std::exception& e) {
    if (!isStorageFailure(e)) return e.what();
    // A folder moved (or removed) after the check before the send takes the result's files with
    // it, or leaves their writes without a folder: that is why, whatever the file system said.
    try {
      cache.requireHeld();
    } catch (const support::FolderMovedError& moved) {
      return moved.what();
    }
    if (cache::isNoRoomFailure(e)) return std::string(kDiskFullText);
    return std::string(kResultNotStoredPrefix) + e.what();
  } catch (...) {
    return std::string(kUnexpectedErrorText);
  }
}

std::string afterSendFailureText(const std::string& why, const sql::StatementEnd& end) {
  const std::string stands = resultNotKeptText(end);
  if (why.empty()) return stands;
  return why + (why.ends_with('.') ? " " : ". ") + stands;
}

RunConnStatus checkHealth(const StmtEnv& env) {
  const auto* ok = std::get_if<CsOk>(&env.connStatus);
  if (ok == nullptr) return env.connStatus;
  {
    const DriverCalls::Guard call = env.calls.begin();
    if (ok->connection.cRaw.rcStatus() == sql::ConnectionStatus::ConnectionOk) {
      return env.connStatus;
    }
  }
  return replaceLostConnection(env);
}

std::string lostConnectionText(const RunConnStatus& after, bool cutOff) {
  const CsNotOk& lost = std::get<CsNotOk>(after);
  if (!lost.reconnectAttempted && cutOff) return std::string(kCutForCloseText);
  std::string message(kConnectionLostPrefix);
  if (lost.pathLost) message += *lost.pathLost + " ";
  if (!lost.reconnectAttempted) return message + std::string(kNotReplacedText);
  return message + std::string(lost.connection ? kReconnectedText : kNotReconnectedText);
}

RunConnStatus replaceLostConnection(const StmtEnv& env) {
  const CsOk& ok = std::get<CsOk>(env.connStatus);
  // Asked before the close, which ends the path (a tunnel) whose reason it reads.
  std::optional<std::string> pathLost =
      ok.connection.cPathLost ? ok.connection.cPathLost() : std::nullopt;
  ok.connection.cClose();
  // A connection cut off after a cancel went to a server that had not answered for the giveUp
  // share of the cancel limit: a new session there gets the rest, so that the cancelled
  // statement ends within the limit.
  std::optional<std::chrono::milliseconds> limit;
  if (env.cutOff) limit = sql::cancelShares(env.services.cancelLimit).reconnect;
  Reconnected reconnected = env.reconnect ? env.reconnect(limit) : Reconnected{};
  return CsNotOk{std::move(reconnected.connection), reconnected.attempted, std::move(pathLost)};
}

DdsError failedWith(std::string message, const sql::StatementEnd& end, bool cancelled) {
  if (cancelled) message += " " + std::string(kRanBeforeCancelText);
  std::vector<std::string> notices = databaseNotices(end);
  if (partlyRan(end)) notices.push_back(piecesRanBeforeFailureText(end.piecesRanToEnd, end.pieces));
  return DdsError{std::move(message), std::move(notices)};
}

DoneStatus failedOutcome(const StmtEnv& env, const RunConnStatus& after, std::string failure,
                         FailedBy by) {
  const sql::StatementEnd end = statementEnd(env);
  const bool cancelled = env.cancel->isSignalled();
  if (end.unsent == sql::Unsent::Canceled) {
    return DdsCanceled{std::nullopt, cancelledNotices(env.memory, end)};
  }
  if (end.unsent == sql::Unsent::RowsUnreadable) return DdsError{rowsNotReadMessage(failure)};
  if (end.unsent == sql::Unsent::SettingUnreadable ||
      end.unsent == sql::Unsent::TextNotInEncoding) {
    return DdsError{settingNotReadText(end)};
  }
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
    return DdsCanceled{lost ? std::optional(lostWords) : std::nullopt,
                       cancelledNotices(env.memory, end)};
  }
  if (end.unreadValue) {
    // Its driver could not read what the database sent: the statement was there, and what
    // stands of it is said as for any failure after the send.
    return failedWith(afterSendFailureText(unreadValueText(*end.unreadValue), end), end, false);
  }
  if (end.copy == sql::ClientCopy::FromClient) {
    failure = std::string(kCopyFromClientText);
  } else if (end.copy == sql::ClientCopy::ToClient && end.ranToEnd) {
    failure = std::string(kCopyToClientText);
  } else if (end.ranToEnd || (by == FailedBy::BackEnd && env.end)) {
    // The database ran the statement to its end (what failed after that was the reading or the
    // storing of its result), or had it when the back end failed: what stands of it is said, so
    // that nobody runs a write again that the database kept.
    return failedWith(afterSendFailureText(failureMessage(after, std::move(failure), cut), end),
                      end, false);
  }
  return failedWith(failureMessage(after, std::move(failure), cut), end, cancelled);
}

SDone failStatement(std::string failure, const StmtEnv& env, FailedBy by) {
  RunConnStatus health = checkHealth(env);
  discardResult(env);
  DoneStatus status = failedOutcome(env, health, std::move(failure), by);
  return SDone{std::move(health), std::move(status)};
}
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
  DoneStatus status = failedOutcome(env, health, std::move(what), FailedBy::BackEnd);
  return SDone{std::move(health), std::move(status)};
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
      return NextComputingToDone{failStatement(std::move(misfit->message), env, FailedBy::BackEnd)};
    }
  }
  if (result.stats) env.services.cache->writeStatsFile(env.statement.datasetId, *result.stats);
  env.services.cache->requireHeld();  // as writeLaterFiles checks its files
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

}  // namespace lumra::run::execution
