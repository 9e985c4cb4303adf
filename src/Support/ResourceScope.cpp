#include "Support/ResourceScope.hpp"

#include <vector>

namespace lumra::support {

ResourceScope::~ResourceScope() {
  std::map<std::int64_t, std::function<void()>> remaining;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    remaining.swap(registry_);
  }
  for (auto& [number, action] : remaining) {
    try {
      action();
    } catch (...) {
      // Release failures are secondary to whatever ended the scope.
    }
  }
}

ReleaseHandle ResourceScope::registerRelease(std::function<void()> action) {
  std::int64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      number = nextNumber_--;
      registry_.emplace(number, std::move(action));
      return ReleaseHandle{this, number};
    }
  }
  // The resource was acquired into a scope that has already ended: release it now so nothing
  // leaks, then report the misuse.
  try {
    action();
  } catch (...) {
  }
  throw ScopeClosedError("allocate");
}

void ResourceScope::releaseEarly(const ReleaseHandle& handle) {
  // Numbers start at zero, so a default or foreign handle would otherwise release whatever
  // registration happens to carry its number.
  if (handle.scope != this) return;
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    auto entry = registry_.find(handle.number);
    if (entry == registry_.end()) return;
    action = std::move(entry->second);
    registry_.erase(entry);
  }
  action();
}

void ResourceScope::addUser() {
  std::lock_guard lock(mutex_);
  if (closed_) throw ScopeClosedError("addUser");
  ++users_;
}

void ResourceScope::cleanup() {
  std::map<std::int64_t, std::function<void()>> taken;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw ScopeClosedError("cleanup");
    if (--users_ > 0) return;
    closed_ = true;
    taken.swap(registry_);
  }
  // Ascending numbers: the latest registration has the smallest number and runs first.
  for (auto& [number, action] : taken) {
    try {
      action();
    } catch (...) {
      // Discarded: the remaining releases still run and the work's outcome stands.
    }
  }
}

bool ResourceScope::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace lumra::support
