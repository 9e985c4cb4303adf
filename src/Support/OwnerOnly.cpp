#include "Support/OwnerOnly.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Support/OwnedFd.hpp"

namespace lumra::support {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnlyDirectory = S_IRWXU;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;

[[noreturn]] void fail(const char* operation, const fs::path& path, int error) {
  throw FileError(operation, path.string(), error);
}

// Setting a mode writes the inode (a journal entry on most file systems); reading it does not.
bool hasMode(const struct stat& info, mode_t mode) { return (info.st_mode & 07777) == mode; }

// The umask may have narrowed the mode of a directory just made, even below what creating the
// next one needs.
bool makeOwnerOnlyDirectory(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0 && hasMode(info, kOwnerOnlyDirectory)) return true;
  return ::chmod(dir.c_str(), kOwnerOnlyDirectory) == 0;
}

}  // namespace

void createOwnerOnlyDirectories(const fs::path& dir) {
  // The missing directories, the deepest first.
  std::vector<fs::path> missing;
  for (fs::path at = dir.lexically_normal(); !at.empty();) {
    if (!at.has_filename()) at = at.parent_path();  // "a/b/" names "a/b"
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) fail("create directory", at, ENOTDIR);
      break;
    }
    if (errno != ENOENT) fail("create directory", at, errno);
    missing.push_back(at);
    fs::path parent = at.parent_path();
    if (parent == at) break;
    at = std::move(parent);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (::mkdir(at->c_str(), kOwnerOnlyDirectory) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by another creator
      fail("create directory", *at, errno);
    }
    if (!makeOwnerOnlyDirectory(*at)) fail("create directory", *at, errno);
  }
}

void createOwnerOnlyFile(const fs::path& path) {
  OwnedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
  if (!fd) fail("create", path, errno);
  if (!makeOwnerOnly(fd.get()) || !fd.close()) {
    const int error = errno;
    ::unlink(path.c_str());
    fail("create", path, error);
  }
}

bool makeOwnerOnly(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && hasMode(info, kOwnerOnlyFile)) return true;
  return ::fchmod(fd, kOwnerOnlyFile) == 0;
}

}  // namespace lumra::support
