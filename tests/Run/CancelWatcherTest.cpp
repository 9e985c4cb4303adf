#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Run/CancelWatcher.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::run {
namespace {

using namespace std::chrono_literals;

// Longer than any test waits: no cut comes from it.
constexpr std::chrono::milliseconds kLong = 1h;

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
  DriverCalls calls;
  Record record;
  {
    CancelWatcher watcher(
        signal, [&] { record.add('m'); }, kLong);
    watcher.arm(
        calls, [&] { record.add('c'); }, nullptr);
    watcher.disarm();  // the first query ended before the run was cancelled
    signal->signal();
    watcher.arm(
        calls, [&] { record.add('C'); }, nullptr);
    EXPECT_EQ(record.waitFor(2), "mC");
    watcher.disarm();
    watcher.arm(
        calls, [&] { record.add('D'); },
        nullptr);  // the signal stays filled: a new arming fires too
    EXPECT_EQ(record.waitFor(4), "mCmD");
    watcher.disarm();
  }
  EXPECT_EQ(record.calls, "mCmD");
}

TEST(CancelWatcherTest, DisarmWaitsForACancelUnderWayAndNothingRunsAfterIt) {
  auto signal = std::make_shared<CancelSignal>();
  DriverCalls calls;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelReturned{false};
  CancelWatcher watcher(
      signal, [] {}, kLong);
  watcher.arm(
      calls,
      [&] {
        entered.set_value();
        released.wait();
        cancelReturned = true;
      },
      nullptr);
  signal->signal();
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // The pause only gives disarm the time to start waiting; the outcome does not depend on it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    release.set_value();
  });
  watcher.disarm();
  EXPECT_TRUE(cancelReturned);
  testsupport::joinWithin(releaser, "the releasing thread to end");
}

TEST(CancelWatcherTest, ASignalWhileNothingIsArmedRunsNothing) {
  auto signal = std::make_shared<CancelSignal>();
  bool marked = false;
  {
    CancelWatcher watcher(
        signal, [&] { marked = true; }, kLong);
    signal->signal();
    watcher.disarm();
  }
  EXPECT_FALSE(marked);
}

TEST(CancelWatcherTest, ACallStillWaitingAfterTheCancelIsCutOffWhileTheCancelRequestIsStuck) {
  auto signal = std::make_shared<CancelSignal>();
  DriverCalls calls;
  Record record;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> cancelReturned{false};
  CancelWatcher watcher(
      signal, [&] { record.add('m'); }, 20ms);
  {
    // A call waiting on a server that does not answer, and a cancel request that waits for it too.
    const DriverCalls::Guard call = calls.begin();
    watcher.arm(
        calls,
        [&] {
          record.add('c');
          released.wait();
          cancelReturned = true;
        },
        [&] { record.add('x'); });
    signal->signal();
    // The request runs on a thread of its own, so it and the cut come in either order.
    std::string done = record.waitFor(3);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, "cmx") << "no cut while the request was stuck";
  }
  EXPECT_FALSE(cancelReturned);
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    release.set_value();
  });
  watcher.disarm();
  EXPECT_TRUE(cancelReturned) << "disarm returned before the cancel request";
  testsupport::joinWithin(releaser, "the releasing thread to end");
}

// The statements whose turn comes after the cancel arm the watcher without a cancel action, and
// leave its thread asleep: one whose call then waits on a server that does not answer is cut off
// all the same, and none is marked again.
TEST(CancelWatcherTest, ArmingsWithoutACancelAfterTheMarkingAreCutOffOnlyWhenTheirCallWaits) {
  auto signal = std::make_shared<CancelSignal>();
  DriverCalls calls;
  Record record;
  CancelWatcher watcher(
      signal, [&] { record.add('m'); }, 20ms);
  signal->signal();
  watcher.arm(
      calls, [&] { record.add('c'); }, nullptr);
  ASSERT_EQ(record.waitFor(2), "mc");
  watcher.disarm();
  for (int statement = 0; statement < 100; ++statement) {
    watcher.arm(calls, {}, [&] { record.add('x'); });
    { const DriverCalls::Guard call = calls.begin(); }
    watcher.disarm();
  }
  {
    const DriverCalls::Guard call = calls.begin();
    watcher.arm(calls, {}, [&] { record.add('x'); });
    EXPECT_EQ(record.waitFor(3), "mcx");
  }
  watcher.disarm();
  EXPECT_EQ(record.calls, "mcx");
}

TEST(CancelWatcherTest, CallsThatEachEndInTimeAreNeverCutOffHoweverLongAfterTheCancel) {
  auto signal = std::make_shared<CancelSignal>();
  DriverCalls calls;
  Record record;
  CancelWatcher watcher(
      signal, [] {}, 250ms);
  watcher.arm(
      calls, [&] { record.add('c'); }, [&] { record.add('x'); });
  signal->signal();
  ASSERT_EQ(record.waitFor(1), "c");
  // Rows the server has already sent: each call returns at once, long past the cut-off time
  // counted from the cancel, and the time between calls waits on nothing.
  for (int batch = 0; batch < 25; ++batch) {
    { const DriverCalls::Guard call = calls.begin(); }
    std::this_thread::sleep_for(20ms);
  }
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.calls, "c");
  }
  // Then one that waits on the server.
  const DriverCalls::Guard call = calls.begin();
  EXPECT_EQ(record.waitFor(2), "cx");
  watcher.disarm();
}

}  // namespace
}  // namespace lumra::run
