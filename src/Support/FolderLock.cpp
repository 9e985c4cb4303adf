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

// The lock file, made owner-only when missing; a symbolic link in its place is not followed.
// Falls back to the folder itself when the file cannot be opened.
OwnedFd openLockTarget(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFolderLockFileName;
  OwnedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) return fd;
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throwErrno("open", folder, errno);
  return dir;
}

}  // namespace

std::optional<FolderLock> FolderLock::tryLock(const std::filesystem::path& folder) {
  OwnedFd fd = openLockTarget(folder);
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
