#include "Support/FolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lumra::support {

namespace {

[[noreturn]] void throwErrno(const char* operation, const std::filesystem::path& path, int error) {
  throw FileError(operation, path.string(), std::strerror(error));
}

}  // namespace

std::optional<FolderLock> FolderLock::tryLock(const std::filesystem::path& folder) {
  // A folder opens for reading whatever its mode allows its owner to write, so a read-only
  // folder is held the same way.
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throwErrno("open", folder, errno);
  int result = 0;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    throwErrno("lock", folder, errno);
  }
  return FolderLock(std::move(fd));
}

}  // namespace lumra::support
