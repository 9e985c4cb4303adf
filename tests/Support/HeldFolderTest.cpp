/*
 * Opens a folder, changes what its path names, and checks that the held folder notices and that
 * later writes through it don't land in whatever now stands at the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Support/HeldFolder.hpp"

namespace lumra::support {
namespace {

namespace fs = std::filesystem;

// Once its path names another folder or none, a held folder says so, and what is written through
// it still goes into the folder held: never into the one now at its path.
TEST(HeldFolderTest, WritesGoIntoTheFolderHeldAndAMovedOneIsRefused) {
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("lumra-held-" + std::to_string(::getpid()));
  const fs::path path = dir / "app";
  const fs::path moved = dir / "moved";
  const struct {
    const char* what;
    std::function<void()> tamper;
    bool survives;  // the held folder is still there, under moved
  } tampers[] = {
      {"renamed", [&] { fs::rename(path, moved); }, true},
      {"renamed and made anew",
       [&] {
         fs::rename(path, moved);
         fs::create_directory(path);
       },
       true},
      {"deleted and made anew",
       [&] {
         fs::remove_all(path);
         fs::create_directory(path);
       },
       false},
      {"replaced by a link to another folder",
       [&] {
         fs::rename(path, moved);
         fs::create_directory(dir / "other");
         fs::create_directory_symlink(dir / "other", path);
       },
       true},
  };
  for (const auto& tamper : tampers) {
    // Each round starts from an empty tree, because the previous change has left folders or a link
    // at these paths.
    fs::remove_all(dir);
    fs::create_directories(path);
    const HeldFolder held = HeldFolder::open(path);
    EXPECT_TRUE(held.isAtPath()) << tamper.what;
    EXPECT_NO_THROW(held.requireAtPath());
    // Written before the change, so the later "after" has to replace a file inside the held
    // folder, wherever that folder has gone.
    replaceWholeFile(held.file("a.json"), "before");
    tamper.tamper();
    EXPECT_FALSE(held.isAtPath()) << tamper.what;
    try {
      held.requireAtPath();
      ADD_FAILURE() << tamper.what << ": not refused";
    } catch (const FolderMovedError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Conflict);
      EXPECT_NE(std::string(e.what()).find("The folder " + path.string() + " is no longer"),
                std::string::npos)
          << e.what();
    }
    if (tamper.survives) {
      replaceWholeFile(held.file("a.json"), "after");
      EXPECT_EQ(readWholeFile(held.file("a.json")), "after") << tamper.what;
      // Reading by the new path proves where the write went; reading only through the held folder
      // would not.
      EXPECT_EQ(readWholeFile(moved / "a.json"), "after") << tamper.what;
    } else {
      // The held folder has been deleted, so the write must fail instead of falling back to the
      // new folder of the same name.
      EXPECT_THROW(replaceWholeFile(held.file("a.json"), "after"), FileError) << tamper.what;
    }
    // In the link case this looks through the link into the other folder, so a write that followed
    // it would show.
    EXPECT_FALSE(fs::exists(path / "a.json")) << tamper.what << ": written into the new folder";
  }
  EXPECT_THROW(HeldFolder::open(dir / "missing"), FileError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::support
