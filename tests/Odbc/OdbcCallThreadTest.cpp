#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Odbc/OdbcCallThread.hpp"

namespace lumra::odbc {
namespace {

// Tasks from many callers all run on one thread, none on a caller's, and each caller gets its
// own result or failure back.
TEST(OdbcCallThreadTest, RunsEveryCallersTaskOnItsOneThread) {
  OdbcCallThread calls;
  std::mutex mutex;
  std::set<std::thread::id> ranOn;
  std::vector<std::jthread> callers;
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&, caller] {
      for (int i = 0; i < 50; ++i) {
        const int doubled = calls.run([&] {
          std::lock_guard<std::mutex> lock(mutex);
          ranOn.insert(std::this_thread::get_id());
          return 2 * (caller * 100 + i);
        });
        EXPECT_EQ(doubled, 2 * (caller * 100 + i));
        EXPECT_THROW(calls.run([]() -> std::string { throw std::runtime_error("no"); }),
                     std::runtime_error);
      }
    });
  }
  callers.clear();
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_NE(*ranOn.begin(), std::this_thread::get_id());
  // A task that runs another runs it at once, on the same thread.
  const std::thread::id inner =
      calls.run([&] { return calls.run([] { return std::this_thread::get_id(); }); });
  EXPECT_EQ(inner, *ranOn.begin());
}

}  // namespace
}  // namespace lumra::odbc
