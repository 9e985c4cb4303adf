#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Client/ClientConnectionSlot.hpp"
#include "Client/ConnectionUsers.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::client {
namespace {

using Slot = ConnectionSlot<std::string>;
using namespace std::chrono_literals;

std::shared_ptr<const std::string> value(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(ConnectionSlotTest, StartsEmptyAndFree) {
  Slot slot;
  EXPECT_EQ(slot.peek(), nullptr);
  EXPECT_TRUE(slot.lock().isFree());
}

TEST(ConnectionSlotTest, ModifyStoresExactlyTheReplacement) {
  Slot slot;
  EXPECT_EQ(slot.modify([](const Slot::Value& current) {
    EXPECT_EQ(current, nullptr);
    return std::pair{Slot::Value(), 1};
  }),
            1);
  EXPECT_EQ(slot.peek(), nullptr);
  slot.modify([](const Slot::Value&) { return std::pair{value("a"), 0}; });
  slot.modify([](const Slot::Value& current) {
    EXPECT_EQ(*current, "a");
    return std::pair{value("b"), 0};
  });
  EXPECT_EQ(*slot.peek(), "b");
  EXPECT_TRUE(slot.lock().isFree());
}

TEST(ConnectionSlotTest, FailedUpdateKeepsTheSlotAndFreesTheLock) {
  Slot slot;
  slot.modify([](const Slot::Value&) { return std::pair{value("a"), 0}; });
  EXPECT_THROW(slot.modify([](const Slot::Value&) -> std::pair<Slot::Value, int> {
    throw std::runtime_error("x");
  }),
               std::runtime_error);
  EXPECT_EQ(*slot.peek(), "a");
  EXPECT_TRUE(slot.lock().isFree());

  // An update that closed the connection it was given must not leave it behind on failure.
  EXPECT_THROW(slot.modify([&slot](const Slot::Value&) -> std::pair<Slot::Value, int> {
    slot.discardOnFailure();
    throw std::runtime_error("closed, then failed");
  }),
               std::runtime_error);
  EXPECT_EQ(slot.peek(), nullptr);
  EXPECT_TRUE(slot.lock().isFree());
}

TEST(ConnectionSlotTest, HolderMakesOthersWaitUntilReleased) {
  Slot slot;
  Slot::Held held = slot.acquire();
  std::atomic<bool> entered{false};
  auto waiter = std::async(std::launch::async, [&] {
    slot.modify([&](const Slot::Value&) {
      entered = true;
      return std::pair{value("later"), 0};
    });
  });
  // The waiter cannot get in while the lock is held; give it every chance to try.
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(entered);
  held.guard.release();
  testsupport::readyWithin(waiter, "the waiter to take the freed lock", 30s);
  EXPECT_TRUE(entered);
  EXPECT_EQ(*slot.peek(), "later");
}

TEST(ConnectionSlotTest, GuardMayBeReleasedOnAnotherThread) {
  Slot slot;
  auto held = std::make_shared<Slot::Held>(slot.acquire());
  std::thread([held] { held->guard.release(); }).join();
  EXPECT_TRUE(slot.lock().isFree());
  EXPECT_TRUE(slot.lock().tryAcquire().holds());
}

}  // namespace
}  // namespace lumra::client

#include "Client/Client.hpp"
#include "Client/ClientSystemErrorEvent.hpp"

