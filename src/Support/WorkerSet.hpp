#pragma once
// A set of worker threads with one owner. Each started piece of work runs once on its own
// std::jthread; threads that have finished are joined at the next start and at stop(), so the set
// never grows with work that is done. stop() asks every running thread to stop through its
// std::stop_token (work that blocks in a call arranges to be woken, for example with a
// std::stop_callback that closes what it waits on) and joins them all; the destructor calls it.
//
// Threads: start, stop and running may be called from any thread, except that work running in
// the set must never call stop() on its own set (it would wait for itself).
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lumra::support {

class WorkerSet {
 public:
  WorkerSet() = default;
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;
  ~WorkerSet() { stop(); }

  // Runs work on a new thread. An exception leaving work is discarded (work reports its own
  // failures). Throws std::system_error when no thread can be started; nothing is kept then.
  // After stop() the set accepts work again.
  void start(std::function<void(std::stop_token)> work);

  // Requests stop on every running thread and waits for all of them to end.
  void stop();

  // The threads not yet joined (finished ones included until the next start or stop).
  std::size_t size() const;

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::list<Worker> workers_;
};

}  // namespace lumra::support
