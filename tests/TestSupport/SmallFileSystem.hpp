#pragma once
// A file system of its own (a tmpfs of a few megabytes mounted on a folder), small enough for a
// test to fill, so that writes meet a full disk. Mounting needs root; mounted() says whether it
// worked. Unmounted (lazily, so files still open do not keep it) when the owner ends.
#include <cstddef>
#include <filesystem>

namespace lumra::testsupport {

class SmallFileSystem {
 public:
  // Creates the folder when missing and mounts a tmpfs of that size on it, for the owner only.
  SmallFileSystem(std::filesystem::path at, std::size_t bytes);
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem();

  bool mounted() const { return mounted_; }
  // Writes file until the file system refuses more; true when it did refuse.
  bool fill(const std::filesystem::path& file) const;

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace lumra::testsupport