namespace lumra::client {
namespace {

TEST(ClientStateTest, StartsWithNoConnection) {
  Client client(
      ClientParts{.logger = {}, .serverUrl = "", .http = nullptr, .resultCache = nullptr});
  EXPECT_EQ(peekClientConnection(client), std::nullopt);
  EXPECT_TRUE(client.connectionSlot().lock().isFree());
}

TEST(ClientStateTest, AcquiredConnectionHoldsTheLockUntilTheScopeCloses) {
  Client client(
      ClientParts{.logger = {}, .serverUrl = "", .http = nullptr, .resultCache = nullptr});
  {
    sql::ResourceScope scope;
    EXPECT_EQ(acquireClientConnection(client, scope), nullptr);
    EXPECT_FALSE(client.connectionSlot().lock().isFree());
    scope.cleanup();
    EXPECT_TRUE(client.connectionSlot().lock().isFree());
  }
  EXPECT_THROW(withConnectionLock(client, []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(client.connectionSlot().lock().isFree());
  EXPECT_EQ(withConnectionLock(client, [&] { return client.connectionSlot().lock().isFree(); }),
            false);
}

TEST(ClientStateTest, SystemErrorEventData) {
  const ClientSystemErrorEvent withRequest{"boom", "GET /client/x"};
  EXPECT_EQ(withRequest.data(),
            support::parseJson(R"({"originalRequest":"GET /client/x","errorMessage":"boom"})"));
  EXPECT_EQ((ClientSystemErrorEvent{"boom", std::nullopt}.data()),
            support::parseJson(R"({"originalRequest":null,"errorMessage":"boom"})"));
  EXPECT_EQ(logging::toRawLogEvent(withRequest, support::utcNow()).rawEventType,
            "clientSystemError");
  // A request of a 1 MiB target (a result's schema) and a long failure keep their excerpts, and
  // say how long they were: the record of each is a line of some 128 KiB, not of megabytes.
  const std::string target = "GET /client/dataset/x/data?schema=" + std::string(1 << 20, 's');
  const std::string failure(70'000, 'f');
  const support::Json cut = ClientSystemErrorEvent{failure, target}.data();
  EXPECT_EQ(cut, support::Json(support::JsonObject{
                     {"originalRequest", target.substr(0, logging::kExcerptBytes)},
                     {"errorMessage", failure.substr(0, logging::kExcerptBytes)},
                     {"originalRequestLength", static_cast<long long>(target.size())},
                     {"errorMessageLength", 70'000LL}}));
}

// Every way of taking the lock holds it while its guard lives: the lock is not free and no other
// taker gets it, until the guard is released or moved out and destroyed.
TEST(ConnectionLockTest, EachWayOfTakingItHoldsItUntilTheGuardGoes) {
  const struct {
    const char* name;
    std::function<ConnectionLockGuard(ConnectionLock&)> take;
  } ways[] = {
      {"acquire", [](ConnectionLock& lock) { return lock.acquire(); }},
      {"acquireUnless",
       [](ConnectionLock& lock) { return lock.acquireUnless([] { return false; }); }},
      {"acquireUnless, giving up only when held",
       [](ConnectionLock& lock) { return lock.acquireUnless([] { return true; }); }},
      {"tryAcquire", [](ConnectionLock& lock) { return lock.tryAcquire(); }},
  };
  for (const auto& way : ways) {
    ConnectionLock lock;
    ConnectionLockGuard guard = way.take(lock);
    ASSERT_TRUE(guard.holds()) << way.name;
    EXPECT_FALSE(lock.isFree()) << way.name;
    EXPECT_FALSE(lock.tryAcquire().holds()) << way.name;
    EXPECT_FALSE(lock.acquireUnless([] { return true; }).holds()) << way.name;
    ConnectionLockGuard moved = std::move(guard);
    EXPECT_FALSE(lock.isFree()) << way.name << ", moved";
    EXPECT_FALSE(lock.tryAcquire().holds()) << way.name << ", moved";
    moved.release();
    EXPECT_TRUE(lock.isFree()) << way.name;
    EXPECT_TRUE(lock.tryAcquire().holds()) << way.name << ": taken again once released";
  }
}

// A waiter that may give up does so when woken with its reason set, and otherwise takes the lock
// once it is freed. A waiter that is not woken in time is freed by the test (the lock released,
// every waiter woken), so that the test fails rather than hangs.
TEST(ConnectionLockTest, AcquireUnlessGivesUpWhenWokenOrTakesTheFreedLock) {
  ConnectionLock lock;
  ConnectionLockGuard held = lock.acquire();
  std::atomic<bool> giveUp{false};
  auto gaveUp = std::async(std::launch::async, [&] {
    return !lock.acquireUnless([&] { return giveUp.load(); }).holds();
  });
  EXPECT_EQ(gaveUp.wait_for(50ms), std::future_status::timeout);
  giveUp = true;
  lock.wake();
  if (gaveUp.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "wake() did not wake the waiter";
    held.release();
    testsupport::readyWithin(gaveUp, "the waiter to take the freed lock");
  }
  EXPECT_TRUE(gaveUp.get());

  auto took = std::async(std::launch::async,
                         [&] { return lock.acquireUnless([] { return false; }).holds(); });
  EXPECT_EQ(took.wait_for(50ms), std::future_status::timeout);
  held.release();
  if (took.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "freeing the lock did not wake its waiter";
    lock.wake();
    testsupport::readyWithin(took, "the waiter to take the lock once woken");
  }
  EXPECT_TRUE(took.get());
  EXPECT_TRUE(lock.isFree());
}

// A takeover cancels each registered run once, holds back runs that come while it is pending,
// and the holder's state wakes a waiter of the lock. Every wait for something to happen is
// bounded, and what it waits on is then freed, so that a fault fails the test by name rather
// than hang it.
TEST(ConnectionUsersTest, ATakeoverCancelsTheRegisteredAndHoldsBackTheNewcomers) {
  ConnectionLock lock;
  ConnectionUsers users(lock);
  int cancels = 0;
  std::optional<ConnectionUsers::Entry> first(users.enter([&] { ++cancels; }));
  // Its turn taken and the lock given back: it is in nobody's way.
  ASSERT_TRUE(first->takeTurnNow());
  first->waitForTurn({}).release();
  {
    std::optional<ConnectionUsers::Takeover> takeover(users.takeOver());
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(users.takeoverPending());
    std::optional<ConnectionUsers::Takeover> second(users.takeOver());
    EXPECT_EQ(cancels, 1) << "cancelled once";
    ConnectionUsers::Entry late = users.enter([&] { ++cancels; });
    std::promise<void> enteredPromise;
    std::future<void> entered = enteredPromise.get_future();
    // Stopped by its destructor when it was never let in.
    std::jthread newcomer([&](std::stop_token stop) {
      const ConnectionLockGuard turn = late.waitForTurn(stop);
      if (!stop.stop_requested()) enteredPromise.set_value();
    });
    EXPECT_EQ(entered.wait_for(50ms), std::future_status::timeout)
        << "held back while a takeover is pending";
    takeover.reset();
    EXPECT_EQ(cancels, 1) << "registered after the takeovers: not cancelled";
    EXPECT_EQ(entered.wait_for(20ms), std::future_status::timeout)
        << "held back while any takeover is pending";
    second.reset();
    EXPECT_EQ(entered.wait_for(30s), std::future_status::ready)
        << "still held back once no takeover is pending";
  }
  EXPECT_FALSE(users.takeoverPending());

  ConnectionLockGuard held = lock.acquire();
  std::promise<bool> checkedPromise;
  std::future<bool> checked = checkedPromise.get_future();
  std::jthread checker([&] {
    checkedPromise.set_value(
        lock.acquireUnless([&] { return users.holder() != ConnectionUsers::Holder::None; })
            .holds());
  });
  EXPECT_EQ(checked.wait_for(50ms), std::future_status::timeout);
  first->holding();
  const bool woken = checked.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(woken) << "the holder's state did not wake the waiter of the lock";
  if (!woken) held.release();  // so that the waiter takes the lock and ends
  EXPECT_FALSE(checked.get()) << "the waiter took the lock instead of giving up";
  EXPECT_EQ(users.holder(), ConnectionUsers::Holder::Reading);
  first->failed();
  EXPECT_EQ(users.holder(), ConnectionUsers::Holder::Failed);
  first->released();
  EXPECT_EQ(users.holder(), ConnectionUsers::Holder::None);
}

// Runs take the lock in the order they entered, whatever order their waits begin in and whoever
// else holds the lock meanwhile; one that leaves lets the next go, and none takes it at once with
// a run ahead of it or a takeover pending.
TEST(ConnectionUsersTest, RunsTakeTheLockInTheOrderTheyEntered) {
  ConnectionLock lock;
  ConnectionUsers users(lock);
  std::vector<ConnectionUsers::Entry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(users.enter([] {}));
  EXPECT_FALSE(entries[1].takeTurnNow()) << "a run ahead of it";
  // Taken without a wait: a run that took it out of its turn would hold it until its entry goes.
  ConnectionLockGuard other = lock.tryAcquire();
  ASSERT_TRUE(other.holds()) << "a run took the lock out of its turn";
  EXPECT_FALSE(entries[0].takeTurnNow()) << "the lock is held";

  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::promise<void>> tookPromises(4);
  std::vector<std::jthread> waiters;
  // Started last to first; the second leaves without waiting.
  for (int i : {3, 2, 0}) {
    waiters.emplace_back([&, i](std::stop_token stop) {
      const ConnectionLockGuard turn = entries[i].waitForTurn(stop);
      {
        const std::lock_guard<std::mutex> guard(mutex);
        order.push_back(i);
      }
      tookPromises[i].set_value();
    });
  }
  // Each waiter holds the lock until its thread ends; joined one by one as their turns come.
  other.release();
  ASSERT_EQ(tookPromises[0].get_future().wait_for(30s), std::future_status::ready);
  testsupport::joinWithin(waiters[2], "the first run to free the lock");
  std::future<void> third = tookPromises[2].get_future();
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout) << "passed the second in line";
  { const ConnectionUsers::Entry leaving = std::move(entries[1]); }
  ASSERT_EQ(third.wait_for(30s), std::future_status::ready) << "the second left";
  testsupport::joinWithin(waiters[1], "the third run to free the lock");
  ASSERT_EQ(tookPromises[3].get_future().wait_for(30s), std::future_status::ready);
  testsupport::joinWithin(waiters[0], "the fourth run to free the lock");
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));

  ConnectionUsers::Entry next = users.enter([] {});
  {
    const ConnectionUsers::Takeover takeover = users.takeOver();
    EXPECT_FALSE(next.takeTurnNow()) << "a takeover is pending";
  }
  EXPECT_TRUE(next.takeTurnNow());
  EXPECT_FALSE(lock.isFree());
  {
    const testsupport::WaitBound bound("the turn the run took to be handed on");
    EXPECT_TRUE(next.waitForTurn({}).holds());
  }
  EXPECT_TRUE(lock.isFree());
}

// A run that takes the lock at once, with a later run already waiting for its turn, lets that one
// go as soon as it frees the lock, while it is still registered (its flow goes on after it).
TEST(ConnectionUsersTest, ARunThatTookTheLockAtOnceLetsTheNextGoOnceItFreesIt) {
  ConnectionLock lock;
  ConnectionUsers users(lock);
  ConnectionUsers::Entry first = users.enter([] {});
  ConnectionUsers::Entry second = users.enter([] {});
  std::promise<void> tookPromise;
  std::future<void> took = tookPromise.get_future();
  std::jthread waiter([&](std::stop_token stop) {
    const ConnectionLockGuard turn = second.waitForTurn(stop);
    tookPromise.set_value();
  });
  // Its turn is not yet come; give it every chance to wait for it.
  EXPECT_EQ(took.wait_for(50ms), std::future_status::timeout) << "passed the first in line";
  ASSERT_TRUE(first.takeTurnNow());
  ConnectionLockGuard held = first.waitForTurn({});
  EXPECT_EQ(took.wait_for(20ms), std::future_status::timeout) << "took the lock the first held";
  held.release();
  EXPECT_EQ(took.wait_for(30s), std::future_status::ready)
      << "the first freed the lock, and the next still waits for it to leave";
  if (took.wait_for(0s) != std::future_status::ready) {
    const ConnectionUsers::Entry leaving = std::move(first);
  }
  testsupport::joinWithin(waiter, "the second run to take the lock and free it");
}

}  // namespace
}  // namespace lumra::client
