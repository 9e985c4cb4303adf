#pragma once
// A benchmark's scratch folder: made fresh under $TMPDIR (or /tmp) with mkdtemp, so no file or
// link another account planted under a fixed name is taken for it, and removed with all it holds
// when the process ends normally.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace lumra::bench {

class ScratchFolder {
 public:
  // name: the program's, as the folder's prefix ("lumra-<name>.XXXXXX"). Ends the process when
  // no folder can be made.
  explicit ScratchFolder(std::string_view name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("lumra-" + std::string(name) + ".XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "cannot make a scratch folder like " << pattern << "\n";
      std::exit(1);
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The process's one scratch folder, made at the first call and removed at exit.
inline const std::filesystem::path& scratchFolder(std::string_view name) {
  static const ScratchFolder folder(name);
  return folder.path();
}

}  // namespace lumra::bench
