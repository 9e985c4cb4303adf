/*
 * Passes one task at a time from the owner to a lazily started thread, through a single slot
 * guarded by mutex_. start fills the slot and sets running_, runTasks empties it and runs the task
 * without the lock, and wait sleeps until running_ is false. Both sides sleep on the same
 * condition variable.
 */
#include "Support/TaskThread.hpp"

#include <utility>

namespace lumra::support {

TaskThread::~TaskThread() {
  stop();
  thread_.request_stop();
  changed_.notify_all();
}

void TaskThread::start(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(task);
    running_ = true;
    // A requested stop source stays requested, so without a fresh one a task following a stopped
    // task would begin already stopped.
    taskStop_ = std::stop_source();
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { runTasks(std::move(stop)); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.reset();
      running_ = false;
      throw;
    }
    return;
  }
  changed_.notify_all();
}

void TaskThread::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) taskStop_.request_stop();
}

void TaskThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !running_; });
}

void TaskThread::runTasks(std::stop_token threadStop) {
  taskThreadId_.store(std::this_thread::get_id());
  for (;;) {
    Task task;
    std::stop_token taskStop;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // False means the thread's end was requested with nothing pending; a task already handed
      // over is still taken and run.
      if (!changed_.wait(lock, threadStop, [this] { return pending_.has_value(); })) return;
      task = std::move(*pending_);
      pending_.reset();
      taskStop = taskStop_.get_token();
    }
    try {
      task(std::move(taskStop));
    } catch (...) {
      // The task's owner learns its outcome through its own channel.
    }
    // Its captures go before wait() returns, so they never outlive what their owner holds.
    task = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace lumra::support
