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
void closeStale(ReaderConnection connection) noexcept {
  int keep = 1;
  // The connection is closed as it goes out of scope, with the setting made.
  sqlite3_file_control(connection.db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

}  // namespace

std::optional<ReaderKey> ReaderPool::keyOf(const std::filesystem::path& path) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return ReaderKey{path.string(), status.st_dev, status.st_ino, forgets_};
}

std::optional<ReaderConnection> ReaderPool::take(const ReaderKey& key) {
  std::vector<ReaderConnection> stale;
  std::optional<ReaderConnection> found;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->key.path != key.path) {
        ++it;
      } else if (!found && sameFile(it->key, key)) {
        found.emplace(std::move(it->connection));
        it = idle_.erase(it);
      } else if (!sameFile(it->key, key)) {
        stale.push_back(std::move(it->connection));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ReaderConnection& connection : stale) closeStale(std::move(connection));
  return found;
}

void ReaderPool::giveBack(const ReaderKey& key, ReaderConnection connection) noexcept {
  std::optional<ReaderConnection> oldest;
  ReaderKey kept = key;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (kept.forgets == forgets_) {
        idle_.push_front(Kept{std::move(kept), std::move(connection)});
        if (idle_.size() > kMaxIdle) {
          oldest.emplace(std::move(idle_.back().connection));
          idle_.pop_back();
        }
        break;
      }
    }
    // A result was forgotten since key was made, most often another one (every store forgets
    // its own new file): it is stale only when its path now names another file, or none. It
    // holds its file open, so no other file can have taken its inode meanwhile.
    const std::optional<ReaderKey> now = keyOf(key.path);
    if (!now || !sameFile(*now, key)) {
      closeStale(std::move(connection));
      return;
    }
    kept.forgets = now->forgets;
  }
  // Closed outside the lock: closing the last connection of a file copies its log into it.
  oldest.reset();
}

void ReaderPool::forget(const std::filesystem::path& path) noexcept {
  std::vector<ReaderConnection> closed;
  {
    std::lock_guard lock(mutex_);
    ++forgets_;
    const std::string name = path.string();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->key.path == name) {
        closed.push_back(std::move(it->connection));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace lumra::cache
