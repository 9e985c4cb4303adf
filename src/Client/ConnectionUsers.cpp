#include "Client/ConnectionUsers.hpp"

#include <utility>
#include <vector>

namespace lumra::client {

ConnectionUsers::Entry::~Entry() {
  if (users_ != nullptr) users_->leave(id_);
}

ConnectionUsers::Entry ConnectionUsers::enter(std::function<void()> cancel) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = ++lastId_;
  users_.emplace(id, User{std::move(cancel)});
  line_.insert(id);
  return Entry(this, id);
}

ConnectionLockGuard ConnectionUsers::takeTurnNow(std::uint64_t id) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (takeovers_ > 0 || *line_.begin() != id) return ConnectionLockGuard();
  }
  // Outside the mutex, which a waiter of the lock may take under the lock's own (holder()). The
  // run stays first in line meanwhile, so no run behind it tries the lock.
  ConnectionLockGuard guard = lock_.tryAcquire();
  if (guard.holds()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      line_.erase(id);
    }
    changed_.notify_all();
  }
  return guard;
}

ConnectionLockGuard ConnectionUsers::waitForTurn(std::uint64_t id, const std::stop_token& stop) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, stop, [&] { return takeovers_ == 0 && *line_.begin() == id; });
  }
  // Only the first in line waits for the lock, so the lock cannot pass to a run behind it.
  ConnectionLockGuard guard = lock_.acquire();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    line_.erase(id);
  }
  changed_.notify_all();
  return guard;
}

ConnectionUsers::Takeover ConnectionUsers::takeOver() {
  std::vector<std::function<void()>> cancels;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++takeovers_;
    for (auto& [id, user] : users_) {
      if (user.cancelled) continue;
      user.cancelled = true;
      cancels.push_back(user.cancel);
    }
  }
  // Outside the mutex: a cancel takes the runs' own lock, under which nothing here is called.
  // The entries stay registered meanwhile only as far as their own run keeps them; a cancel of a
  // run that has ended since does nothing.
  for (const auto& cancel : cancels) cancel();
  return Takeover(this);
}

bool ConnectionUsers::takeoverPending() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return takeovers_ > 0;
}

ConnectionUsers::Holder ConnectionUsers::holder() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return holder_;
}

void ConnectionUsers::leave(std::uint64_t id) noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    users_.erase(id);
    line_.erase(id);
  }
  changed_.notify_all();
}

void ConnectionUsers::setHolder(Holder holder) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    holder_ = holder;
  }
  lock_.wake();
}

void ConnectionUsers::endTakeover() noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --takeovers_;
  }
  changed_.notify_all();
}

}  // namespace lumra::client
