#pragma once
// The runs that wait for or hold the connection, in the order they came. Runs take the lock in
// the order they entered here (as their POSTs were answered), whatever other users of the lock do
// meanwhile: a run waits for its turn until every run that entered before it has taken the lock
// or left. A close or a replacement of the connection takes it over: it cancels every run
// registered here instead of waiting for each to end, and runs that come while it is pending wait
// for it to end before they wait for the lock, so that they neither hold it back nor run on a
// connection about to close. The run that holds the lock says so here, with whether it has seen
// its connection fail, so that a status check can answer for that connection without queueing a
// statement behind the run's.
// Threads: every member may be called from any thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

#include "Client/ClientConnectionLock.hpp"

namespace lumra::client {

class ConnectionUsers {
 public:
  // The connection's state as the run holding the lock sees it.
  enum class Holder {
    None,     // no run holds the lock
    Reading,  // a run holds it and its connection has not failed it
    Failed,   // a run holds it and has found its connection lost
  };

  class Entry;
  class Takeover;

  // lock: the connection lock, which the runs take in their turn, and which is woken whenever a
  // run starts or stops holding it.
  explicit ConnectionUsers(ConnectionLock& lock) : lock_(lock) {}
  ConnectionUsers(const ConnectionUsers&) = delete;
  ConnectionUsers& operator=(const ConnectionUsers&) = delete;

  // Registers a run that is going to wait for the lock, with how to cancel it (called at most
  // once, possibly on another thread, while the entry lives), last in the line of runs: a
  // takeover from now on cancels it.
  Entry enter(std::function<void()> cancel);
  // Cancels every registered run; the takeover stays pending until the returned value goes.
  [[nodiscard]] Takeover takeOver();
  bool takeoverPending() const;
  Holder holder() const;

 private:
  struct User {
    std::function<void()> cancel;
    bool cancelled = false;
  };
  void leave(std::uint64_t id) noexcept;
  ConnectionLockGuard takeTurnNow(std::uint64_t id);
  ConnectionLockGuard waitForTurn(std::uint64_t id, const std::stop_token& stop);
  void setHolder(Holder holder);
  void endTakeover() noexcept;

  ConnectionLock& lock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, User> users_;
  std::set<std::uint64_t> line_;  // the runs that have neither taken the lock nor left, in order
  int takeovers_ = 0;
  Holder holder_ = Holder::None;
};

// A registered run; leaves the register (and the line) when destroyed, freeing the lock if it
// still holds the turn it took. Movable, not copyable.
class ConnectionUsers::Entry {
 public:
  Entry(Entry&& other) noexcept
      : users_(other.users_), id_(other.id_), turn_(std::move(other.turn_)) {
    other.users_ = nullptr;
  }
  Entry& operator=(Entry&&) = delete;
  Entry(const Entry&) = delete;
  ~Entry();

  // Takes the lock at once when it is free, no run that entered before this one waits for it and
  // no takeover is pending; the entry then keeps it for waitForTurn. Returns whether it holds it.
  // Requires: waitForTurn has not been called.
  bool takeTurnNow() {
    if (!turn_.holds()) turn_ = users_->takeTurnNow(id_);
    return turn_.holds();
  }
  // The lock, held: the one takeTurnNow took, or else taken once no takeover is pending and
  // every run that entered before this one has taken it or left. On stop the waits for the
  // turn and the takeover end early (the run has been cancelled), the lock is still waited for.
  // Requires: called once.
  ConnectionLockGuard waitForTurn(const std::stop_token& stop) {
    if (turn_.holds()) return std::move(turn_);
    return users_->waitForTurn(id_, stop);
  }
  // For the run while it holds the lock: it holds it, it has seen its connection fail or
  // recover, or it is about to free it.
  void holding() { users_->setHolder(Holder::Reading); }
  void failed() { users_->setHolder(Holder::Failed); }
  void released() { users_->setHolder(Holder::None); }

 private:
  friend class ConnectionUsers;
  Entry(ConnectionUsers* users, std::uint64_t id) : users_(users), id_(id) {}
  ConnectionUsers* users_;  // null when moved from
  std::uint64_t id_;
  ConnectionLockGuard turn_;  // the lock takeTurnNow took, until waitForTurn hands it on
};

// A pending takeover; ends when destroyed. Movable, not copyable.
class ConnectionUsers::Takeover {
 public:
  Takeover(Takeover&& other) noexcept : users_(other.users_) { other.users_ = nullptr; }
  Takeover& operator=(Takeover&&) = delete;
  Takeover(const Takeover&) = delete;
  ~Takeover() {
    if (users_ != nullptr) users_->endTakeover();
  }

 private:
  friend class ConnectionUsers;
  explicit Takeover(ConnectionUsers* users) : users_(users) {}
  ConnectionUsers* users_;  // null when moved from
};

}  // namespace lumra::client
