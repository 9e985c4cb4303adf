#include "Cache/SortIndexBuilds.hpp"

#include <string>

namespace lumra::cache {

void SortIndexBuilds::startMaking(const std::filesystem::path& path, std::size_t columnCount,
                                  std::int64_t columnNumber) noexcept {
  std::string key;
  try {
    key = path.string() + '\n' + std::to_string(columnNumber);
    const std::lock_guard lock(mutex_);
    if (underWay_.size() >= kMaxBuilds || !underWay_.insert(key).second) return;
  } catch (...) {
    return;  // no memory to note it: nothing started, the page that needs the index makes it
  }
  try {
    workers_.start([this, key, path, columnCount, columnNumber](std::stop_token stop) {
      make(key, path, columnCount, columnNumber, stop);
    });
  } catch (...) {
    // No thread to be had: the page that needs the index makes it.
    const std::lock_guard lock(mutex_);
    underWay_.erase(key);
  }
}

void SortIndexBuilds::make(const std::string& key, const std::filesystem::path& path,
                           std::size_t columnCount, std::int64_t columnNumber,
                           const std::stop_token& stop) noexcept {
  try {
    makeSortIndex(path, columnCount, columnNumber, &pool_, stop);
  } catch (...) {
    // The page that needs the index makes it itself, and answers with why it could not.
  }
  const std::lock_guard lock(mutex_);
  underWay_.erase(key);
}

}  // namespace lumra::cache
