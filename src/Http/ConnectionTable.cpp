#include "Http/ConnectionTable.hpp"

#include <sys/socket.h>

namespace lumra::http {

ConnectionTable::ConnectionTable(std::size_t capacity) : capacity_(capacity) {}

std::optional<ConnectionTable::Id> ConnectionTable::admit(int descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counted_ >= capacity_ && !evictLongestIdle()) return std::nullopt;
  const Id id = nextId_++;
  entries_.emplace(id, Entry{descriptor, Phase::Idle, false, std::chrono::steady_clock::now()});
  ++counted_;
  return id;
}

bool ConnectionTable::enter(Id id, Phase phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.evicted) return false;
  found->second.phase = phase;
  found->second.waitingSince = std::chrono::steady_clock::now();
  return true;
}

bool ConnectionTable::beginRequest(Id id) { return enter(id, Phase::Receiving); }

void ConnectionTable::bodyProgress(Id id) { (void)enter(id, Phase::Receiving); }

bool ConnectionTable::beginHandling(Id id) { return enter(id, Phase::Busy); }

void ConnectionTable::endRequest(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.phase == Phase::Idle) return;
  found->second.phase = Phase::Idle;
  found->second.waitingSince = std::chrono::steady_clock::now();
}

void ConnectionTable::remove(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  if (!found->second.evicted) --counted_;
  entries_.erase(found);
}

bool ConnectionTable::evictIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return evictLongestIdle();
}

std::size_t ConnectionTable::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool ConnectionTable::evictLongestIdle() {
  const auto stalledBefore = std::chrono::steady_clock::now() - kStalledBody;
  Entry* longest = nullptr;
  for (auto& [id, entry] : entries_) {
    if (entry.phase == Phase::Busy || entry.evicted) continue;
    if (entry.phase == Phase::Receiving && entry.waitingSince > stalledBefore) continue;
    if (longest == nullptr || entry.waitingSince < longest->waitingSince) longest = &entry;
  }
  if (longest == nullptr) return false;
  longest->evicted = true;
  --counted_;
  // Wakes the connection's wait for its next request or body bytes; it finds itself evicted and
  // closes.
  ::shutdown(longest->descriptor, SHUT_RDWR);
  return true;
}

}  // namespace lumra::http
