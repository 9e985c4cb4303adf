#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Support/OwnerOnly.hpp"

namespace lumra::support {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Whatever the umask leaves of the modes they are made with, directories, files and replaced
// files end up exactly owner-only: a umask that narrows the owner's own bits is undone.
TEST(OwnerOnlyTest, WhatIsMadeIsExactlyOwnerOnlyWhateverTheUmask) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumra-owner-only-" + std::to_string(::getpid()));
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0577}}) {
    fs::remove_all(dir);
    const mode_t previous = ::umask(mask);
    createOwnerOnlyDirectories(dir / "a" / "b");
    createOwnerOnlyFile(dir / "a" / "b" / "new");
    replaceWholeFile(dir / "a" / "b" / "whole", "{}", FileAccess::OwnerOnly, FileSync::RenameOnly);
    ::umask(previous);
    for (const fs::path& made : {dir, dir / "a", dir / "a" / "b"}) {
      EXPECT_EQ(modeOf(made), mode_t{0700}) << made << " umask " << mask;
    }
    EXPECT_EQ(modeOf(dir / "a" / "b" / "new"), mode_t{0600}) << "umask " << mask;
    EXPECT_EQ(modeOf(dir / "a" / "b" / "whole"), mode_t{0600}) << "umask " << mask;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::support
