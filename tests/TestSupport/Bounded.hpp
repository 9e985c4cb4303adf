#pragma once
// Waits of a test that end: each gives up after a bound and says what it waited for. A wait that
// can be given up (a poll, a future) fails the test; one that nothing but its end can end (a
// thread's join, a lock the code under test keeps) ends the test process instead, with the test's
// name and what it waited for, rather than hang until ctest's limit with nothing said.
// Threads: any thread.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumra::testsupport {

// The bound of a wait for what the code under test does at once on an idle machine: far above
// what it takes beside a fully busy one, far below ctest's limit of a test (300 s).
inline constexpr std::chrono::seconds kWaitBound{60};

// Prints the current test's name and what it waited for, then ends the process (a failure).
[[noreturn]] void giveUpWaiting(std::string_view what, std::chrono::milliseconds bound);

// While it lives, a wait that lasts past bound ends the process (giveUpWaiting).
class WaitBound {
 public:
  explicit WaitBound(std::string what, std::chrono::milliseconds bound = kWaitBound);
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;
  ~WaitBound();

 private:
  std::mutex mutex_;
  std::condition_variable_any over_;
  std::jthread watch_;
};

// Joins thread, whose work must end within bound: past it, giveUpWaiting(what).
template <class Thread>
void joinWithin(Thread& thread, std::string_view what,
                std::chrono::milliseconds bound = kWaitBound) {
  const WaitBound waiting{std::string(what), bound};
  thread.join();
}

// Waits until future is ready, within bound: past it, giveUpWaiting(what) (the destructor of a
// std::async future would wait for its task whatever the bound).
template <class Future>
void readyWithin(Future& future, std::string_view what,
                 std::chrono::milliseconds bound = kWaitBound) {
  if (future.wait_for(bound) != std::future_status::ready) giveUpWaiting(what, bound);
}

// Polls done until it holds or bound has passed; whether it held.
template <class Predicate>
bool eventually(Predicate&& done, std::chrono::milliseconds bound = kWaitBound,
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace lumra::testsupport
