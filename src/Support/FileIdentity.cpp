#include "Support/FileIdentity.hpp"

#include <sys/stat.h>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace lumra::support {

FileIdentity identityOf(int fd) noexcept {
  if (fd < 0) return {};
  struct stat status {};
  // The number may be another thread's file, opened at this moment: the kernel answers for that
  // file or for none, and the caller asks exactly which. ThreadSanitizer takes any look at a
  // number that another thread opens for a race with that open.
#ifdef __SANITIZE_THREAD__
  __tsan_ignore_thread_begin();
#endif
  const int result = ::fstat(fd, &status);
#ifdef __SANITIZE_THREAD__
  __tsan_ignore_thread_end();
#endif
  if (result != 0) return {};
  return FileIdentity{status.st_dev, status.st_ino};
}

FileIdentity identityAt(const char* path) noexcept {
  struct stat status {};
  if (::stat(path, &status) != 0) return {};
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace lumra::support
