#pragma once
// The cancel watcher of a run: one thread for all of the run's statements that turns the run's
// cancel signal into the cancel of the query under way. A statement arms the watcher with its
// query's cancel action when the query has started and disarms it when the statement ends; when
// the signal is filled while a query is armed, the watcher marks the run canceling and then calls
// that cancel action, once per arming. A signal filled while nothing is armed does nothing here:
// the next statement finds it set before it starts a query. The thread is started by the first
// arming, so a run that starts no query starts no thread.
// Threads: arm and disarm are called by the executor's one thread; the marking and the cancel
// action run on the watcher's thread, which the watcher owns and joins.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Run/CancelSignal.hpp"

namespace lumra::run {

class CancelWatcher {
 public:
  // markCanceling runs before each cancel action. Starts no thread.
  CancelWatcher(std::shared_ptr<const CancelSignal> signal, std::function<void()> markCanceling);
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;
  // Stops the thread (waiting for a cancel action under way) and joins it.
  ~CancelWatcher();

  // Arms the watcher for one started query: from now until disarm() a filled signal (one filled
  // before included) runs the marking and cancelQuery, once. Throws std::system_error when the
  // thread cannot be started; the watcher is then not armed. Requires: not armed.
  void arm(std::function<void()> cancelQuery);
  // Disarms it. Once this returns, neither the marking nor the cancel action of this arming
  // runs any more; a cancel action under way is waited for.
  void disarm();

 private:
  void watch(std::stop_token stop);

  std::shared_ptr<const CancelSignal> signal_;
  std::function<void()> markCanceling_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::function<void()> cancelQuery_;  // set while armed
  bool armed_ = false;
  bool fired_ = false;    // this arming's cancel has run or is running
  bool running_ = false;  // the marking or the cancel action is under way
  // Last, so the thread starts after everything it uses and is joined before it goes.
  std::jthread thread_;
};

}  // namespace lumra::run
