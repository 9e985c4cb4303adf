#include "Http/ConnectionTable.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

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

bool ConnectionTable::evicted(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  return found != entries_.end() && found->second.evicted;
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

namespace {

// Whether bytes the peer sent wait in the socket, unread: a request its thread has not yet got to.
bool hasUnreadBytes(int descriptor) {
  int unread = 0;
  return ::ioctl(descriptor, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

bool ConnectionTable::evictLongestIdle() {
  const auto stalledBefore = std::chrono::steady_clock::now() - kStalledBody;
  std::vector<Entry*> waiting;
  for (auto& [id, entry] : entries_) {
    if (entry.phase == Phase::Busy || entry.evicted) continue;
    if (entry.phase == Phase::Receiving && entry.waitingSince > stalledBefore) continue;
    waiting.push_back(&entry);
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const Entry* a, const Entry* b) { return a->waitingSince < b->waitingSince; });
  // A connection that seems to wait may hold a whole request its thread has not read yet (a burst
  // of newcomers comes faster than their threads start): that one is not waiting, and stays.
  const auto longest = std::find_if(waiting.begin(), waiting.end(), [](const Entry* entry) {
    return !hasUnreadBytes(entry->descriptor);
  });
  if (longest == waiting.end()) return false;
  (*longest)->evicted = true;
  --counted_;
  // Wakes the connection's wait for its next request or body bytes; it finds itself evicted, says
  // so and closes. Only the reading side is shut, so that the answer can still be sent.
  ::shutdown((*longest)->descriptor, SHUT_RD);
  return true;
}

}  // namespace lumra::http
