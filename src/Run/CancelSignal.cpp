/*
 * Guards a one-way flag with a mutex and wakes waiters through a condition variable; since the
 * flag is tested under the lock, a fill before the wait is not missed.
 */
#include "Run/CancelSignal.hpp"

namespace lumra::run {

void CancelSignal::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (signalled_) return;
    signalled_ = true;
  }
  filled_.notify_all();
}

bool CancelSignal::isSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

void CancelSignal::wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  filled_.wait(lock, [this] { return signalled_; });
}

bool CancelSignal::waitUnlessStopped(std::stop_token stop) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Yields the flag's final value, so a filled signal gives true even if stop is requested too.
  return filled_.wait(lock, stop, [this] { return signalled_; });
}

}  // namespace lumra::run
