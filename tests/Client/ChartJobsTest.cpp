#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Client/ChartJobs.hpp"

namespace lumra::client {
namespace {

TEST(ChartJobsTest, OneClaimPerDatasetUntilItsHolderLetsGo) {
  ChartJobs jobs;
  // Many threads race for one dataset: exactly one wins, and a claim for another dataset is not
  // held up by it.
  constexpr int kThreads = 16;
  std::atomic<int> won = 0;
  std::vector<std::optional<ChartJobClaim>> claims(kThreads);
  {
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::jthread> racers;  // last: joined before what they wait on goes
    for (int i = 0; i < kThreads; ++i) {
      racers.emplace_back([&, i] {
        start.wait();
        if (auto claim = jobs.claim("aaaaaaaaaaaaaaaa")) {
          claims[i].emplace(std::move(*claim));
          ++won;
        }
      });
    }
    go.set_value();
  }
  EXPECT_EQ(won.load(), 1);
  EXPECT_TRUE(jobs.isRunning("aaaaaaaaaaaaaaaa"));
  std::optional<ChartJobClaim> other = jobs.claim("bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(other);

  // Moving a claim keeps the entry; releasing twice, or destroying after a release, frees it once.
  ChartJobClaim moved = std::move(*other);
  other.reset();
  EXPECT_TRUE(jobs.isRunning("bbbbbbbbbbbbbbbb"));
  moved.release();
  moved.release();
  EXPECT_FALSE(jobs.isRunning("bbbbbbbbbbbbbbbb"));
  ASSERT_TRUE(jobs.claim("bbbbbbbbbbbbbbbb"));  // a temporary: released at once
  EXPECT_FALSE(jobs.isRunning("bbbbbbbbbbbbbbbb"));

  claims.clear();  // the winner's claim goes with it
  EXPECT_FALSE(jobs.isRunning("aaaaaaaaaaaaaaaa"));
}

TEST(ChartJobsTest, AJobThatThrowsStillLeavesTheTableAndStopEndsTheRest) {
  ChartJobs jobs;
  {
    auto claim = std::make_shared<ChartJobClaim>(std::move(*jobs.claim("aaaaaaaaaaaaaaaa")));
    jobs.start([claim](std::stop_token) { throw std::runtime_error("the computation failed"); });
  }
  std::atomic<bool> stopped = false;
  jobs.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = true;
  });
  jobs.stop();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(jobs.isRunning("aaaaaaaaaaaaaaaa"));
}

}  // namespace
}  // namespace lumra::client
