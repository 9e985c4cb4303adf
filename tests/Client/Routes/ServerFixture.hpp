#pragma once
// The real lumra executable started on a free loopback port with a fresh application directory,
// for tests that drive the routes over HTTP. Stopped (killed) and its directory removed when the
// fixture ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    dir_ = std::filesystem::temp_directory_path() / testsupport::testFolderName("lumra-routes-");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "static");
  }
  ~ServerFixture() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path appDir() const { return dir_ / "app"; }

  // Where the server keeps its cached results.
  std::filesystem::path resultCacheDir() const {
    return dir_ / "cache" / "app_data" / "result_cache";
  }

  // Starts the server with the settings added to its environment; the port it printed is kept
  // for call().
  void startServer(const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = environment;
    args.insert(args.end(),
                {testsupport::lumraExecutable(), "--port", "0", "--appDir", appDir().string(),
                 "--cacheDir", (dir_ / "cache").string(), "--staticRoot",
                 (dir_ / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    // A server still running holds the folders' lock: the new one would refuse to start.
    server_.reset();
    server_ = std::make_unique<testsupport::ChildProcess>("/usr/bin/env", args);
    const auto line = server_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << server_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  testsupport::TestHttpResponse call(const std::string& method, const std::string& target,
                                     const std::string& body = "") {
    return testsupport::sendHttp(port_, method, target, {}, body);
  }
  // The answer's body as JSON, after checking its status and content type.
  support::Json callJson(const std::string& method, const std::string& target, int status,
                         const std::string& body = "") {
    const testsupport::TestHttpResponse answer = call(method, target, body);
    EXPECT_EQ(answer.status, status) << method << " " << target << ": " << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << target;
    try {
      return support::parseJson(answer.body);
    } catch (const std::exception& e) {
      ADD_FAILURE() << target << ": not JSON: " << answer.body;
      return support::Json();
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ChildProcess> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumra::client
