/*
 * Keeps a mutex-guarded map from a fresh number to each run's dataset ids; the Entry that enter
 * hands out erases its own row through leave when destroyed, so this object must outlive its
 * entries.
 */
#include "Client/RunsUnderWay.hpp"

#include <utility>

namespace lumra::client {

RunsUnderWay::Entry RunsUnderWay::enter(std::vector<entity::Bid> datasets) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = ++lastId_;
  runs_.emplace(id, std::move(datasets));
  return Entry(this, id);
}

std::vector<entity::Bid> RunsUnderWay::datasets() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<entity::Bid> all;
  for (const auto& [id, datasets] : runs_) all.insert(all.end(), datasets.begin(), datasets.end());
  return all;
}

void RunsUnderWay::leave(std::uint64_t id) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  runs_.erase(id);
}

}  // namespace lumra::client
