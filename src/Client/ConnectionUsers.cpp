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
  return Entry(this, id);
}

void ConnectionUsers::waitWhileTakenOver(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, stop, [this] { return takeovers_ == 0; });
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
  const std::lock_guard<std::mutex> lock(mutex_);
  users_.erase(id);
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
