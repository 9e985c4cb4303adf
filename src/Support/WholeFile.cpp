#include "Support/WholeFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "Support/OwnedFd.hpp"

namespace lumra::support {

namespace {

namespace fs = std::filesystem;

// The kernel's random source answers in one short system call; std::random_device, kept for a
// kernel that does not answer, makes up a large share of a small replacement where the
// processor's random instructions are slow (as in virtual machines).
std::uint64_t randomTag() {
  std::uint64_t tag = 0;
  if (::getrandom(&tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag)) return tag;
  std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

// A name no other writer picks: concurrent writers of one file each rename a whole document.
fs::path temporaryPath(const fs::path& target) {
  const std::uint64_t tag = randomTag();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(tag));
  return fs::path(target.string() + suffix);
}

struct FileClose {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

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

FileError::FileError(std::string operation, std::string path, std::string reason)
    : Error(ErrorKind::External, "cannot " + operation + " " + path + ": " + reason),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string readWholeFile(const fs::path& path) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw FileError("open", path.string(), std::strerror(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw FileError("read", path.string(), std::strerror(errno));
  return bytes;
}

void replaceWholeFile(const fs::path& path, std::string_view bytes, FileAccess access,
                      FileSync sync) {
  const fs::path temporary = temporaryPath(path);
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  OwnedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) throw FileError("write", temporary.string(), std::strerror(errno));
  auto fail = [&](std::string_view operation, const fs::path& named) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw FileError(std::string(operation), named.string(), reason);
  };
  // The umask may only narrow the mode; an owner-only file is made so whatever it says.
  if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) fail("write", temporary);
  if (!writeAll(fd.get(), bytes) || (sync == FileSync::ToDisk && ::fsync(fd.get()) != 0) ||
      !fd.close()) {
    fail("write", temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("replace", path);
}

}  // namespace lumra::support
