#include "TestSupport/Threads.hpp"

#include <filesystem>
#include <iterator>
#include <thread>

namespace lumra::testsupport {

std::size_t threadsOfThisProcess() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

std::size_t threadsOnceSettled(std::size_t atMost, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::size_t count = threadsOfThisProcess();
    if (count <= atMost || std::chrono::steady_clock::now() >= until) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lumra::testsupport
