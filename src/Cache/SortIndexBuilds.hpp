#pragma once
// The sort indexes the result cache makes off the reading thread (ResultSource.hpp's
// SortIndexMaker), so that the first pages of a sort are read by a scan meanwhile: one thread for
// each index being made, one index of a file and column at a time, at most kMaxBuilds at once.
// A build that does not start (too many under way, no thread to be had) is left to the page that
// needs its index.
// Threads: startMaking may be called from any thread; the builds run on threads of their own,
// which the destructor interrupts and joins.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "Cache/ReaderPool.hpp"
#include "Cache/ResultSource.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::cache {

class SortIndexBuilds final : public SortIndexMaker {
 public:
  // Builds on connections of pool, which must outlive this object.
  explicit SortIndexBuilds(ReaderPool& pool) : pool_(pool) {}
  SortIndexBuilds(const SortIndexBuilds&) = delete;
  SortIndexBuilds& operator=(const SortIndexBuilds&) = delete;

  void startMaking(const std::filesystem::path& path, std::size_t columnCount,
                   std::int64_t columnNumber) noexcept override;

  static constexpr std::size_t kMaxBuilds = 2;

 private:
  void make(const std::string& key, const std::filesystem::path& path, std::size_t columnCount,
            std::int64_t columnNumber, const std::stop_token& stop) noexcept;

  ReaderPool& pool_;
  std::mutex mutex_;
  std::set<std::string> underWay_;  // guarded by mutex_: the file's path and the column
  // Last, so that its threads are joined before anything they use goes.
  support::WorkerSet workers_;
};

}  // namespace lumra::cache
