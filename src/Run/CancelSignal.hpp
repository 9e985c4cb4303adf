#pragma once
// CancelSignal: a run's one-shot cancellation flag. It starts empty, is filled at most once (a
// second fill does nothing) and never empties again; one fill releases every waiter.
// Threads: every operation may be called from any thread at any time; none but the waits block.
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace lumra::run {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Fills the signal; does nothing when it is already filled. Never blocks.
  void signal();
  bool isSignalled() const;
  // Blocks until the signal is filled; returns at once when it already is.
  void wait() const;
  // Blocks until the signal is filled (true) or stop is requested first (false).
  bool waitUnlessStopped(std::stop_token stop) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any filled_;
  bool signalled_ = false;  // guarded by mutex_
};

}  // namespace lumra::run
