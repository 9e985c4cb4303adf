#include "Run/CancelWatcher.hpp"

#include <utility>

namespace lumra::run {

CancelWatcher::CancelWatcher(std::shared_ptr<const CancelSignal> signal,
                             std::function<void()> markCanceling)
    : signal_(std::move(signal)), markCanceling_(std::move(markCanceling)) {}

CancelWatcher::~CancelWatcher() {
  // The jthread requests its stop, which wakes both waits of watch(), and joins.
  thread_.request_stop();
}

void CancelWatcher::arm(std::function<void()> cancelQuery) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelQuery_ = std::move(cancelQuery);
    armed_ = true;
    fired_ = false;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      armed_ = false;
      cancelQuery_ = nullptr;
      throw;
    }
    return;
  }
  changed_.notify_all();
}

void CancelWatcher::disarm() {
  std::function<void()> released;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    armed_ = false;
    released = std::move(cancelQuery_);
    cancelQuery_ = nullptr;
  }
  // The action's captures go outside the lock.
}

void CancelWatcher::watch(std::stop_token stop) {
  // Until the run is cancelled nothing changes hands here: arming and disarming only set state.
  if (!signal_->waitUnlessStopped(stop)) return;
  for (;;) {
    std::function<void()> cancelQuery;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait(lock, stop, [this] { return armed_ && !fired_; })) return;
      fired_ = true;
      running_ = true;
      cancelQuery = cancelQuery_;
    }
    markCanceling_();
    if (cancelQuery) cancelQuery();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace lumra::run
