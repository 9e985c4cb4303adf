/*
 * Adjusts process-wide settings through the C library and the kernel: stdout's buffering, the
 * descriptor limit and the allocator's bounds; the allocator functions have empty bodies where the
 * C library is not glibc.
 */
#include "Support/Platform.hpp"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>

namespace lumra::support {

void setStdoutLineBuffered() noexcept { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

std::size_t raiseDescriptorLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxDescriptorLimit);
  // A soft limit already at or above wanted is left alone, so the call never lowers it: soft 1024
  // with hard 4096 becomes 4096.
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void limitRetainedFreeMemory() noexcept {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, static_cast<int>(kAllocatorArenas));
  // Setting either fixes both: glibc leaves them where they are set however large the blocks
  // freed.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedApartBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTopBytes));
#endif
}

void releaseFreedMemory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace lumra::support
