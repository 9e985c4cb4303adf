#pragma once
// A name for the running test's own temporary folder, unique within a test executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace lumra::testsupport {

// prefix, this process's id and the test's name, as one path component: a parameterised test's
// name ("Case/0") carries a slash, which would make a nested folder whose parent outlives the
// test's clean-up.
inline std::string testFolderName(const std::string& prefix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return prefix + std::to_string(::getpid()) + "-" + name;
}

}  // namespace lumra::testsupport
