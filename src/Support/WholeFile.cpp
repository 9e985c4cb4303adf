/*
 * Reads whole files, replaces them by way of a temporary sibling, and clears away siblings that
 * interrupted replacements left. A replacement runs in a fixed order: create the sibling, restrict
 * its access if asked, write, sync if asked, close, rename. A failed step after the creation
 * removes the sibling and throws FileError. The path overloads forward to the FileAt ones with
 * AT_FDCWD. Cleanup knows a leftover by its name and file type alone, so temporaryPath and
 * isTemporaryName must agree on the form of the name.
 */
#include "Support/WholeFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "Support/OwnedFd.hpp"
#include "Support/OwnerOnly.hpp"

namespace lumra::support {

namespace {

namespace fs = std::filesystem;

// The kernel's random source answers in one short system call; std::random_device, kept for a
// kernel that does not answer, makes up a large share of a small replacement where the
// processor's random instructions are slow (as in virtual machines).
std::uint64_t randomTag() {
  std::uint64_t tag = 0;
  // An error or a short answer falls through to the random device, whose two draws are combined
  // into one 64-bit tag.
  if (::getrandom(&tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag)) return tag;
  std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

// A temporary file is named its target's name, this infix and a tag of kTagDigits hex digits.
constexpr std::string_view kTemporaryInfix = ".tmp-";
// Must match the width in temporaryPath's format string, or isTemporaryName would no longer
// recognise the names.
constexpr std::size_t kTagDigits = 16;

// A name no other writer picks: concurrent writers of one file each rename a whole document.
fs::path temporaryPath(const fs::path& target) {
  const std::uint64_t tag = randomTag();
  char digits[kTagDigits + 1];
  // Zero padding keeps the length constant: a tag of 0x2a is written as fourteen zeros and "2a".
  // The buffer has one more char for the terminating null.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(tag));
  return fs::path(target.string() + std::string(kTemporaryInfix) + digits);
}

// Whether name is one that temporaryPath gives for a target named fileName.
bool isTemporaryName(std::string_view name, std::string_view fileName) {
  // The exact length comes first, so a longer name that merely starts with fileName is refused.
  // For "a.json" it must be 6 + 5 + 16 = 27.
  if (name.size() != fileName.size() + kTemporaryInfix.size() + kTagDigits) return false;
  if (!name.starts_with(fileName)) return false;
  name.remove_prefix(fileName.size());
  if (!name.starts_with(kTemporaryInfix)) return false;
  name.remove_prefix(kTemporaryInfix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// write may accept only part of the bytes, so the loop goes on with the rest; empty content
// succeeds without a call. On failure errno is left for the caller to report.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// The base is initialised before the members, so the message is built from the strings before they
// are moved into the fields.
FileError::FileError(std::string operation, std::string path, std::string reason, int errorNumber)
    : Error(ErrorKind::External, "cannot " + operation + " " + path + ": " + reason),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason)),
      errorNumber_(errorNumber) {}

FileError::FileError(std::string operation, std::string path, int errorNumber)
    : FileError(std::move(operation), std::move(path), std::strerror(errorNumber), errorNumber) {}

// A link whose target is missing fails the lookup and counts as no file.
bool fileExists(const FileAt& file) {
  struct stat status {};
  return ::fstatat(file.folderFd, file.name.c_str(), &status, 0) == 0 && !S_ISDIR(status.st_mode);
}

std::string readWholeFile(const fs::path& path) {
  return readWholeFile(FileAt{AT_FDCWD, path, path});
}

std::string readWholeFile(const FileAt& file) {
  const OwnedFd fd(::openat(file.folderFd, file.name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileError("open", file.shown.string(), errno);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before data arrives is no failure; the read is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("read", file.shown.string(), errno);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void replaceWholeFile(const fs::path& path, std::string_view bytes, FileAccess access,
                      FileSync sync) {
  replaceWholeFile(FileAt{AT_FDCWD, path, path}, bytes, access, sync);
}

void replaceWholeFile(const FileAt& file, std::string_view bytes, FileAccess access,
                      FileSync sync) {
  const fs::path temporary = temporaryPath(file.name);
  // file.name may be relative to the descriptor, so errors name the temporary file in the folder
  // of the shown path instead.
  const fs::path shownTemporary = file.shown.parent_path() / temporary.filename();
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  // O_EXCL makes the open fail if the name is already taken, even by a link, so no existing file
  // is written to. Until it succeeds there is nothing to remove, hence the plain throw below.
  OwnedFd fd(
      ::openat(file.folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) throw FileError("write", shownTemporary.string(), errno);
  auto fail = [&](std::string_view operation, const fs::path& named) {
    // Saved first, because unlinkat may overwrite errno.
    const int error = errno;
    ::unlinkat(file.folderFd, temporary.c_str(), 0);
    throw FileError(std::string(operation), named.string(), error);
  };
  // The umask may only narrow the mode; an owner-only file is made so whatever it says.
  if (access == FileAccess::OwnerOnly && !makeOwnerOnly(fd.get())) fail("write", shownTemporary);
  // Evaluated left to right, stopping at the first failure: the sync must follow the last write,
  // and a failed close counts as a failed write. All this precedes the rename, so unfinished
  // content never takes the target's name.
  if (!writeAll(fd.get(), bytes) || (sync == FileSync::ToDisk && ::fsync(fd.get()) != 0) ||
      !fd.close()) {
    fail("write", shownTemporary);
  }
  // Both names are in one folder, so the rename swaps the file in a single step: a reader opening
  // the name gets the old file or the new one.
  if (::renameat(file.folderFd, temporary.c_str(), file.folderFd, file.name.c_str()) != 0) {
    fail("replace", file.shown);
  }
}

std::vector<fs::path> removeReplacementLeftovers(
    const fs::path& directory, std::initializer_list<std::string_view> fileNames) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec == std::errc::no_such_file_or_directory) return removed;
  if (ec) throw FileError("list", directory.string(), ec.message(), ec.value());
  // A failed increment sets ec and turns the iterator into the end, so the loop stops and the
  // check after it reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = std::any_of(fileNames.begin(), fileNames.end(), [&](std::string_view file) {
      return isTemporaryName(name, file);
    });
    std::error_code statusError;
    // symlink_status does not follow links, so a link with a matching name stays. If the status
    // cannot be read, the type is not regular and the entry is skipped.
    if (!ours || it->symlink_status(statusError).type() != fs::file_type::regular) continue;
    // An entry that vanished since it was listed (ENOENT) is neither a failure nor counted as
    // removed.
    if (::unlink(it->path().c_str()) == 0) {
      removed.push_back(it->path());
    } else if (errno != ENOENT) {
      throw FileError("remove", it->path().string(), errno);
    }
  }
  if (ec) throw FileError("list", directory.string(), ec.message(), ec.value());
  return removed;
}

}  // namespace lumra::support
