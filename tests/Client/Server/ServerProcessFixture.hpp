#pragma once
// The real lumra executable run as a child process for tests that play hostile or faulty peers
// against it: a fresh directory with a small static root (an index page, a file, links inside and
// out of the root), the server started with the environment and wrapper a test chooses, killed and
// its directory removed when the fixture ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {

class ServerProcessFixture : public ::testing::Test {
 protected:
  ServerProcessFixture() {
    dir_ = std::filesystem::temp_directory_path() / testsupport::testFolderName("lumra-hardening-");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "static");
    std::ofstream(dir_ / "static" / "index.html") << "<html>index</html>";
    std::ofstream(dir_ / "static" / "inside.txt") << "inside";
    std::ofstream(dir_ / "secret.txt") << "outside the root";
    std::filesystem::create_symlink("inside.txt", dir_ / "static" / "link-inside.txt");
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "static" / "link-out.txt");
    std::filesystem::create_directory_symlink(dir_, dir_ / "static" / "up");
  }
  ~ServerProcessFixture() override {
    if (HasFailure() && server_) std::cerr << testsupport::standardErrorReport(*server_);
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Starts the server with the given environment (NAME=value) under the given wrapper command,
  // and returns the port it printed.
  std::uint16_t startServer(std::vector<std::string> environment,
                            std::vector<std::string> wrapper = {}) {
    std::vector<std::string> command = std::move(wrapper);
    command.push_back("/usr/bin/env");
    for (std::string& setting : environment) command.push_back(std::move(setting));
    for (std::string arg :
         {executable_, std::string("--port"), std::string("0"), std::string("--appDir"),
          (dir_ / "app").string(), std::string("--cacheDir"), (dir_ / "cache").string(),
          std::string("--staticRoot"), (dir_ / "static").string(), std::string("--serverUrl"),
          std::string("http://127.0.0.1:1")}) {
      command.push_back(std::move(arg));
    }
    const std::string program = command.front();
    command.erase(command.begin());
    // A server still running holds the folders' lock: the new one would refuse to start.
    server_.reset();
    server_ = std::make_unique<testsupport::ChildProcess>(program, command);
    const auto line = server_->waitForLine("port: ");
    if (!line) {
      ADD_FAILURE() << "no port line; stderr: " << server_->err();
      return 0;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
    return port_;
  }

  std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // Whether /client/status is answered 200 within a few seconds (closed connections are counted
  // off by the server's own threads, a moment after the client sees them go).
  bool answersStatus() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (testsupport::sendHttp(port_, "GET", "/client/status").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::filesystem::path dir_;
  // The lumra that startServer runs: this build's, or a copy that another account may run.
  std::string executable_ = testsupport::lumraExecutable();
  std::unique_ptr<testsupport::ChildProcess> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumra::client
