#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Support/FolderLock.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::support {
namespace {

namespace fs = std::filesystem;

// The lock is the folder's alone while held, whoever asks (this process too), through any path
// to the folder, whatever becomes of the files in it; it outlives no holder, leaves nothing in
// the folder and is not passed on to child processes.
TEST(FolderLockTest, OneHolderAtATimeAndNoneLeftBehind) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumra-folder-lock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir, dir / "other" / "link");
  {
    std::optional<FolderLock> held = FolderLock::tryLock(dir);
    ASSERT_TRUE(held);
    EXPECT_FALSE(FolderLock::tryLock(dir));
    EXPECT_FALSE(FolderLock::tryLock(dir / "other" / "link")) << "a link to the folder";
    EXPECT_TRUE(FolderLock::tryLock(dir / "other")) << "another folder is another lock";
    // What an earlier version locked, and what a user might delete or replace: no file of the
    // folder is the lock.
    std::ofstream(dir / "lumra.lock") << "";
    fs::remove(dir / "lumra.lock");
    fs::create_symlink(dir / "other", dir / "lumra.lock");
    EXPECT_FALSE(FolderLock::tryLock(dir));
    fs::remove(dir / "lumra.lock");
    // A child started while the lock is held keeps nothing of it once the holder lets go.
    testsupport::ChildProcess child("/bin/sleep", {"30"});
    held.reset();
    EXPECT_TRUE(FolderLock::tryLock(dir));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "only the folder made here";
  EXPECT_THROW(FolderLock::tryLock(dir / "missing"), FileError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::support
