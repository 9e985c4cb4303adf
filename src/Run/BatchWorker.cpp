/*
 * Passes batches from a producer to a consumer loop through a queue under one mutex. A single
 * condition variable serves both sides, signalling room, new batches, end of input and failure,
 * hence notify_all.
 */
#include "Run/BatchWorker.hpp"

#include <utility>

namespace lumra::run {

// A capacity of 0 becomes 1, or push() would wait for room that never comes.
BatchWorker::BatchWorker(Consume consume, std::size_t capacity, support::TaskThread& thread)
    : consume_(std::move(consume)), capacity_(capacity == 0 ? 1 : capacity), thread_(thread) {
  thread_.start([this](std::stop_token stop) { consumeAll(std::move(stop)); });
}

BatchWorker::~BatchWorker() {
  if (finished_) return;
  thread_.stop();
  thread_.wait();
}

bool BatchWorker::push(SharedBatch batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || queue_.size() < capacity_; });
  if (stopped_) return false;
  queue_.push_back(std::move(batch));
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::optional<support::Failure> BatchWorker::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputEnded_ = true;
  }
  changed_.notify_all();
  // Once the consumer has returned, its outcome can be read without the lock.
  thread_.wait();
  finished_ = true;
  if (exception_) std::rethrow_exception(exception_);
  return std::move(failure_);
}

void BatchWorker::consumeAll(std::stop_token stop) {
  for (;;) {
    SharedBatch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait(lock, stop, [this] { return !queue_.empty() || inputEnded_; })) return;
      // End of input still drains the queue, whereas a stop request abandons it.
      if (queue_.empty() || stop.stop_requested()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    std::optional<support::Failure> failure;
    std::exception_ptr exception;
    try {
      // Runs without the lock, so the producer can keep queuing meanwhile.
      failure = consume_(*batch);
    } catch (...) {
      exception = std::current_exception();
    }
    if (failure || exception) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Releases a producer waiting on a full queue, whose push() then returns false.
        stopped_ = true;
        failure_ = std::move(failure);
        exception_ = exception;
        queue_.clear();
      }
      changed_.notify_all();
      return;
    }
  }
}

}  // namespace lumra::run
