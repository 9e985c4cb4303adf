#pragma once
// The cancel watcher of a run: one thread for all of the run's statements that turns the run's
// cancel signal into the cancel of the query under way, and ends that query within a bound also
// on a server that has stopped answering.
//
// A statement arms the watcher when its query has started and disarms it when the statement
// ends. When the signal is filled while a query is armed, the watcher marks the run canceling and
// has the driver's cancel action run, once per arming. When a call of the statement into the
// driver then keeps waiting for the cut-off time (the server's share of the cancel limit, so that
// the reconnect after the cut has the rest), the server has not given the statement up (a
// server that stopped answering never does, and its kernel keeps the socket looking healthy), so
// the watcher cuts the connection off: the waiting call fails at once, the statement ends, and
// the executor finds the connection lost. The time counts from the cancel, or from the start of
// the call in progress when that call began later, so a statement still busy with rows the
// server has already sent is never cut off: only a wait on the server is.
//
// Once the run is marked canceling, an arming without a cancel action (a statement whose turn
// came after the cancel) leaves the watcher's thread asleep: the thread looks for armings at
// least once per cut-off time and times the cut from the arming, so such a statement costs no
// handover between threads unless one of its calls waits on the server.
//
// A signal filled while nothing is armed does nothing here: the next statement finds it set
// before it starts a query. The watcher's thread is started by the first arming, so a run that
// starts no query starts no thread; the cancel action runs on a second thread, started by the
// first cancel, so that a request stuck on the server cannot hold back the cut.
// Threads: arm and disarm are called by the executor's one thread, which also marks its calls in
// DriverCalls; the marking, the watch over the calls and the cut run on the watcher's thread,
// the cancel action on its request thread. The watcher owns and joins both.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "Run/CancelSignal.hpp"
#include "Support/TaskThread.hpp"

namespace lumra::run {

using WatchClock = std::chrono::steady_clock;

// The executor's calls into the driver for one statement, one at a time.
// Threads: begin and the guard's end on the executor's thread, current on any.
class DriverCalls {
 public:
  struct Call {
    std::uint64_t number = 0;  // tells apart two calls that began at the same instant
    WatchClock::time_point since{};
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Ends the call it was returned for when it goes out of scope.
  class Guard {
   public:
    explicit Guard(DriverCalls& calls) : calls_(calls) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { calls_.end(); }

   private:
    DriverCalls& calls_;
  };

  // Marks a call into the driver as waiting from now until the guard ends.
  // Requires: no other call of this statement is in progress.
  [[nodiscard]] Guard begin();
  // The call in progress, or nullopt between calls.
  std::optional<Call> current() const;

 private:
  void end() noexcept;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::uint64_t count_ = 0;
  std::optional<Call> current_;
};

class CancelWatcher {
 public:
  // markCanceling runs before each cancel action; cutOffAfter is how long a call may keep
  // waiting after the cancel (the giveUp share of the cancel limit). Starts no thread.
  CancelWatcher(std::shared_ptr<const CancelSignal> signal, std::function<void()> markCanceling,
                std::chrono::milliseconds cutOffAfter);
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;
  // Stops the threads (waiting for a cancel action under way) and joins them.
  ~CancelWatcher();

  // Arms the watcher for one started query: from now until disarm() a filled signal (one filled
  // before included) runs the marking and cancelQuery, once (the marking is left out once it has
  // run, when cancelQuery is empty), and then, while a call of calls has
  // waited for the cut-off time, cutOff, once. Either action may be empty (a driver without a
  // cancel, or one whose connection cannot be cut off: then nothing is cut). Throws
  // std::system_error when the thread cannot be started; the watcher is then not armed.
  // Requires: not armed; calls outlives the arming.
  void arm(const DriverCalls& calls, std::function<void()> cancelQuery,
           std::function<void()> cutOff);
  // Disarms it. Once this returns, none of this arming's actions runs any more: a cut under way
  // and the cancel action are waited for (the drivers end their cancel requests by the cut, so
  // that this adds nothing to a cancel on a server that does not answer).
  void disarm();

 private:
  void watch(std::stop_token stop);
  // Waits until an arming has yet to fire (true) or stop is requested (false).
  // Requires: lock holds mutex_.
  bool waitForArming(std::unique_lock<std::mutex>& lock, const std::stop_token& stop);
  // Runs the cancel action on the request thread, or here when that cannot be started.
  void requestCancel(std::function<void()> cancelQuery);
  // Waits until a call of the armed query has waited for the cut-off time since the later of
  // asked and its start (true), or the arming ends or stop is requested first (false).
  // Requires: lock holds mutex_.
  bool waitForStuckCall(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                        WatchClock::time_point asked);

  const std::shared_ptr<const CancelSignal> signal_;
  const std::function<void()> markCanceling_;
  const std::chrono::milliseconds cutOffAfter_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  const DriverCalls* calls_ = nullptr;  // set while armed
  std::function<void()> cancelQuery_;   // set while armed
  std::function<void()> cutOff_;        // set while armed
  bool armed_ = false;
  bool fired_ = false;    // this arming's cancel has run or is running
  bool running_ = false;  // the marking, the watch over the calls or the cut is under way
  bool marked_ = false;   // the marking has run: the signal is filled for good
  bool quiet_ = false;    // this arming has nothing to do at once: marked_, and no cancel action
  WatchClock::time_point armedAt_{};
  // Started by the first cancel; the watcher's thread hands it the cancel actions.
  support::TaskThread request_;
  // Last, so the thread starts after everything it uses and is joined before it goes.
  std::jthread thread_;
};

}  // namespace lumra::run
