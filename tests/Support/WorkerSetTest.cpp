#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "Support/WorkerSet.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::support {
namespace {

using namespace std::chrono_literals;

TEST(WorkerSetTest, FinishedThreadsAreJoinedAtTheNextStart) {
  WorkerSet workers;
  std::atomic<int> ran{0};
  workers.start([&](std::stop_token) { ++ran; });
  ASSERT_TRUE(testsupport::eventually([&] { return ran.load() == 1; })) << "the work never ran";
  // A thread marks itself done a moment after its work, when it pleases: once it has, the next
  // start joins it, and the set holds only the thread just started.
  int started = 1;
  EXPECT_TRUE(testsupport::eventually([&] {
    workers.start([&](std::stop_token) { ++ran; });
    ++started;
    return workers.size() == 1u;
  })) << "finished threads are still in the set";
  workers.stop();
  EXPECT_EQ(ran.load(), started);
  EXPECT_EQ(workers.size(), 0u);
}

TEST(WorkerSetTest, StopWakesBlockedWorkAndJoinsIt) {
  WorkerSet workers;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    workers.start([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      // Blocks until stop is requested: stands for a read on a socket the stop callback closes.
      wake.wait(lock, stop, [] { return false; });
      ++ended;
    });
  }
  workers.stop();
  EXPECT_EQ(ended.load(), 4);
}

TEST(WorkerSetTest, AnExceptionLeavingWorkEndsOnlyThatWork) {
  WorkerSet workers;
  std::atomic<bool> secondRan{false};
  workers.start([](std::stop_token) { throw std::runtime_error("worker failed"); });
  workers.start([&](std::stop_token) { secondRan = true; });
  workers.stop();
  EXPECT_TRUE(secondRan.load());
  // The set is usable again after a stop.
  workers.start([&](std::stop_token) { secondRan = false; });
  workers.stop();
  EXPECT_FALSE(secondRan.load());
}

}  // namespace
}  // namespace lumra::support
