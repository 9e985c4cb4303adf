/*
 * Puts a size-limited tmpfs over a folder and detaches it at the end, remembering whether the
 * mount worked so that the destructor detaches only what it mounted.
 */
#include "TestSupport/SmallFileSystem.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace lumra::testsupport {

SmallFileSystem::SmallFileSystem(std::filesystem::path at, std::size_t bytes) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::fill(const std::filesystem::path& file) const {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return errno == ENOSPC;
  const std::string block(4096, 'f');
  bool full = false;
  while (!full) {
    // Flushing after each 4096-byte block makes a refused write show here, not first in fclose,
    // whose result is not read.
    full = std::fwrite(block.data(), 1, block.size(), out) != block.size() || std::fflush(out) != 0;
  }
  std::fclose(out);
  return full;
}

}  // namespace lumra::testsupport
