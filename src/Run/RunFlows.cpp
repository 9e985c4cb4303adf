#include "Run/RunFlows.hpp"

#include <utility>

namespace lumra::run {

RunFlows::~RunFlows() {
  std::list<std::unique_ptr<Flow>> flows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flows.swap(flows_);
  }
  for (auto& flow : flows) {
    if (flow->thread.joinable()) flow->thread.join();
  }
}

void RunFlows::start(std::function<void()> flow) {
  joinFinished();
  auto owned = std::make_unique<Flow>();
  Flow* record = owned.get();
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread marks its record finished under the lock, which it can only take once the record
  // is in the list.
  record->thread = std::jthread([this, record, flow = std::move(flow)] {
    flow();
    std::lock_guard<std::mutex> done(mutex_);
    record->finished = true;
  });
  flows_.push_back(std::move(owned));
}

std::size_t RunFlows::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flows_.size();
}

void RunFlows::joinFinished() {
  std::list<std::unique_ptr<Flow>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = flows_.begin(); it != flows_.end();) {
      if ((*it)->finished) {
        finished.push_back(std::move(*it));
        it = flows_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a finished thread may still be leaving its last lock_guard.
  for (auto& flow : finished) flow->thread.join();
}

}  // namespace lumra::run
