/*
 * Keeps one map entry per held folder, with its time and a count of holds. The first hold records
 * the time, later ones only add to the count, and the last release sets the time back and drops
 * the entry. Paths are turned into keys before the lock is taken; the map is read and changed only
 * under it.
 */
#include "Cache/FolderTimes.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "Cache/ResultCacheError.hpp"

namespace lumra::cache {

namespace {

namespace fs = std::filesystem;

std::optional<FolderTimes::Key> keyOf(const fs::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return FolderTimes::Key{status.st_dev, status.st_ino};
}

}  // namespace

FolderTimes::Hold& FolderTimes::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The hold being replaced must be given up first, or its count would never fall and its entry
    // would stay.
    release();
    times_ = std::exchange(other.times_, nullptr);
    key_ = other.key_;
  }
  return *this;
}

void FolderTimes::Hold::restore() const noexcept {
  if (times_ == nullptr) return;
  std::lock_guard lock(times_->mutex_);
  const auto found = times_->kept_.find(key_);
  if (found != times_->kept_.end()) restoreLocked(key_, found->second);
}

void FolderTimes::Hold::release() noexcept {
  // Clearing the pointer first makes a repeated release do nothing, so each hold is counted down
  // once.
  FolderTimes* const times = std::exchange(times_, nullptr);
  if (times == nullptr) return;
  std::lock_guard lock(times->mutex_);
  const auto found = times->kept_.find(key_);
  if (found == times->kept_.end()) return;
  restoreLocked(key_, found->second);
  if (--found->second.holds == 0) times->kept_.erase(found);
}

void FolderTimes::restoreLocked(const Key& key, const Kept& kept) noexcept {
  // Only the folder held: its path may name another one by now, or none (a removal renames the
  // folder away before its connections close).
  if (keyOf(kept.path) != key) return;
  std::error_code ec;
  const fs::file_time_type now = fs::last_write_time(kept.path, ec);
  if (ec || now == kept.modified) return;
  fs::last_write_time(kept.path, kept.modified, ec);
}

FolderTimes::Hold FolderTimes::hold(const fs::path& dir) {
  const std::optional<Key> key = keyOf(dir);
  if (!key) return Hold(nullptr, {});
  std::lock_guard lock(mutex_);
  // An existing entry is left as it is, so a second hold cannot replace the kept time with one the
  // first connection has since moved.
  const auto [found, first] = kept_.try_emplace(*key);
  if (first) {
    std::error_code ec;
    found->second.path = dir;
    found->second.modified = fs::last_write_time(dir, ec);
    if (ec) {
      // No hold counts on this entry yet, so no release would ever remove it.
      kept_.erase(found);
      return Hold(nullptr, {});
    }
  }
  ++found->second.holds;
  return Hold(this, *key);
}

fs::file_time_type FolderTimes::modified(const fs::path& dir) const {
  if (const std::optional<Key> key = keyOf(dir)) {
    std::lock_guard lock(mutex_);
    const auto found = kept_.find(*key);
    if (found != kept_.end()) return found->second.modified;
  }
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(dir, ec);
  if (ec) throw CacheIoError("read modification time of", dir.string(), ec.message(), ec.value());
  return modified;
}

void FolderTimes::changed(const fs::path& dir) {
  const std::optional<Key> key = keyOf(dir);
  if (!key) return;
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(*key);
  if (found == kept_.end()) return;
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(dir, ec);
  // If the new time cannot be read, the one kept before stays.
  if (!ec) found->second.modified = modified;
}

}  // namespace lumra::cache
