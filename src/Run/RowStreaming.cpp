#include "Run/RowStreaming.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Run/BatchWorker.hpp"
#include "Run/RunThreads.hpp"
#include "Run/StatementEnding.hpp"
#include "Run/StatementRecord.hpp"
#include "Support/TaskThread.hpp"

namespace lumra::run::execution {

namespace {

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

// The two consumers of the computing stage: the cache writer (absent for a statement without
// columns) and the statistics. A result that fits in one batch is handed to them on the
// executor's thread when its stream has ended; a longer one goes to the run's consumer threads,
// which then work beside the driver's stream. Handing a batch to another thread and waiting for
// it would cost a statement of a long script more than everything else it does. Nothing is held
// beyond one batch.
class Consumers {
 public:
  // batches: the pool the statement's rows are converted into, or null; queueBatches: how far
  // each consumer may lag behind; threads: the run's, whose store and stats threads they run on.
  Consumers(cache::ResultWriter* writer, StatsSink& stats, std::shared_ptr<CellBatchPool> batches,
            std::size_t queueBatches, RunThreads& threads)
      : writer_(writer),
        stats_(stats),
        batches_(std::move(batches)),
        queueBatches_(queueBatches),
        threads_(threads) {}

  // Whether the batches went to the consumer threads: otherwise the one batch, if any, is held.
  bool started() const noexcept { return statsWorker_.has_value(); }
  // The batch held while it may be the only one (null: none), which the consumers then leave.
  SharedBatch takeHeld() noexcept { return std::move(held_); }

  // Passes the batch on; false once a consumer has stopped (a failure or an exception).
  bool take(CellBatch batch) {
    if (batch.empty()) return true;
    if (batches_) return take(batches_->share(std::move(batch)));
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
    if (writer_) {
      store_.emplace([writer = writer_](const CellBatch& batch) { return writer->append(batch); },
                     queueBatches_, threads_.store);
    }
    statsWorker_.emplace(
        [&stats = stats_](const CellBatch& batch) -> std::optional<support::Failure> {
          stats.push(batch);
          return std::nullopt;
        },
        queueBatches_, threads_.stats);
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
  std::shared_ptr<CellBatchPool> batches_;
  std::size_t queueBatches_;
  RunThreads& threads_;
  SharedBatch held_;  // the first batch, while it may be the only one
  // Each stops and waits for its thread when the consumers go, which the caller makes happen
  // before the writer and the statistics go.
  std::optional<BatchWorker> store_;
  std::optional<BatchWorker> statsWorker_;
};

}  // namespace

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

support::Outcome<PipelineResult> runPipeline(SComputing& state, const StmtEnv& env) {
  const RunServices& services = env.services;
  std::unique_ptr<StatsSink> stats = services.stats(state.columns);
  std::optional<cache::ResultWriter> writer;
  if (!state.columns.empty()) {
    writer.emplace(services.cache->writeResultRows(env.statement.datasetId, state.columns));
  }
  Consumers consumers(writer ? &*writer : nullptr, *stats, env.batches, services.queueBatches,
                      env.threads);  // after what it feeds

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
    // Rows come here only after the first rows were kept whole (so cap > 0 and rowCount <= cap):
    // with no room left, any row of the batch is one beyond those kept.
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
  // Files written once the cache's folder moved went with it, or (its path made anew meanwhile)
  // into a folder that is not the one the back end holds: the result is not kept either way.
  cache.requireHeld();
  return std::nullopt;
}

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
      failure = exceptionWords(std::current_exception(), *job->cache);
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
        // The statement's rows had all come: it ran, and only its files failed.
        status = failedWith(afterSendFailureText(*failure, end), end, false);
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
    work();  // no thread to spare: this thread writes the files itself
  }
}

}  // namespace lumra::run::execution
