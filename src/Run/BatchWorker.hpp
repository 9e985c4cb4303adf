#pragma once
// One consumer on a task thread, fed with row batches through a bounded queue, so that a
// producer (the driver's stream) and its consumers (the cache store, the statistics) work at the
// same time while memory stays bounded by the queue.
//
// A batch is shared, not copied, between the workers it is pushed to. The consumer stops at its
// first failure value or exception; the producer learns it from push() and the outcome from
// finish(). The task thread is borrowed: one worker at a time uses it, and it outlives the
// worker, which has stopped using it when it is destroyed.
// Threads: push and finish are called by the one producer thread; consume runs on the task
// thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Run/RunState.hpp"
#include "Support/Outcome.hpp"
#include "Support/TaskThread.hpp"

namespace lumra::run {

using CellBatch = std::vector<CellRow>;
using SharedBatch = std::shared_ptr<const CellBatch>;

class BatchWorker {
 public:
  using Consume = std::function<std::optional<support::Failure>(const CellBatch&)>;

  // Starts consuming on thread. Throws std::system_error when the thread cannot be started.
  // Requires: no other worker is using thread.
  BatchWorker(Consume consume, std::size_t capacity, support::TaskThread& thread);
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;
  // Stops the consumer without waiting for the queue (a batch being consumed is finished) and
  // waits until it has returned; an outcome not collected by finish() is dropped.
  ~BatchWorker();

  // Queues the batch, waiting while the queue is full. False when the consumer has stopped (a
  // failure or an exception); the batch is then dropped.
  bool push(SharedBatch batch);
  // Ends the input and waits until every queued batch is consumed. Yields the consumer's
  // failure, or rethrows the exception it threw. Requires: called at most once.
  std::optional<support::Failure> finish();

 private:
  void consumeAll(std::stop_token stop);

  Consume consume_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::deque<SharedBatch> queue_;
  bool inputEnded_ = false;
  bool stopped_ = false;  // the consumer failed or threw
  std::optional<support::Failure> failure_;
  std::exception_ptr exception_;
  support::TaskThread& thread_;
  bool finished_ = false;  // finish() has waited for the consumer
};

}  // namespace lumra::run
