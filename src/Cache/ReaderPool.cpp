#include "Cache/ReaderPool.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace lumra::cache {

namespace {

bool sameFile(const ReaderKey& a, const ReaderKey& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode;
}

// Closes a connection whose path may name another file by now: it keeps the log and its shared
// memory, which SQLite would otherwise remove by name, whoever's they are now.
void closeStale(SqliteDb db) noexcept {
  int keep = 1;
  // db is closed as it goes out of scope, with the setting made.
  sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

}  // namespace

std::optional<ReaderKey> ReaderPool::keyOf(const std::filesystem::path& path) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return ReaderKey{path.string(), status.st_dev, status.st_ino, forgets_};
}

std::optional<SqliteDb> ReaderPool::take(const ReaderKey& key) {
  std::vector<SqliteDb> stale;
  std::optional<SqliteDb> found;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->key.path != key.path) {
        ++it;
      } else if (!found && sameFile(it->key, key)) {
        found.emplace(std::move(it->db));
        it = idle_.erase(it);
      } else if (!sameFile(it->key, key)) {
        stale.push_back(std::move(it->db));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (SqliteDb& db : stale) closeStale(std::move(db));
  return found;
}

void ReaderPool::giveBack(const ReaderKey& key, SqliteDb db) noexcept {
  std::optional<SqliteDb> stale;
  std::optional<SqliteDb> oldest;
  {
    std::lock_guard lock(mutex_);
    if (key.forgets != forgets_) {
      stale.emplace(std::move(db));  // its file may be gone or made anew by now
    } else {
      idle_.push_front(Kept{key, std::move(db)});
      if (idle_.size() > kMaxIdle) {
        oldest.emplace(std::move(idle_.back().db));
        idle_.pop_back();
      }
    }
  }
  // Both closed outside the lock: closing the last connection of a file copies its log into it.
  if (stale) closeStale(std::move(*stale));
}

void ReaderPool::forget(const std::filesystem::path& path) noexcept {
  std::vector<SqliteDb> closed;
  {
    std::lock_guard lock(mutex_);
    ++forgets_;
    const std::string name = path.string();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->key.path == name) {
        closed.push_back(std::move(it->db));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace lumra::cache
