/*
 * Loads a database's tables and columns on a background thread and lets readers poll the progress
 * as snapshots. startSchemaLoad puts a worker in the cell and runs loadSchema, which reconnects,
 * registers the closing of that connection as the cancel action, then streams tables before
 * columns into the worker's status. Readers reach that status through the cell and rebuild the
 * schema from the published rows. Cell, worker and status each have a mutex of their own, and a
 * cancel closes the connection with the worker's mutex released.
 */
#include "Client/SchemaLoad.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Support/FailureText.hpp"

namespace lumra::client {

namespace {

// The worker's own connection, closed exactly once: by the worker as it ends, or by a cancel
// from another thread, whichever comes first.
class OwnConnection {
 public:
  explicit OwnConnection(sql::Connection connection) : connection_(std::move(connection)) {}

  const sql::RawConnection& raw() const noexcept { return connection_.cRaw; }

  void close() noexcept {
    // exchange returns the old value, so of two threads closing at once one goes on to cClose and
    // the other returns, perhaps before that close has finished.
    if (closed_.exchange(true)) return;
    try {
      if (connection_.cClose) connection_.cClose();
    } catch (...) {
      // The worker's connection is private to it; there is nobody to report a failed close to.
    }
  }

 private:
  const sql::Connection connection_;
  std::atomic<bool> closed_{false};
};

// What ends a pass early.
enum class PassEnd { Done, Failed, Cancelled };

// Hands the items to onItem in stream order until the listing is exhausted. failure is written
// only when the result is Failed; items passed on before a failure or cancel are not taken back.
template <class T, class OnItem>
PassEnd runPass(const sql::Listing<T>& listing, SchemaLoadWorker& worker, std::string& failure,
                OnItem onItem) {
  // Declared outside the inner block so that the stream, which was opened with this scope, is
  // destroyed before cleanup() runs.
  sql::ResourceScope scope;
  PassEnd end = PassEnd::Done;
  {
    std::unique_ptr<sql::Stream<T>> stream = listing(scope);
    while (end == PassEnd::Done) {
      if (worker.cancelled()) {
        end = PassEnd::Cancelled;
        break;
      }
      sql::Outcome<std::optional<std::vector<T>>> batch = stream->next();
      // Asked again before the batch is looked at: a cancel closes the connection, which can make
      // next() fail, and that must count as Cancelled rather than as a failure to report.
      if (worker.cancelled()) {
        end = PassEnd::Cancelled;
      } else if (batch.isFailure()) {
        failure = batch.failure().message;
        end = PassEnd::Failed;
      } else if (!batch.result()) {
        // Only an empty optional ends the listing, with end still Done; a batch with no items just
        // leads to the next one.
        break;
      } else {
        for (T& item : *batch.result()) {
          if (worker.cancelled()) {
            end = PassEnd::Cancelled;
            break;
          }
          onItem(std::move(item));
        }
      }
    }
  }
  scope.cleanup();
  return end;
}

void publishFailure(SchemaStatusCell& status, const logging::LogFn& log, std::string message) {
  // The status takes a copy and comes first, so readers see the failure even when logging throws.
  status.fail(message);
  try {
    logging::emitLogEvent(log, SchemaErr{std::move(message)});
  } catch (...) {
    // The failure is published; losing its log record must not take the worker down.
  }
}

}  // namespace

std::string_view loadingStageText(LoadingStage stage) noexcept {
  switch (stage) {
    case LoadingStage::Tables:
      return "tables";
    case LoadingStage::Columns:
      return "columns";
    case LoadingStage::Finished:
      return "finished";
  }
  return "tables";
}

support::Json SchemaErr::data() const {
  return support::JsonObject{{"errorMessage", schemaErrMessage}};
}

std::shared_ptr<const SchemaLoadStatus> SchemaStatusCell::snapshot() const {
  Published published;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any new row, stage or failure makes published_ differ from the key, so a kept snapshot is
    // reused only while nothing has changed.
    if (cached_ && cachedFor_ == published_) return cached_;
    published = published_;
  }
  std::shared_ptr<const SchemaLoadStatus> status;
  if (published.failure) {
    status = std::make_shared<const SchemaLoadStatus>(SchemaLoadFailure{*published.failure});
  } else {
    SchemaTableMap tables;
    // Replays the rows in order: table t1, column t1.a, table t2, column t1.b gives t1 with [a, b]
    // and t2 with none. A table listed again starts over with no columns.
    published.rows.forEach([&tables](const LoggedRow& row) {
      if (!row.column) {
        tables.insert_or_assign(row.table, SchemaColumns{});
      } else if (auto found = tables.find(row.table); found != tables.end()) {
        found->second.push_back(*row.column);
      }
    });
    status = std::make_shared<const SchemaLoadStatus>(
        SchemaLoadProgress{published.stage, std::move(tables)});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Readers may rebuild at the same time and the last to finish is kept. Key and snapshot are
  // stored under one lock, so an older pair merely fails the next comparison.
  cachedFor_ = std::move(published);
  cached_ = status;
  return status;
}

void SchemaStatusCell::publish(std::optional<LoadingStage> stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (final_) return;
  // Appended rows become visible to readers here; without a stage argument the stage stays as it
  // was.
  published_.rows = log_.prefix();
  if (stage) published_.stage = *stage;
  final_ = published_.stage == LoadingStage::Finished;
}

void SchemaStatusCell::addTable(sql::SchemaPath table) {
  // Has to copy the path before the next line moves it into the log.
  listed_.insert(table);
  log_.append(LoggedRow{std::move(table), std::nullopt});
  publish();
}

void SchemaStatusCell::beginColumns() { publish(LoadingStage::Columns); }

void SchemaStatusCell::addColumn(const sql::SchemaPath& table, std::string name,
                                 sql::ColumnType type) {
  // An unlisted table's column changes nothing, so it is not kept; the status is the same.
  if (!listed_.contains(table)) return;
  log_.append(LoggedRow{table, std::pair{std::move(name), type}});
  publish();
}

void SchemaStatusCell::finish() { publish(LoadingStage::Finished); }

void SchemaStatusCell::fail(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first end wins: a failure after finish() is ignored, as is a second failure.
  if (final_) return;
  published_.failure = std::move(message);
  published_.rows = {};
  final_ = true;
}

void SchemaLoadWorker::cancel() {
  std::function<void()> interrupt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    // Taken out under the lock but run after it, so the worker's cancelled() never waits for a
    // close. A second cancel finds nothing left to run.
    interrupt = std::move(interrupt_);
    interrupt_ = nullptr;
  }
  if (interrupt) interrupt();
}

