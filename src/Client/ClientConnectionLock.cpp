/*
 * Builds the lock from a flag, a mutex and a condition variable. The mutex is held only while the
 * flag is read or changed, not for the whole hold, so a guard can be released on another thread
 * than the one that acquired it.
 */
#include "Client/ClientConnectionLock.hpp"

namespace lumra::client {

ConnectionLockGuard& ConnectionLockGuard::operator=(ConnectionLockGuard&& other) noexcept {
  if (this != &other) {
    // Frees a lock this guard still holds; overwriting the pointer alone would leave that lock
    // held for ever.
    release();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

void ConnectionLockGuard::release() noexcept {
  if (lock_ != nullptr) {
    lock_->unlock();
    lock_ = nullptr;
  }
}

ConnectionLockGuard ConnectionLock::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return !held_; });
  held_ = true;
  return ConnectionLockGuard(this);
}

ConnectionLockGuard ConnectionLock::tryAcquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) return ConnectionLockGuard();
  held_ = true;
  return ConnectionLockGuard(this);
}

void ConnectionLock::wake() {
  // Taken and dropped so that a waiter between its check and its wait does not miss the call.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  freed_.notify_all();
}

bool ConnectionLock::isFree() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !held_;
}

void ConnectionLock::unlock() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  // Notified after the mutex is dropped, so the woken waiter does not block on it at once.
  freed_.notify_one();
}

}  // namespace lumra::client
