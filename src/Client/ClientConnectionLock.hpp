#pragma once
// The lock that serialises every use and replacement of the one open database connection.
// Not re-entrant: a holder that acquires again waits for ever. Waiters are served in no
// particular order. A guard may be moved to, and released on, another thread (a request's
// resource scope releases it after the response has been sent).
// Threads: any thread may acquire; the lock outlives every guard.
#include <condition_variable>
#include <mutex>

namespace lumra::client {

class ConnectionLock;

// Holds the lock until destroyed or release() is called; movable, not copyable.
class ConnectionLockGuard {
 public:
  ConnectionLockGuard() = default;
  ConnectionLockGuard(ConnectionLockGuard&& other) noexcept : lock_(other.lock_) {
    other.lock_ = nullptr;
  }
  ConnectionLockGuard& operator=(ConnectionLockGuard&& other) noexcept;
  ConnectionLockGuard(const ConnectionLockGuard&) = delete;
  ConnectionLockGuard& operator=(const ConnectionLockGuard&) = delete;
  ~ConnectionLockGuard() { release(); }

  // Frees the lock; does nothing when already released.
  void release() noexcept;
  bool holds() const noexcept { return lock_ != nullptr; }

 private:
  friend class ConnectionLock;
  explicit ConnectionLockGuard(ConnectionLock* lock) : lock_(lock) {}
  ConnectionLock* lock_ = nullptr;  // null when released
};

class ConnectionLock {
 public:
  ConnectionLock() = default;
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

  // Waits, with no time limit, until the lock is free and takes it.
  ConnectionLockGuard acquire();
  // Waits until the lock is free and takes it, or until giveUp() is true: then the guard holds
  // nothing. giveUp is evaluated under the lock's own mutex (it must not take this lock), at
  // the start, whenever the lock is freed and whenever wake() is called.
  template <class GiveUp>
  ConnectionLockGuard acquireUnless(GiveUp&& giveUp) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !held_ || giveUp(); });
    if (held_) return ConnectionLockGuard();
    held_ = true;
    return ConnectionLockGuard(this);
  }
  // Has every acquireUnless waiter evaluate its giveUp again.
  void wake();
  // Takes the lock when free; a guard that holds nothing otherwise.
  ConnectionLockGuard tryAcquire();
  bool isFree() const;

 private:
  friend class ConnectionLockGuard;
  void unlock() noexcept;

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;  // guarded by mutex_
};

}  // namespace lumra::client
