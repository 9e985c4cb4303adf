#include "Http/ConnectionTable.hpp"

#include <sys/socket.h>

namespace lumra::http {

ConnectionTable::ConnectionTable(std::size_t capacity) : capacity_(capacity) {}

std::optional<ConnectionTable::Id> ConnectionTable::admit(int descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counted_ >= capacity_ && !evictLongestIdle()) return std::nullopt;
  const Id id = nextId_++;
  entries_.emplace(id, Entry{descriptor, false, false, std::chrono::steady_clock::now()});
  ++counted_;
  return id;
}

bool ConnectionTable::beginRequest(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.evicted) return false;
  found->second.busy = true;
  return true;
}

void ConnectionTable::endRequest(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end() || !found->second.busy) return;
  found->second.busy = false;
  found->second.idleSince = std::chrono::steady_clock::now();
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
  Entry* longest = nullptr;
  for (auto& [id, entry] : entries_) {
    if (entry.busy || entry.evicted) continue;
    if (longest == nullptr || entry.idleSince < longest->idleSince) longest = &entry;
  }
  if (longest == nullptr) return false;
  longest->evicted = true;
  --counted_;
  // Wakes the connection's wait for its next request; it finds itself evicted and closes.
  ::shutdown(longest->descriptor, SHUT_RDWR);
  return true;
}

}  // namespace lumra::http
