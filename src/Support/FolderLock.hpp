#pragma once
// One process's hold on a folder: an exclusive advisory lock (flock) on the folder itself, so
// that a second process asking for the same folder learns at once that it is taken, instead of
// both writing the same files. The lock is on the folder's own inode, not on a file in it:
// removing, replacing or linking away any file in the folder cannot take it from its holder.
// The kernel drops it when the process ends, however it ends (a kill, a crash), and nothing is
// left to clean up. Child processes do not inherit it. Two paths to one folder (a symbolic link
// to it) are one lock.
// Threads: a plain owner, used by one thread at a time; moves, does not copy.
#include <filesystem>
#include <optional>

#include "Support/HeldFolder.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::support {

class FolderLock {
 public:
  // Takes the lock of folder without waiting: nullopt when another holder (a process, or another
  // FolderLock of this one) has it. Throws FileError when the folder cannot be opened or locked
  // for any other reason. Requires: folder exists.
  static std::optional<FolderLock> tryLock(const std::filesystem::path& folder);
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The folder locked, for the work done in it. Its descriptor holds the lock: the lock lasts
  // while this lock or a copy of the folder lives.
  const HeldFolder& folder() const noexcept { return folder_; }

 private:
  explicit FolderLock(HeldFolder folder) : folder_(std::move(folder)) {}
  HeldFolder folder_;
};

}  // namespace lumra::support
