#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when
// the fixture ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace lumra::cache {

class CacheTestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("lumra-cache-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace lumra::cache
