#pragma once
// The slot that holds the one open database connection, with the lock that serialises its use.
// Only a holder of the lock changes the slot; reading it without the lock gives a snapshot.
// T is the held record (ClientConnection); values are shared immutable snapshots, so a reader
// keeps its snapshot alive while a holder replaces the slot.
// Threads: every operation may be called from any thread.
#include <memory>
#include <mutex>
#include <utility>

#include "Client/ClientConnectionLock.hpp"

namespace lumra::client {

template <class T>
class ConnectionSlot {
 public:
  using Value = std::shared_ptr<const T>;  // null: no connection

  // The lock held together with the slot's value when it was taken.
  struct Held {
    ConnectionLockGuard guard;
    Value current;
  };

  // Waits for the lock, then reads the slot. The lock stays held until the guard is released.
  Held acquire() {
    ConnectionLockGuard guard = lock_.acquire();
    return Held{std::move(guard), peek()};
  }

  // Holds the lock while update(current) runs; update returns (replacement, result) and the slot
  // then holds exactly the replacement. When update throws, the slot keeps its value unless
  // update called discardOnFailure() (it closed the connection it was given, which must then not
  // stay in the slot), and the lock is freed either way.
  template <class Update>
  auto modify(Update&& update) {
    return modify(lock_.acquire(), std::forward<Update>(update));
  }
  // The same with the lock already taken, as guard holds it; it is freed when update has run.
  // Requires: guard holds this slot's lock.
  template <class Update>
  auto modify(ConnectionLockGuard guard, Update&& update) {
    const ConnectionLockGuard held = std::move(guard);  // freed on the way out, however it goes
    Value current = peek();
    discardOnFailure_ = false;
    try {
      auto [replacement, result] = update(current);
      store(std::move(replacement));
      return std::move(result);
    } catch (...) {
      if (discardOnFailure_) store(nullptr);
      throw;
    }
  }

  // For use inside a modify update only: on a failure the slot is emptied instead of kept.
  void discardOnFailure() noexcept { discardOnFailure_ = true; }

  // The slot's value without taking the lock; may be stale when used.
  Value peek() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

  ConnectionLock& lock() noexcept { return lock_; }

 private:
  void store(Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

  ConnectionLock lock_;
  bool discardOnFailure_ = false;  // written by the lock holder only
  mutable std::mutex mutex_;
  Value value_;  // guarded by mutex_
};

}  // namespace lumra::client
