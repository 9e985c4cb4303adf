#pragma once
// The threads of this process, as the kernel lists them.
#include <chrono>
#include <cstddef>

namespace lumra::testsupport {

// How many threads this process has now (/proc/self/task).
std::size_t threadsOfThisProcess();

// The thread count once it is at most atMost, or after bound, whichever comes first. A thread
// that has been joined leaves the kernel's list a moment after the join returns (its id is
// cleared for the joiner before the kernel is done with it), so a count taken right after a join
// can still show it.
std::size_t threadsOnceSettled(std::size_t atMost,
                               std::chrono::milliseconds bound = std::chrono::seconds(2));

}  // namespace lumra::testsupport
