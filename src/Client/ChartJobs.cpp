#include "Client/ChartJobs.hpp"

#include <utility>

namespace lumra::client {

ChartJobClaim::ChartJobClaim(ChartJobClaim&& other) noexcept
    : jobs_(std::exchange(other.jobs_, nullptr)), datasetId_(std::move(other.datasetId_)) {}

void ChartJobClaim::release() noexcept {
  if (ChartJobs* jobs = std::exchange(jobs_, nullptr)) jobs->release(datasetId_);
}

std::optional<ChartJobClaim> ChartJobs::claim(const std::string& datasetId) {
  // Copied before the insert, so nothing after it can throw and strand the entry.
  std::string id = datasetId;
  std::lock_guard lock(mutex_);
  if (!running_.insert(id).second) return std::nullopt;
  return ChartJobClaim(*this, std::move(id));
}

bool ChartJobs::isRunning(const std::string& datasetId) const {
  std::lock_guard lock(mutex_);
  return running_.contains(datasetId);
}

void ChartJobs::release(const std::string& datasetId) noexcept {
  std::lock_guard lock(mutex_);
  running_.erase(datasetId);
}

}  // namespace lumra::client
