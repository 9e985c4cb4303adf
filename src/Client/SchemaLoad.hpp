#pragma once
// The background schema load of the open connection: a worker that opens a second connection of
// its own (through the connection's reconnect), lists the tables and then the columns, and
// publishes its progress after every row, for the schema and table routes to read.
//
// Ownership: the client's SchemaLoadCell holds the current worker and owns the worker threads and
// the short-lived threads that cancel a replaced worker. Those threads and the cell share the
// worker through std::shared_ptr (a cancelled worker may still be closing its connection while the
// next one runs); the cell joins them all before it goes.
// Stopping is cooperative: a flag checked after every row, plus closing the worker's own
// connection, which makes the driver cancel the statement running on it. No thread is killed.
// A cancelled worker publishes and logs nothing more; a failed one publishes its failure text
// once and logs it as a "clientSchemaError" event.
// Threads: every function and member may be called from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Logging/LogEvent.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Core/SchemaPath.hpp"
#include "Support/AppendLog.hpp"
#include "Support/Json/Json.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::client {

enum class LoadingStage { Tables, Columns, Finished };
// "tables", "columns", "finished".
std::string_view loadingStageText(LoadingStage stage) noexcept;

// A table's columns (name and type) in the order the driver returned them.
using SchemaColumns = std::vector<std::pair<std::string, sql::ColumnType>>;
using SchemaTableMap = std::unordered_map<sql::SchemaPath, SchemaColumns>;

struct SchemaLoadProgress {
  LoadingStage stage = LoadingStage::Tables;
  SchemaTableMap tables;
  friend bool operator==(const SchemaLoadProgress&, const SchemaLoadProgress&) = default;
};
struct SchemaLoadFailure {
  std::string message;
  friend bool operator==(const SchemaLoadFailure&, const SchemaLoadFailure&) = default;
};
// What readers see: the stage with every table and column so far, or why the load failed.
using SchemaLoadStatus = std::variant<SchemaLoadProgress, SchemaLoadFailure>;

// The log event of a failed load: level ERROR, data {"errorMessage": message}.
struct SchemaErr {
  static constexpr logging::LogEventType kLogEventType =
      logging::LogEventType::ClientSchemaErrorEventType;
  std::string schemaErrMessage;

  logging::Level level() const { return logging::Level::ERROR; }
  support::Json data() const;
};

// The status one worker writes row by row. A reader's snapshot is immutable and shows the state
// before or after a row, never a row half applied. Publishing a row appends it to a log and
// publishes the log's new length: O(1), with no copy of the schema however large it is and no
// wait for readers. A reader rebuilds the schema from the log's published prefix outside the
// lock (O(rows)), and the snapshot is kept for later reads until the next change.
// Threads: the writer side from one thread (the worker's); snapshot() from any thread.
class SchemaStatusCell {
 public:
  // Starts as (Tables, no tables).
  SchemaStatusCell() = default;
  SchemaStatusCell(const SchemaStatusCell&) = delete;
  SchemaStatusCell& operator=(const SchemaStatusCell&) = delete;

  std::shared_ptr<const SchemaLoadStatus> snapshot() const;

  // Writer side. After finish() or fail() nothing changes any more.
  void addTable(sql::SchemaPath table);  // with no columns; replaces an earlier entry
  void beginColumns();
  // Appends to the table's list; a column of a table that was not listed is dropped.
  void addColumn(const sql::SchemaPath& table, std::string name, sql::ColumnType type);
  void finish();
  void fail(std::string message);

 private:
  // One row as the load read it: a table (no column) or a column of a listed table.
  struct LoggedRow {
    sql::SchemaPath table;
    std::optional<std::pair<std::string, sql::ColumnType>> column;
  };
  struct Published {
    support::AppendLog<LoggedRow>::Prefix rows;
    LoadingStage stage = LoadingStage::Tables;
    std::optional<std::string> failure;
    friend bool operator==(const Published&, const Published&) = default;
  };
  void publish(std::optional<LoadingStage> stage = std::nullopt);  // writer side

  // Writer's own:
  support::AppendLog<LoggedRow> log_;
  std::unordered_set<sql::SchemaPath> listed_;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  Published published_;
  bool final_ = false;
  mutable std::optional<Published> cachedFor_;
  mutable std::shared_ptr<const SchemaLoadStatus> cached_;
};

// One worker: its status cell and its stop request.
class SchemaLoadWorker {
 public:
  SchemaLoadWorker() : status_(std::make_shared<SchemaStatusCell>()) {}
  SchemaLoadWorker(const SchemaLoadWorker&) = delete;
  SchemaLoadWorker& operator=(const SchemaLoadWorker&) = delete;

  const std::shared_ptr<SchemaStatusCell>& status() const noexcept { return status_; }

  // Sets the stop flag and closes the worker's connection when it has one open (which cancels
  // the statement running on it). Returns once both are done, not when the worker has ended.
  void cancel();
  bool cancelled() const;

  // Worker side: makes interrupt the action cancel() runs. Returns false (and registers nothing)
  // when the worker was cancelled already.
  bool setInterrupt(std::function<void()> interrupt);

 private:
  const std::shared_ptr<SchemaStatusCell> status_;
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  bool cancelled_ = false;
  std::function<void()> interrupt_;
};

// The client's current worker, or none. Changed only by whole exchanges. The cell owns the
// threads of its workers and of the cancels of replaced ones: destroying it cancels every worker
// still running and joins all of them.
class SchemaLoadCell {
 public:
  SchemaLoadCell() = default;
  SchemaLoadCell(const SchemaLoadCell&) = delete;
  SchemaLoadCell& operator=(const SchemaLoadCell&) = delete;
  ~SchemaLoadCell();

  std::shared_ptr<SchemaLoadWorker> current() const;
  // Puts worker (may be null) in and returns the previous one, in one step.
  std::shared_ptr<SchemaLoadWorker> exchange(std::shared_ptr<SchemaLoadWorker> worker);
  // The current worker's status, read together with the worker in one step; null when there is
  // no worker.
  std::shared_ptr<const SchemaLoadStatus> currentStatus() const;

 private:
  friend void startSchemaLoad(SchemaLoadCell&, const sql::Connection&, const logging::LogFn&);
  friend void clearSchemaLoad(SchemaLoadCell&);

  // Runs cancel on a thread of the cell's, or here when no thread can be had.
  void cancelLater(std::shared_ptr<SchemaLoadWorker> worker);

  mutable std::mutex mutex_;
  std::shared_ptr<SchemaLoadWorker> worker_;  // guarded by mutex_
  // Last member: destroyed (stopped and joined) first.
  support::WorkerSet threads_;
};

// Starts a worker for connection and makes it the current one; the previous worker is cancelled
// from a short-lived thread. Both threads belong to the cell. Returns without waiting for either
// thread. Copies what it keeps.
void startSchemaLoad(SchemaLoadCell& cell, const sql::Connection& connection,
                     const logging::LogFn& log);
// Leaves no worker; the previous one is cancelled from a short-lived thread.
void clearSchemaLoad(SchemaLoadCell& cell);
// Leaves no worker and cancels the previous one on this thread (see SchemaLoadWorker::cancel).
void stopSchemaLoad(SchemaLoadCell& cell);

// The worker's body: runs on the calling thread until the load ends, fails or is cancelled.
// Never throws.
void loadSchema(const sql::Connection& connection, const std::shared_ptr<SchemaLoadWorker>& worker,
                const logging::LogFn& log);

}  // namespace lumra::client
