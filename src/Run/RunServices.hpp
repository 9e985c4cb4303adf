#pragma once
// What the run executor (ExecuteRun.hpp) works with besides the connection: the result cache,
// the statistics, the limits of a statement's rows and of a cancel, the folders the back end
// holds, and the reconnect that replaces a lost connection.
// Threads: plain values, read by the executor's thread; the reconnect is called on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Run/StatsSink.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::run {

inline constexpr std::int64_t kMaxResultRows = 1'000'000;

// What a reconnect gave: the replacement, or none (attempted false when none was tried, as for a
// connection being closed or replaced).
struct Reconnected {
  std::optional<sql::Connection> connection;
  bool attempted = true;
};
// Opens a replacement for a lost connection. The attempt takes no longer than limit when one is
// given, else as long as a connect may.
using ReconnectAction = std::function<Reconnected(std::optional<std::chrono::milliseconds> limit)>;

struct RunServices {
  const cache::ResultCache* cache = nullptr;  // never null
  StatsFunction stats = noStatistics();
  std::int64_t maxResultRows = kMaxResultRows;  // rows stored per statement at most
  std::size_t queueBatches = 8;                 // batches each consumer may lag behind
  // How long a cancelled statement may take on a server that does not answer, its cut and
  // reconnect together (ExecuteRun.hpp).
  std::chrono::milliseconds cancelLimit = sql::kCancelTimeLimit;
  // The folders the back end holds besides the cache's. Each statement is sent only once these
  // and the cache's are found where they were (kNotSentText): the outcome of one sent after a
  // folder moved could not be kept.
  std::vector<support::HeldFolder> heldFolders = {};
};

}  // namespace lumra::run
