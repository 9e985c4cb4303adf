#pragma once
// What the source files of the run executor (ExecuteRun.hpp) share: the states a statement moves
// through (waiting, executing, caching, computing, done), the transitions that join them, the
// outcomes a statement ends with, the connection's health carried from statement to statement,
// and what one statement runs with. The executor's own; no other component includes it.
// Threads: as the executor's; every value here belongs to the executor's thread but LaterFiles,
// which the files worker takes over (FilesWorker.hpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Run/BatchWorker.hpp"
#include "Run/CancelSignal.hpp"
#include "Run/CancelWatcher.hpp"
#include "Run/CellBatchPool.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/QueryCells.hpp"
#include "Run/RunState.hpp"
#include "Run/StatsSink.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Support/ResourceScope.hpp"

namespace lumra::run::execution {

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

using WaitingNext = std::variant<NextWaitingToExecuting, NextWaitingToDone>;
using ExecutingNext = std::variant<NextExecutingToCaching, NextExecutingToDone>;
using CachingNext = std::variant<NextCachingToComputing, NextCachingToDone>;

// What the run keeps from statement to statement of what their ends told.
struct RunMemory {
  // A run before replaced the session, and no statement has told of it yet.
  bool newSessionUntold = false;
  // A statement of this run replaced the session: no later one is sent.
  bool sessionReplaced = false;
  // A statement has said how the cancel failed the user's transaction.
  bool cancelFailureTold = false;
  // The user's transaction as the driver of the last statement it had said it was left.
  sql::TransactionState transaction = sql::TransactionState::Unknown;
};

struct RunThreads;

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

inline const std::string& keyOf(const StmtEnv& env) { return datasetKey(env.statement); }

}  // namespace lumra::run::execution
