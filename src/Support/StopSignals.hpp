#pragma once
// The signals that ask the process to stop, SIGINT (Ctrl-C) and SIGTERM (kill, a service
// manager), turned into a call on a thread of their own, so that the process can stop the way it
// ends by itself: its threads joined and what it holds closed (the cache's connections among it,
// whose last close folds each result back into one file), where the signals' default ends it on
// the spot. A second such signal while that stop is under way ends the process at once, as the
// default does, so a stop that hangs can still be cut short.
// Threads: make it on the main thread before any other thread exists, since the threads made
// after it inherit the blocked signals; onStop runs on the watcher's thread.
#include <functional>
#include <thread>

namespace lumra::support {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread made after it, and
  // starts the watcher, which calls onStop once, at the first of them. A signal the process
  // ignores (as a shell has a background job's SIGINT ignored) stays ignored. Throws
  // std::system_error when the thread cannot be made.
  explicit StopSignals(std::function<void()> onStop);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Stops and joins the watcher within a fraction of a second; the signals stay blocked.
  ~StopSignals();

 private:
  std::jthread watcher_;
};

}  // namespace lumra::support
