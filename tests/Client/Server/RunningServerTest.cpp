#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "Client/Server/ServerMode.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Threads.hpp"

namespace lumra::client {
namespace {

// Starting and stopping the server in the same process again and again leaves no thread behind: the
// connection threads, the log writer and whatever the routes started are all joined.
TEST(RunningServerTest, StartsAndStopsRepeatedlyLeavingNoThread) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lumra-running-server-" + std::to_string(::getpid()));
  std::size_t before = 0;
  // The first round also starts what lives as long as the process (a sanitizer's own thread).
  for (int round = 0; round < 3; ++round) {
    if (round == 1) before = testsupport::threadsOfThisProcess();
    ClientArgs args;
    args.serverUrl = "http://127.0.0.1:1";
    args.appDir = dir / "app";
    args.cacheDir = dir / "cache";
    args.staticRoot = dir / "static";
    std::ostringstream out;
    std::thread idle;
    {
      RunningServer running(args, out);
      const testsupport::TestHttpResponse status =
          testsupport::sendHttp(running.port(), "GET", "/client/status");
      EXPECT_EQ(status.status, 200);
      // A connection left open with half a request still has its thread when the stop comes;
      // sendRaw returns once the server has closed it.
      idle = std::thread([port = running.port()] {
        testsupport::sendRaw(port, "GET /client/status HTTP/1.1\r\n");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::thread waiter([&running] { running.wait(); });
      running.requestStop();
      testsupport::joinWithin(waiter, "the waiting thread to end");
    }
    testsupport::joinWithin(idle, "the idle thread to end");
  }
  EXPECT_EQ(testsupport::threadsOnceSettled(before), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumra::client
