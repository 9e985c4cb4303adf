/*
 * A mutex-guarded map that hands out shared pointers, so bytes found remain readable after the
 * lock is released.
 */
#include "Cache/StoreTemplates.hpp"

namespace lumra::cache {

std::shared_ptr<const std::string> StoreTemplates::find(std::string_view createSql) const {
  std::lock_guard lock(mutex_);
  const auto found = bytes_.find(createSql);
  return found == bytes_.end() ? nullptr : found->second;
}

void StoreTemplates::keep(std::string createSql, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (bytes_.size() >= kMaxTables) return;
  // try_emplace leaves an existing entry untouched, so the first bytes kept for a statement stay.
  bytes_.try_emplace(std::move(createSql), std::make_shared<const std::string>(std::move(bytes)));
}

bool StoreTemplates::full() const {
  std::lock_guard lock(mutex_);
  return bytes_.size() >= kMaxTables;
}

}  // namespace lumra::cache
