#pragma once
// The runs whose flow has not ended: each is entered when it is started and leaves when its flow
// is over (waiting for the connection, executing, pruning), also when the client has forgotten it
// meanwhile. Their results are never pruned: a run forgotten while it stores goes on storing.
// Threads: every member may be called from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Entity/Types/Bid.hpp"

namespace lumra::client {

class RunsUnderWay {
 public:
  class Entry;

  RunsUnderWay() = default;
  RunsUnderWay(const RunsUnderWay&) = delete;
  RunsUnderWay& operator=(const RunsUnderWay&) = delete;

  // Enters a run with the ids of its datasets, until the entry is destroyed.
  [[nodiscard]] Entry enter(std::vector<entity::Bid> datasets);
  // The dataset ids of every run entered now.
  std::vector<entity::Bid> datasets() const;

 private:
  void leave(std::uint64_t id) noexcept;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, std::vector<entity::Bid>> runs_;
};

// An entered run; leaves when destroyed. Movable, not copyable.
class RunsUnderWay::Entry {
 public:
  Entry(Entry&& other) noexcept : runs_(other.runs_), id_(other.id_) { other.runs_ = nullptr; }
  Entry& operator=(Entry&&) = delete;
  Entry(const Entry&) = delete;
  ~Entry() {
    if (runs_ != nullptr) runs_->leave(id_);
  }

 private:
  friend class RunsUnderWay;
  Entry(RunsUnderWay* runs, std::uint64_t id) : runs_(runs), id_(id) {}
  RunsUnderWay* runs_;  // null when moved from
  std::uint64_t id_;
};

}  // namespace lumra::client
