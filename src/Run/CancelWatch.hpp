#pragma once
// The watch over one started query of a run. When the run is cancelled it marks the run
// canceling and asks the driver to cancel the query; when a call of the statement into the driver
// then keeps waiting for the cancel limit, the server has not given the statement up (a server
// that stopped answering never does, and its kernel keeps the socket looking healthy), so the
// watch cuts the connection off: the waiting call fails at once, the statement ends, and the
// executor finds the connection lost.
//
// The limit counts from the cancel, or from the start of the call in progress when that call
// began later, so a statement still busy with rows the server has already sent is never cut
// off: only a wait on the server is.
// Threads: DriverCalls is shared by the executor's thread (begin, and the guard's end) and the
// watch's thread (current); watchCancel runs on the watch's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Run/CancelSignal.hpp"

namespace lumra::run {

using WatchClock = std::chrono::steady_clock;

// The executor's calls into the driver for one statement, one at a time.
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

struct CancelWatch {
  std::shared_ptr<CancelSignal> cancel;
  std::function<void()> markCanceling;  // marks every statement of the run canceling
  std::function<void()> cancelQuery;    // the driver's cancel action; may be empty
  std::function<void()> cutOff;         // the connection's cut; may be empty
  std::chrono::milliseconds limit{};
};

// Waits for the run's cancel; returns at once, doing nothing, once stop is requested (the
// statement ended) before it. On the cancel: marks the run canceling, runs the driver's cancel
// action on a thread of its own (joined before this returns; the action bounds its own waits),
// and cuts the connection off once a call of calls has waited for watch.limit (see above), then
// sets cutOff. Returns once stop is requested or the connection has been cut off (without a cut,
// once the driver's cancel action has returned).
void watchCancel(const std::stop_token& stop, const CancelWatch& watch, const DriverCalls& calls,
                 std::atomic<bool>& cutOff);

}  // namespace lumra::run
