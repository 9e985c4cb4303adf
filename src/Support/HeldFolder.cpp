/*
 * Opens a folder once and remembers its device and inode, so later calls can tell whether the path
 * still leads to the same folder.
 */
#include "Support/HeldFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace lumra::support {

FolderMovedError::FolderMovedError(const std::filesystem::path& folder)
    : Error(ErrorKind::Conflict,
            "The folder " + folder.string() +
                " is no longer the one this back end started on: it was renamed, deleted or "
                "replaced, so the back end reads and writes nothing there any more (another back "
                "end may use the folder now at that path); restart the back end to use it") {}

HeldFolder HeldFolder::open(const std::filesystem::path& folder) {
  // A folder opens for reading whatever its mode allows its owner to write, so a read-only
  // folder is held the same way.
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  // The identity is read from the open descriptor, not the path, so it belongs to the folder held
  // even if the path is replaced meanwhile.
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    throw FileError("open", folder.string(), std::strerror(errno));
  }
  return HeldFolder(std::make_shared<const OwnedFd>(std::move(fd)), folder, status.st_dev,
                    status.st_ino);
}

// Also false when the path cannot be examined at all, for example after a deletion.
bool HeldFolder::isAtPath() const {
  struct stat status {};
  return ::stat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

void HeldFolder::requireAtPath() const {
  if (!isAtPath()) throw FolderMovedError(path_);
}

// Passes on the descriptor's number without a share in its ownership, so a copy of this folder
// must outlive the result's use.
FileAt HeldFolder::file(std::string_view name) const {
  return FileAt{fd_->get(), std::filesystem::path(name), path_ / name};
}

}  // namespace lumra::support
