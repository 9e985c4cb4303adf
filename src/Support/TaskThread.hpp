#pragma once
// One owned thread that runs the tasks handed to it, one at a time and in the order they are
// handed over, for as long as its owner lives: a run hands the work of each of its statements to
// the same threads instead of starting new ones, and an ODBC connection makes every driver call
// on its one thread (Odbc/OdbcCallThread.hpp). The thread is started by the first task, not
// before.
//
// A task gets a stop token of its own: stop() requests it, and the destructor requests it (and
// the thread's end) before it joins, so a task that waits on the token returns when asked.
// Threads: start, stop and wait are called by one thread at a time, the owner's or one the owner
// hands them to in order (start before the wait for its task); the task runs on the task thread.
// onTaskThread() may be called from any thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace lumra::support {

class TaskThread {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskThread() = default;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  // Requests the running task to stop, ends the thread and joins it.
  ~TaskThread();

  // Runs task on the thread, starting the thread when it is the first. An exception leaving the
  // task is discarded (the task reports its own outcome). Throws std::system_error when the
  // thread cannot be started. Requires: no task is running (wait() returned since the last
  // start).
  void start(Task task);
  // Requests the running task's stop token; does nothing when no task runs.
  void stop();
  // Blocks until the task handed to start has returned and been destroyed; returns at once when
  // none runs.
  void wait();
  // Whether the calling thread is the task thread (a task asking about itself).
  bool onTaskThread() const noexcept { return taskThreadId_.load() == std::this_thread::get_id(); }

 private:
  void runTasks(std::stop_token threadStop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::optional<Task> pending_;  // handed over, not yet taken by the thread
  bool running_ = false;         // from start until the task has returned
  std::stop_source taskStop_;    // the running task's token
  // Set by the thread itself, so that a caller on another thread never reads thread_ while
  // start() makes it.
  std::atomic<std::thread::id> taskThreadId_{};
  // Last, so the thread starts after everything it uses and is joined before it goes.
  std::jthread thread_;
};

}  // namespace lumra::support
