#include "Run/CancelWatch.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace lumra::run {

DriverCalls::Guard DriverCalls::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = Call{++count_, WatchClock::now()};
  return Guard(*this);
}

std::optional<DriverCalls::Call> DriverCalls::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void DriverCalls::end() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.reset();
}

namespace {

// Sleeps until the deadline; false when stop was requested first.
bool sleepUntil(const std::stop_token& stop, WatchClock::time_point deadline) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock<std::mutex> lock(mutex);
  return !woken.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

void watchCancel(const std::stop_token& stop, const CancelWatch& watch, const DriverCalls& calls,
                 std::atomic<bool>& cutOff) {
  if (!watch.cancel->waitUnlessStopped(stop) || stop.stop_requested()) return;
  const WatchClock::time_point asked = WatchClock::now();
  if (watch.markCanceling) watch.markCanceling();
  // Beside this thread, so that a request stuck on the server cannot hold back the cut.
  std::jthread request;
  if (watch.cancelQuery) request = std::jthread(watch.cancelQuery);
  // Without a cut, the driver's own cancel is all there is.
  if (!watch.cutOff) return;
  for (;;) {
    const std::optional<DriverCalls::Call> call = calls.current();
    // Between calls nothing waits on the server; look again after a limit's time at the most.
    const WatchClock::time_point due =
        call ? std::max(call->since, asked) + watch.limit : WatchClock::now() + watch.limit;
    if (!sleepUntil(stop, due)) return;
    if (call && calls.current() == call) {
      cutOff = true;
      watch.cutOff();
      return;
    }
  }
}

}  // namespace lumra::run
