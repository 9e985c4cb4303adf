#pragma once
// The thread on which a run writes the files of statements whose rows have all come (their
// results and statistics), each job in the order handed, while the executor sends the next
// statement: a statement of a long script then waits for its database, not for the file system,
// whose calls cost it more than its query. A job also records its statement's outcome once its
// files are written, so no statement reads as done before they are. Jobs wait in a bounded queue:
// hand() waits while it is full, so the files of a run never fall more than a few statements
// behind, and nothing they hold (a batch of rows each at most) piles up.
// Threads: hand is called by the executor's thread, drain by any thread; the jobs run on the
// worker's thread, which starts with the first job and is joined by the destructor.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "Support/TaskThread.hpp"

namespace lumra::run {

class FilesWorker {
 public:
  // A job reports its own outcome: an exception leaving one is dropped.
  using Job = std::function<void()>;

  explicit FilesWorker(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  FilesWorker(const FilesWorker&) = delete;
  FilesWorker& operator=(const FilesWorker&) = delete;
  // Runs the jobs still waiting, then joins the thread.
  ~FilesWorker();

  // Queues the job, waiting while capacity jobs wait. Throws std::system_error when the thread
  // cannot be started (the job is then not queued).
  void hand(Job job);
  // Waits until every job handed so far has run.
  void drain();
  // The same, for limit at most: whether they all have.
  bool drainFor(std::chrono::milliseconds limit);

 private:
  void runJobs();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::deque<Job> queue_;
  bool busy_ = false;           // a job taken from the queue is running
  bool started_ = false;        // the thread's task is running
  bool draining_ = false;       // the destructor waits for the last jobs: the task then ends
  support::TaskThread thread_;  // last: joined before what its task uses goes
};

}  // namespace lumra::run
