#pragma once
// Reading a file whole, and replacing a file whole so that no reader ever sees half of it.
// Threads: no lock; concurrent replacements of one file leave one of the contents whole.
#include <fcntl.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Error.hpp"

namespace lumra::support {

// A file operation that failed: names the operation, the path and the system's reason, and keeps
// the system's error number (errno) when there was one, 0 otherwise.
class FileError : public Error {
 public:
  FileError(std::string operation, std::string path, std::string reason, int errorNumber = 0);
  // The reason is the system's words for errorNumber.
  FileError(std::string operation, std::string path, int errorNumber);
  const std::string& operation() const noexcept { return operation_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& reason() const noexcept { return reason_; }
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  std::string operation_;
  std::string path_;
  std::string reason_;
  int errorNumber_;
};

enum class FileAccess {
  Default,    // as the process's umask allows
  OwnerOnly,  // readable and writable by the owner alone (for files holding secrets)
};

// What a replacement waits for before it renames the new file over the old one.
enum class FileSync {
  // The new content is on the disk first: after a crash of the machine the file holds the old
  // content or the new one (for files the user made and nothing can make again).
  ToDisk,
  // Left to the system's write-back: still old or new to every reader and after a crash of the
  // process, but a crash of the machine may leave the file empty (for files derived from others
  // that can be made again).
  RenameOnly,
};

// A file named relative to an open folder's descriptor, which the caller keeps open while it is
// used (AT_FDCWD: the working directory, with any path), and the path errors name it by.
struct FileAt {
  int folderFd = AT_FDCWD;
  std::filesystem::path name;
  std::filesystem::path shown;
};

// Whether something other than a folder is at file (a link is followed); what cannot be looked
// at is nothing.
bool fileExists(const FileAt& file);

// The file's bytes. Throws FileError ("open", "read") when it cannot be read; a read error is
// reported, never taken for the end of the file.
std::string readWholeFile(const std::filesystem::path& path);
std::string readWholeFile(const FileAt& file);

// Replaces path's content by bytes: written to a new file beside it (created with access),
// flushed to the disk when sync says so, then renamed over path. Throws FileError ("write",
// "replace"); the old content then stays whole and the new file is removed.
void replaceWholeFile(const std::filesystem::path& path, std::string_view bytes,
                      FileAccess access = FileAccess::Default, FileSync sync = FileSync::ToDisk);
// The same for a file named relative to its folder's descriptor: the new file is made, and
// renamed, in that folder whatever has become of its path meanwhile.
void replaceWholeFile(const FileAt& file, std::string_view bytes,
                      FileAccess access = FileAccess::Default, FileSync sync = FileSync::ToDisk);

// Removes the temporary files that replacements of the named files in directory left when the
// process ended between writing one and renaming it (a kill, a power cut): regular files named
// a file's name, ".tmp-" and 16 lowercase hex digits, as replaceWholeFile names them. Entries of
// any other name or kind stay. Yields the paths removed; a missing directory holds none. Throws
// FileError ("list", "remove"); files removed before the failure stay removed.
// Requires: no replacement of those files runs meanwhile (its temporary file would go too).
std::vector<std::filesystem::path> removeReplacementLeftovers(
    const std::filesystem::path& directory, std::initializer_list<std::string_view> fileNames);

}  // namespace lumra::support
