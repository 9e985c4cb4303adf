#include "Run/CancelWatcher.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace lumra::run {

namespace {

// How often at the most an idle watcher looks for quiet armings, when the cut-off time is shorter.
constexpr std::chrono::milliseconds kShortestLook{1};

}  // namespace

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

CancelWatcher::CancelWatcher(std::shared_ptr<const CancelSignal> signal,
                             std::function<void()> markCanceling,
                             std::chrono::milliseconds cutOffAfter)
    : signal_(std::move(signal)),
      markCanceling_(std::move(markCanceling)),
      cutOffAfter_(cutOffAfter) {}

CancelWatcher::~CancelWatcher() {
  // The jthread requests its stop, which wakes every wait of watch(), and joins; the request
  // thread goes after it.
  thread_.request_stop();
}

void CancelWatcher::arm(const DriverCalls& calls, std::function<void()> cancelQuery,
                        std::function<void()> cutOff) {
  bool quiet = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ = &calls;
    cancelQuery_ = std::move(cancelQuery);
    cutOff_ = std::move(cutOff);
    armed_ = true;
    fired_ = false;
    armedAt_ = WatchClock::now();
    quiet = quiet_ = marked_ && !cancelQuery_;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      armed_ = false;
      calls_ = nullptr;
      cancelQuery_ = nullptr;
      cutOff_ = nullptr;
      throw;
    }
    return;
  }
  if (!quiet) changed_.notify_all();
}

void CancelWatcher::disarm() {
  std::function<void()> cancelQuery;
  std::function<void()> cutOff;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    armed_ = false;
    // An idle watcher waits for an arming, which this is not: only one under way is told.
    if (running_) {
      changed_.notify_all();
      changed_.wait(lock, [this] { return !running_; });
    }
    calls_ = nullptr;
    cancelQuery = std::move(cancelQuery_);
    cutOff = std::move(cutOff_);
    cancelQuery_ = nullptr;
    cutOff_ = nullptr;
  }
  request_.wait();
  // The actions' captures go outside the lock.
}

void CancelWatcher::watch(std::stop_token stop) {
  // Until the run is cancelled nothing changes hands here: arming and disarming only set state.
  if (!signal_->waitUnlessStopped(stop)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!waitForArming(lock, stop)) return;
    fired_ = true;
    running_ = true;
    const bool quiet = quiet_;
    const WatchClock::time_point asked = quiet ? armedAt_ : WatchClock::now();
    std::function<void()> cancelQuery = cancelQuery_;
    lock.unlock();
    if (!quiet) markCanceling_();
    if (cancelQuery) requestCancel(std::move(cancelQuery));
    lock.lock();
    marked_ = true;
    // Without a cut, the driver's own cancel is all there is.
    if (cutOff_ && waitForStuckCall(lock, stop, asked)) {
      std::function<void()> cutOff = cutOff_;
      lock.unlock();
      cutOff();
      lock.lock();
    }
    running_ = false;
    changed_.notify_all();
  }
}

bool CancelWatcher::waitForArming(std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
  const auto armedAndUnfired = [this] { return armed_ && !fired_; };
  if (!marked_) return changed_.wait(lock, stop, armedAndUnfired);
  // A quiet arming is found within the cut-off time of its start, before any of its calls can
  // have waited that long, so its cut comes when a told one's would.
  const std::chrono::milliseconds look = std::max(cutOffAfter_, kShortestLook);
  while (!stop.stop_requested()) {
    if (changed_.wait_for(lock, stop, look, armedAndUnfired)) return true;
  }
  return false;
}

void CancelWatcher::requestCancel(std::function<void()> cancelQuery) {
  try {
    request_.start([cancelQuery](std::stop_token) { cancelQuery(); });
  } catch (const std::system_error&) {
    // The cut then waits for the request, which the driver bounds by the same time.
    cancelQuery();
  }
}

bool CancelWatcher::waitForStuckCall(std::unique_lock<std::mutex>& lock,
                                     const std::stop_token& stop, WatchClock::time_point asked) {
  for (;;) {
    const std::optional<DriverCalls::Call> call = calls_->current();
    // Between calls nothing waits on the server; look again after the cut-off time at the most.
    const WatchClock::time_point due =
        call ? std::max(call->since, asked) + cutOffAfter_ : WatchClock::now() + cutOffAfter_;
    if (changed_.wait_until(lock, stop, due, [this] { return !armed_; })) return false;
    if (stop.stop_requested()) return false;
    if (call && calls_->current() == call) return true;
  }
}

}  // namespace lumra::run
