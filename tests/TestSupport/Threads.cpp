/*
 * Counts a process's threads and open descriptors as the entries of its task and fd folders under
 * /proc.
 */
#include "TestSupport/Threads.hpp"

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace lumra::testsupport {
namespace {

std::size_t entriesOf(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  // The error_code forms do not throw on a missing folder: a process that has gone gives 0, and an
  // error midway ends the count there.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

std::filesystem::path procOf(pid_t pid) { return "/proc/" + std::to_string(pid); }

}  // namespace

std::size_t threadsOfThisProcess() { return entriesOf("/proc/self/task"); }

std::size_t threadsOnceSettled(std::size_t atMost, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::size_t count = threadsOfThisProcess();
    // The count is taken before the clock is checked, so even a bound of zero returns a real
    // count.
    if (count <= atMost || std::chrono::steady_clock::now() >= until) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t threadsOf(pid_t pid) { return entriesOf(procOf(pid) / "task"); }

std::size_t descriptorsOf(pid_t pid) { return entriesOf(procOf(pid) / "fd"); }

}  // namespace lumra::testsupport
