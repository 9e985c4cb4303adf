#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Run/CancelWatcher.hpp"

namespace lumra::run {
namespace {

using namespace std::chrono_literals;

// What the watcher ran, in order: 'm' for the marking, 'c' for a cancel action.
struct Record {
  std::mutex mutex;
  std::string calls;
  std::condition_variable changed;
  void add(char call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls += call;
    }
    changed.notify_all();
  }
  // Waits until the record is as long as count, with a generous bound.
  std::string waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 30s, [&] { return calls.size() >= count; });
    return calls;
  }
};

TEST(CancelWatcherTest, ACancelReachesOnlyTheArmedQueryOnceEvenWhenSignalledBeforeArming) {
  auto signal = std::make_shared<CancelSignal>();
  Record record;
  {
    CancelWatcher watcher(signal, [&] { record.add('m'); });
    watcher.arm([&] { record.add('c'); });
    watcher.disarm();  // the first query ended before the run was cancelled
    signal->signal();
    watcher.arm([&] { record.add('C'); });
    EXPECT_EQ(record.waitFor(2), "mC");
    watcher.disarm();
    watcher.arm([&] { record.add('D'); });  // the signal stays filled: a new arming fires too
    EXPECT_EQ(record.waitFor(4), "mCmD");
    watcher.disarm();
  }
  EXPECT_EQ(record.calls, "mCmD");
}

TEST(CancelWatcherTest, DisarmWaitsForACancelUnderWayAndNothingRunsAfterIt) {
  auto signal = std::make_shared<CancelSignal>();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelReturned{false};
  CancelWatcher watcher(signal, [] {});
  watcher.arm([&] {
    entered.set_value();
    released.wait();
    cancelReturned = true;
  });
  signal->signal();
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // The pause only gives disarm the time to start waiting; the outcome does not depend on it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    release.set_value();
  });
  watcher.disarm();
  EXPECT_TRUE(cancelReturned);
  releaser.join();
}

TEST(CancelWatcherTest, ASignalWhileNothingIsArmedRunsNothing) {
  auto signal = std::make_shared<CancelSignal>();
  bool marked = false;
  {
    CancelWatcher watcher(signal, [&] { marked = true; });
    signal->signal();
    watcher.disarm();
  }
  EXPECT_FALSE(marked);
}

}  // namespace
}  // namespace lumra::run
