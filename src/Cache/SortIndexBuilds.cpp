#include "Cache/SortIndexBuilds.hpp"

#include <string>
#include <utility>

namespace lumra::cache {

namespace {

// A build's key begins with its file's path and a line end, which no path holds.
std::string keyPrefix(const std::filesystem::path& path) { return path.string() + '\n'; }

}  // namespace

void SortIndexBuilds::startMaking(const std::filesystem::path& path, std::size_t columnCount,
                                  std::int64_t columnNumber) noexcept {
  // The file that was read, so that a build that starts once the result is stored anew makes
  // no index in the new file while its store may still be writing it.
  const support::FileIdentity file = support::identityAt(path.c_str());
  if (file == support::FileIdentity{}) return;
  std::string key;
  std::stop_source stop;
  try {
    key = keyPrefix(path) + std::to_string(columnNumber);
    const std::lock_guard lock(mutex_);
    if (underWay_.size() >= kMaxBuilds || !underWay_.emplace(key, stop).second) return;
  } catch (...) {
    return;  // no memory to note it: nothing started, the page that needs the index makes it
  }
  try {
    workers_.start([this, key, path, file, columnCount, columnNumber,
                    own = stop.get_token()](const std::stop_token& ending) {
      // Stopped by the file's replacement (stopMaking) or by the destructor.
      std::stop_source either;
      const std::stop_callback byFile(own, [&either] { either.request_stop(); });
      const std::stop_callback byEnd(ending, [&either] { either.request_stop(); });
      make(key, path, file, columnCount, columnNumber, either.get_token());
    });
  } catch (...) {
    // No thread to be had: the page that needs the index makes it.
    const std::lock_guard lock(mutex_);
    underWay_.erase(key);
  }
}

void SortIndexBuilds::stopMaking(const std::filesystem::path& path) noexcept {
  std::unique_lock lock(mutex_);
  std::string prefix;
  try {
    prefix = keyPrefix(path);
  } catch (...) {
    return;
  }
  const auto ofTheFile = [&](const auto& build) { return build.first.starts_with(prefix); };
  for (auto& build : underWay_) {
    if (ofTheFile(build)) build.second.request_stop();
  }
  // A stopped build ends within one of SQLite's interrupt checks, or its busy wait's next look.
  ended_.wait(lock, [&] {
    for (const auto& build : underWay_) {
      if (ofTheFile(build)) return false;
    }
    return true;
  });
}

void SortIndexBuilds::make(const std::string& key, const std::filesystem::path& path,
                           const support::FileIdentity& file, std::size_t columnCount,
                           std::int64_t columnNumber, const std::stop_token& stop) noexcept {
  try {
    makeSortIndex(path, file, columnCount, columnNumber, &pool_, stop);
  } catch (...) {
    // The page that needs the index makes it itself, and answers with why it could not.
  }
  const std::lock_guard lock(mutex_);
  underWay_.erase(key);
  ended_.notify_all();
}

}  // namespace lumra::cache
