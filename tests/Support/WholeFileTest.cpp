/*
 * Exercises the replacement of whole files in a real directory: a write that fails part-way must
 * leave the former content, and the cleanup must take nothing but abandoned temporary files. Each
 * test works in its own directory under the system's temporary path, emptied before use and
 * deleted at the end. The process ID in its name keeps test processes that run side by side apart.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
    // A temporary file that the failed replacement did not delete would show up as a second entry.
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path(), path) << "left behind; synced " << synced;
    }
    fs::remove_all(dir);
  }
}

// Only the temporary files the replacements of the named files leave go: regular files named as
// replaceWholeFile names them; any other name or kind stays.
TEST(WholeFileTest, RemovesTheLeftoversOfInterruptedReplacementsOnly) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumra-whole-file-leftovers-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<std::string> leftovers{"connection.json.tmp-0123456789abcdef",
                                           "known_hosts.json.tmp-ffffffffffffffff"};
  // The pattern is a named file, .tmp- and 16 lowercase hex digits. After the real file itself,
  // these miss it by capitals, 15 or 17 digits, a g, another suffix, another base name and a
  // prefix.
  const std::vector<std::string> others{"connection.json",
                                        "connection.json.tmp-0123456789ABCDEF",
                                        "connection.json.tmp-0123456789abcde",
                                        "connection.json.tmp-0123456789abcdef0",
                                        "connection.json.tmp-0123456789abcdeg",
                                        "connection.json.corrupt-20260101T000000Z",
                                        "other.json.tmp-0123456789abcdef",
                                        "xconnection.json.tmp-0123456789abcdef"};
  for (const auto& name : leftovers) replaceWholeFile(dir / name, "[{\"password\":\"p\"}]");
  for (const auto& name : others) replaceWholeFile(dir / name, "x");
  // These two names fit the pattern, so only their kind, a directory and a symbolic link, keeps
  // them.
  fs::create_directories(dir / "known_hosts.json.tmp-00000000000000aa");
  fs::create_symlink(dir / "connection.json", dir / "connection.json.tmp-00000000000000bb");

  std::vector<fs::path> removed =
      removeReplacementLeftovers(dir, {"connection.json", "known_hosts.json"});
  // A directory is listed in no set order, so the paths are sorted before the comparison.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / leftovers[0], dir / leftovers[1]}));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / "known_hosts.json.tmp-00000000000000aa"));
  EXPECT_TRUE(fs::is_symlink(dir / "connection.json.tmp-00000000000000bb"));

  // An absent directory means nothing to remove, not an error.
  EXPECT_TRUE(removeReplacementLeftovers(dir / "missing", {"connection.json"}).empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::support