bool SchemaLoadWorker::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool SchemaLoadWorker::setInterrupt(std::function<void()> interrupt) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Flag and action share one lock, so a cancel either came earlier and is reported here, or comes
  // later and finds the action.
  if (cancelled_) return false;
  interrupt_ = std::move(interrupt);
  return true;
}

std::shared_ptr<SchemaLoadWorker> SchemaLoadCell::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return worker_;
}

std::shared_ptr<SchemaLoadWorker> SchemaLoadCell::exchange(
    std::shared_ptr<SchemaLoadWorker> worker) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(worker_, worker);
  return worker;
}

std::shared_ptr<const SchemaLoadStatus> SchemaLoadCell::currentStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!worker_) return nullptr;
  // Takes the status's mutex while holding the cell's; keep that order wherever both are needed.
  return worker_->status()->snapshot();
}

SchemaLoadCell::~SchemaLoadCell() {
  // Joined here rather than by the member's destructor so that no worker outlives the cell's
  // other members while it is being cancelled.
  threads_.stop();
}

void SchemaLoadCell::cancelLater(std::shared_ptr<SchemaLoadWorker> worker) {
  if (!worker) return;
  try {
    // The thread holds its own reference, since the cell has already let go of this worker. It
    // ignores the stop token, so a cancel once begun is carried through.
    threads_.start([worker](std::stop_token) { worker->cancel(); });
  } catch (const std::system_error&) {
    // No thread to spare: deliver the cancel here rather than leave the worker running.
    worker->cancel();
  }
}

void startSchemaLoad(SchemaLoadCell& cell, const sql::Connection& connection,
                     const logging::LogFn& log) {
  auto worker = std::make_shared<SchemaLoadWorker>();
  // Started before the exchange: if this throws, the cell still holds its previous worker.
  cell.threads_.start([connection, worker, log](std::stop_token stop) {
    // A cell that goes away cancels the load it still runs.
    std::stop_callback cancel(stop, [&worker] { worker->cancel(); });
    // The stop callback lives until this returns, and its destructor waits for a call running on
    // another thread, so its reference to worker stays valid.
    loadSchema(connection, worker, log);
  });
  cell.cancelLater(cell.exchange(worker));
}

void clearSchemaLoad(SchemaLoadCell& cell) { cell.cancelLater(cell.exchange(nullptr)); }

void stopSchemaLoad(SchemaLoadCell& cell) {
  if (std::shared_ptr<SchemaLoadWorker> previous = cell.exchange(nullptr)) previous->cancel();
}

void loadSchema(const sql::Connection& connection, const std::shared_ptr<SchemaLoadWorker>& worker,
                const logging::LogFn& log) {
  SchemaStatusCell& status = *worker->status();
  std::shared_ptr<OwnConnection> own;
  try {
    sql::ReconnectResult reconnected = connection.cReconnect();
    if (auto* failure = std::get_if<sql::ConnectException>(&reconnected)) {
      // A cancel that arrived while connecting reports nothing: nobody reads this status.
      if (!worker->cancelled()) {
        publishFailure(status, log, sql::showConnectException(failure->failure()));
      }
      return;
    }
    own = std::make_shared<OwnConnection>(std::get<sql::Connection>(std::move(reconnected)));
    // False means the cancel came while connecting and had no connection to close, so it is closed
    // here.
    if (!worker->setInterrupt([own] { own->close(); })) {
      own->close();
      return;
    }

    std::string failure;
    PassEnd end = runPass(own->raw().rcTables, *worker, failure, [&](sql::TableItem item) {
      status.addTable(sql::SchemaPath{std::move(item.tableNamespace), std::move(item.tableName)});
    });
    // Columns wait for a complete table pass, because addColumn drops those whose table is not
    // listed yet.
    if (end == PassEnd::Done) {
      status.beginColumns();
      end = runPass(own->raw().rcColumns, *worker, failure, [&](sql::ColumnItem item) {
        status.addColumn(sql::SchemaPath{std::move(item.tableNamespace), std::move(item.tableName)},
                         std::move(item.columnName), item.columnType);
      });
    }
    switch (end) {
      case PassEnd::Done:
        // Published before the close, so readers need not wait for the connection to go.
        status.finish();
        own->close();
        return;
      case PassEnd::Failed:
        own->close();
        // The cancel may have come after the pass had already ended as Failed; then nothing is
        // published.
        if (!worker->cancelled()) publishFailure(status, log, failure);
        return;
      case PassEnd::Cancelled:
        own->close();
        return;
    }
  } catch (...) {
    // An exception from the driver must not leave the status "still loading" for ever.
    if (own) own->close();
    if (worker->cancelled()) return;
    publishFailure(status, log, support::failureText(std::current_exception()));
  }
}

}  // namespace lumra::client
