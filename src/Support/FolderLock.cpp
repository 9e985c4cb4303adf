/*
 * Locks the descriptor of an opened folder, which then moves into the returned lock.
 */
#include "Support/FolderLock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace lumra::support {

std::optional<FolderLock> FolderLock::tryLock(const std::filesystem::path& folder) {
  HeldFolder held = HeldFolder::open(folder);
  int result = 0;
  do {
    // A signal can interrupt the call before it decides, so only EINTR repeats it.
    result = ::flock(held.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw FileError("lock", folder.string(), std::strerror(errno));
  }
  return FolderLock(std::move(held));
}

}  // namespace lumra::support
