#pragma once
// A folder this process works in, opened once and then reached through that descriptor: a file
// named in it is the held folder's whatever becomes of the folder's path, so a rename, a removal
// or a replacement of the path (a folder made anew there, that another process may use) can never
// turn a write into one in another folder. Once the path no longer names the held folder, the
// stores refuse their work with FolderMovedError rather than go on in a folder the user moved
// away or deleted.
// Threads: a value; copies share the descriptor, which closes with the last of them. Any thread.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "Support/Error.hpp"
#include "Support/OwnedFd.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::support {

// A held folder's path names another folder now, or none. Its kind is Conflict.
class FolderMovedError : public Error {
 public:
  explicit FolderMovedError(const std::filesystem::path& folder);
};

class HeldFolder {
 public:
  // Opens folder (a link to one opens the folder it names). Throws FileError when it cannot be
  // opened as a folder.
  static HeldFolder open(const std::filesystem::path& folder);

  // The path it was opened by.
  const std::filesystem::path& path() const noexcept { return path_; }
  // The open folder; valid while a copy of this value lives.
  int fd() const noexcept { return fd_->get(); }
  // Whether path() names this folder now. Any failure to look is a no.
  bool isAtPath() const;
  // Throws FolderMovedError unless isAtPath().
  void requireAtPath() const;
  // name, a file of this folder, reached through its descriptor; shown as path() / name. Valid
  // while a copy of this value lives.
  FileAt file(std::string_view name) const;

 private:
  HeldFolder(std::shared_ptr<const OwnedFd> fd, std::filesystem::path path, dev_t device,
             ino_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

  std::shared_ptr<const OwnedFd> fd_;  // never null
  std::filesystem::path path_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace lumra::support
