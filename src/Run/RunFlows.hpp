#pragma once
// The owner of the background threads that execute started runs: one thread per run, started
// here, kept until it has finished and joined then (at the next start, or when the owner goes).
// Threads: start may be called from any thread; the destructor waits for every flow to end.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace lumra::run {

class RunFlows {
 public:
  RunFlows() = default;
  RunFlows(const RunFlows&) = delete;
  RunFlows& operator=(const RunFlows&) = delete;
  ~RunFlows();

  // Runs flow on a new thread and returns once the thread exists. flow must not throw (an
  // exception escaping it ends the process). Throws std::system_error when no thread can be
  // made; flow is then never run.
  void start(std::function<void()> flow);
  // How many flows have not yet been joined (finished ones are joined at the next start).
  std::size_t size() const;

 private:
  struct Flow {
    std::jthread thread;
    bool finished = false;  // guarded by mutex_
  };
  void joinFinished();

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Flow>> flows_;  // guarded by mutex_
};

}  // namespace lumra::run
