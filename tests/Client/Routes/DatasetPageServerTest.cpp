// A large page of a cached result from the running executable: what it costs the server.
#include <iostream>

#include "Cache/ResultCache.hpp"
#include "Client/Routes/ServerFixture.hpp"
#include "TestSupport/PeakMemory.hpp"

namespace lumra::client {
namespace {

using support::Json;

class DatasetPageServerTest : public ServerFixture {};

// The peak the server may reach beyond its resident memory while it answers: its own working
// set (threads, buffers, allocator caches) and a batch of rows, whatever the page's size.
constexpr std::size_t kPageAllowance = 32u * 1024 * 1024;

TEST_F(DatasetPageServerTest, ALargePageIsStreamedInBoundedMemory) {
  startServer(testsupport::measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  constexpr std::int64_t kRows = 100'000;
  const entity::Bid id("pagepagepagepage");
  const cache::ResultCache cache(resultCacheDir(), 20, [](Json) {});
  cache::ResultWriter writer = cache.writeResultRows(
      id, {{"id", entity::ColumnKind::NumberT}, {"note", entity::ColumnKind::TextT}});
  std::vector<cache::CacheRow> batch;
  for (std::int64_t i = 0; i < kRows;) {
    batch.clear();
    for (int k = 0; k < 1000; ++k, ++i) {
      batch.push_back({entity::NumberF{static_cast<double>(i)},
                       entity::TextF{"row " + std::to_string(i) + " of a large page"}});
    }
    ASSERT_FALSE(writer.append(batch));
  }
  writer.finish();

  const testsupport::PeakMeter meter(server_->pid());
  const auto answer = call(
      "GET", "/client/dataset/" + id.text() +
                 "/data?sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=1000000&offset=0"
                 "&totalNumRows=100000&schema=%5B%7B%22name%22%3A%22id%22%2C%22type%22%3A%22number"
                 "%22%7D%2C%7B%22name%22%3A%22note%22%2C%22type%22%3A%22text%22%7D%5D");
  const std::size_t growth = meter.growth();
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_TRUE(answer.complete);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  // Every row, in order, inside the answer's envelope.
  EXPECT_TRUE(answer.body.starts_with(
      R"({"id":"pagepagepagepage","schema":[{"name":"id","type":"number"},)"
      R"({"name":"note","type":"text"}],"rows":[[0,"row 0 of a large page"],[1,"row 1)"))
      << answer.body.substr(0, 200);
  EXPECT_TRUE(answer.body.ends_with(R"(,[99999,"row 99999 of a large page"]]})"));
  std::size_t rows = 1;
  for (std::size_t at = answer.body.find("],["); at != std::string::npos;
       at = answer.body.find("],[", at + 3)) {
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<std::size_t>(kRows));
  if (testsupport::kPeakMeasurable) {
    EXPECT_LT(growth, kPageAllowance);
  }
  std::cout << "a page of " << kRows << " rows (" << answer.body.size() / (1024 * 1024)
            << " MiB of JSON): peak grew " << growth / (1024 * 1024) << " MiB\n";
}

}  // namespace
}  // namespace lumra::client
