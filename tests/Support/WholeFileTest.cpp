#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Support/WholeFile.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::support {
namespace {

namespace fs = std::filesystem;

TEST(WholeFileTest, AReplacementThatFailsPartWayLeavesTheOldContentWhole) {
  for (const FileSync sync : {FileSync::ToDisk, FileSync::RenameOnly}) {
    const fs::path dir =
        fs::temp_directory_path() / ("lumra-whole-file-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "connection.json";
    const std::string old = "[{\"old\":\"document\"}]";
    replaceWholeFile(path, old, FileAccess::OwnerOnly, sync);
    EXPECT_EQ(readWholeFile(path), old);

    // The new content is far larger than the files may grow: its write fails part-way.
    const int status = testsupport::runWithFileSizeLimit(4096, [&] {
      try {
        replaceWholeFile(path, std::string(64 * 1024, 'n'), FileAccess::OwnerOnly, sync);
      } catch (const FileError& e) {
        return e.operation() == "write" ? 0 : 2;
      }
      return 1;
    });
    const bool synced = sync == FileSync::ToDisk;
    EXPECT_EQ(status, 0) << "the replacement did not fail as a write; synced " << synced;
    EXPECT_EQ(readWholeFile(path), old) << synced;
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path(), path) << "left behind; synced " << synced;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace lumra::support
