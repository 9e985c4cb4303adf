#pragma once
// clientChartJobs: the datasets whose chart job is running, and the threads that run the jobs.
// At most one job runs per dataset: a job starts only with the dataset's claim, which check and
// insert in one step, and the claim leaves the table when its holder releases or destroys it.
// Finished jobs leave their answer in the result's pivot.json; only an answer that could not be
// written there (a full disk) is kept here instead, so that later reads still find it.
// Threads: every member may be called from any thread. Destroying the table stops and joins the
// job threads first (a job may not destroy or stop its own table).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Support/Json/Json.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::client {

class ChartJobs;

// A dataset's running entry, held by whoever runs its job. Releasing it (or destroying it)
// removes the entry; a second release does nothing.
class ChartJobClaim {
 public:
  ChartJobClaim(ChartJobClaim&& other) noexcept;
  ChartJobClaim& operator=(ChartJobClaim&&) = delete;
  ChartJobClaim(const ChartJobClaim&) = delete;
  ~ChartJobClaim() { release(); }

  const std::string& datasetId() const noexcept { return datasetId_; }
  void release() noexcept;

 private:
  friend class ChartJobs;
  ChartJobClaim(ChartJobs& jobs, std::string datasetId)
      : jobs_(&jobs), datasetId_(std::move(datasetId)) {}

  ChartJobs* jobs_;  // null once released or moved from
  std::string datasetId_;
};

class ChartJobs {
 public:
  ChartJobs() = default;
  ChartJobs(const ChartJobs&) = delete;
  ChartJobs& operator=(const ChartJobs&) = delete;

  // The dataset's claim, or nullopt when a job for it is running already.
  std::optional<ChartJobClaim> claim(const std::string& datasetId);
  bool isRunning(const std::string& datasetId) const;

  // The answer document of the dataset's last job, kept because its pivot.json could not be
  // written; it replaces one kept before. Forgotten when a later job's answer is written, or
  // when its result goes.
  void keepUnstoredAnswer(const std::string& datasetId, support::Json answer);
  void forgetUnstoredAnswer(const std::string& datasetId);
  // Forgets the kept answers of the datasets for which gone(datasetId) holds.
  void forgetUnstoredAnswersIf(const std::function<bool(const std::string&)>& gone);
  // The kept answer, or null. It never changes.
  std::shared_ptr<const support::Json> unstoredAnswer(const std::string& datasetId) const;

  // Runs job on a thread of its own, joined by stop() or the destructor, which also request it
  // to stop through the token. Throws std::system_error when no thread can be started.
  void start(std::function<void(std::stop_token)> job) { workers_.start(std::move(job)); }
  void stop() { workers_.stop(); }

 private:
  friend class ChartJobClaim;
  void release(const std::string& datasetId) noexcept;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::unordered_set<std::string> running_;
  std::unordered_map<std::string, std::shared_ptr<const support::Json>> unstored_;
  // Last: destroyed first, so the jobs end while the table they release into still exists.
  support::WorkerSet workers_;
};

}  // namespace lumra::client
