#include "Support/WorkerSet.hpp"

#include <utility>

namespace lumra::support {

void WorkerSet::start(std::function<void(std::stop_token)> work) {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    Worker& worker = workers_.emplace_back();
    try {
      worker.thread =
          std::jthread([work = std::move(work), done = worker.done](std::stop_token stop) mutable {
            try {
              work(std::move(stop));
            } catch (...) {
              // The work's owner learns of its failures through its own channel.
            }
            done->store(true);
          });
    } catch (...) {
      workers_.pop_back();
      throw;
    }
  }
  // Joined outside the lock: these threads have returned or are about to.
  finished.clear();
}

void WorkerSet::stop() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (Worker& worker : all) worker.thread.request_stop();
  all.clear();  // each jthread joins as it goes
}

std::size_t WorkerSet::size() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace lumra::support
