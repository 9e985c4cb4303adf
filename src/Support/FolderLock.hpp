#pragma once
// One process's hold on a folder: an exclusive advisory lock (flock) on the folder's lock file,
// so that a second process asking for the same folder learns at once that it is taken, instead
// of both writing the same files. The kernel drops the lock when the process ends, however it
// ends (a kill, a crash); the lock file stays and is taken again by the next process. Child
// processes do not inherit it. In a folder where the lock file cannot be made (a read-only
// folder) the folder itself is locked instead.
// Threads: a plain owner, used by one thread at a time; moves, does not copy.
#include <filesystem>
#include <optional>
#include <string_view>

#include "Support/OwnedFd.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::support {

// The lock file's name inside each locked folder.
inline constexpr std::string_view kFolderLockFileName = "lumra.lock";

class FolderLock {
 public:
  // Takes the lock of folder without waiting: nullopt when another holder (a process, or another
  // FolderLock of this one) has it. Throws FileError when the folder cannot be opened or locked
  // for any other reason. Requires: folder exists.
  static std::optional<FolderLock> tryLock(const std::filesystem::path& folder);

 private:
  explicit FolderLock(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;  // holds the lock until closed
};

}  // namespace lumra::support
