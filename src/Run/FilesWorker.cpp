#include "Run/FilesWorker.hpp"

#include <stop_token>
#include <utility>

namespace lumra::run {

FilesWorker::~FilesWorker() {
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
  }
  changed_.notify_all();
  drain();
  thread_.wait();
}

void FilesWorker::hand(Job job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < capacity_; });
  if (!started_) {
    thread_.start([this](std::stop_token) { runJobs(); });
    started_ = true;
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void FilesWorker::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool FilesWorker::drainFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void FilesWorker::runJobs() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // Jobs still queued run even when a stop is requested: each records its statement.
      changed_.wait(lock, [this] { return !queue_.empty() || draining_; });
      if (queue_.empty()) {
        started_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    changed_.notify_all();
    try {
      job();
    } catch (...) {
      // The job says its outcome itself; nothing of it may end the thread.
    }
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace lumra::run
