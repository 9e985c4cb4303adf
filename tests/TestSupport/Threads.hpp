#pragma once
// The threads and open descriptors of a process, as the kernel lists them.
#include <sys/types.h>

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

// How many threads process pid has (0 once it has gone), and how many descriptors it holds open
// (/proc/<pid>/task and /proc/<pid>/fd).
std::size_t threadsOf(pid_t pid);
std::size_t descriptorsOf(pid_t pid);

}  // namespace lumra::testsupport
