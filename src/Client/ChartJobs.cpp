/*
 * Tracks which datasets have a chart job running and holds answers in memory by dataset id, both
 * under one mutex. A successful claim enters the id in the running set, and releasing the claim
 * takes it out again.
 */
#include "Client/ChartJobs.hpp"

#include <utility>

namespace lumra::client {

// The source is left with a null jobs_, so releasing it does nothing and the id is erased only
// through the new claim.
ChartJobClaim::ChartJobClaim(ChartJobClaim&& other) noexcept
    : jobs_(std::exchange(other.jobs_, nullptr)), datasetId_(std::move(other.datasetId_)) {}

void ChartJobClaim::release() noexcept {
  if (ChartJobs* jobs = std::exchange(jobs_, nullptr)) jobs->release(datasetId_);
}

std::optional<ChartJobClaim> ChartJobs::claim(const std::string& datasetId) {
  // Copied before the insert, so nothing after it can throw and strand the entry.
  std::string id = datasetId;
  std::lock_guard lock(mutex_);
  // An id already in the set means another claim holds it, and the caller gets nothing.
  if (!running_.insert(id).second) return std::nullopt;
  return ChartJobClaim(*this, std::move(id));
}

bool ChartJobs::isRunning(const std::string& datasetId) const {
  std::lock_guard lock(mutex_);
  return running_.contains(datasetId);
}

void ChartJobs::keepUnstoredAnswer(const std::string& datasetId, support::Json answer) {
  auto kept = std::make_shared<const support::Json>(std::move(answer));
  std::lock_guard lock(mutex_);
  unstored_.insert_or_assign(datasetId, std::move(kept));
}

void ChartJobs::forgetUnstoredAnswer(const std::string& datasetId) {
  std::lock_guard lock(mutex_);
  unstored_.erase(datasetId);
}

void ChartJobs::forgetUnstoredAnswersIf(const std::function<bool(const std::string&)>& gone) {
  std::lock_guard lock(mutex_);
  // The predicate runs with the mutex held, so it must not call back into this object.
  std::erase_if(unstored_, [&](const auto& entry) { return gone(entry.first); });
}

std::shared_ptr<const support::Json> ChartJobs::unstoredAnswer(const std::string& datasetId) const {
  std::lock_guard lock(mutex_);
  const auto found = unstored_.find(datasetId);
  // The caller shares ownership, so the answer stays valid after it is replaced or forgotten here.
  return found == unstored_.end() ? nullptr : found->second;
}

void ChartJobs::release(const std::string& datasetId) noexcept {
  std::lock_guard lock(mutex_);
  running_.erase(datasetId);
}

}  // namespace lumra::client
