/*
 * Ends the test process when a wait outlasts its bound: each WaitBound runs a watcher thread that
 * calls giveUpWaiting unless the destructor stops it first.
 */
#include "TestSupport/Bounded.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stop_token>

namespace lumra::testsupport {

void giveUpWaiting(std::string_view what, std::chrono::milliseconds bound) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
  std::fprintf(stderr, "%s: gave up after %lld ms waiting for %.*s\n", name.c_str(),
               static_cast<long long>(bound.count()), static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // Nothing the test holds can be let go of while its wait goes on: no destructor may run.
  std::_Exit(1);
}

WaitBound::WaitBound(std::string what, std::chrono::milliseconds bound)
    : watch_([this, what = std::move(what), bound](std::stop_token stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        // over_ is never notified and the predicate never holds, so the wait ends at the bound or
        // at a stop request. Both give false, hence the second check.
        if (!over_.wait_for(lock, stop, bound, [] { return false; })) {
          if (!stop.stop_requested()) giveUpWaiting(what, bound);
        }
      }) {}

WaitBound::~WaitBound() {
  watch_.request_stop();
  watch_.join();
}

}  // namespace lumra::testsupport
