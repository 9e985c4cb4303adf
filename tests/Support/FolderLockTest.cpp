#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Support/FolderLock.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::support {
namespace {

namespace fs = std::filesystem;

// The lock is the folder's alone while held, whoever asks (this process too), outlives no
// holder and is not passed on to child processes; a symbolic link in the lock file's place is
// not followed, and the folder itself is locked instead.
TEST(FolderLockTest, OneHolderAtATimeAndNoneLeftBehind) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumra-folder-lock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "other");
  {
    std::optional<FolderLock> held = FolderLock::tryLock(dir);
    ASSERT_TRUE(held);
    struct stat file {};
    ASSERT_EQ(::stat((dir / kFolderLockFileName).c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_FALSE(FolderLock::tryLock(dir));
    EXPECT_TRUE(FolderLock::tryLock(dir / "other")) << "another folder is another lock";
    // A child started while the lock is held keeps nothing of it once the holder lets go.
    testsupport::ChildProcess child("/bin/sleep", {"30"});
    held.reset();
    EXPECT_TRUE(FolderLock::tryLock(dir));
  }
  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  fs::create_symlink(dir / "target", linked / kFolderLockFileName);
  {
    std::optional<FolderLock> held = FolderLock::tryLock(linked);
    ASSERT_TRUE(held);
    EXPECT_FALSE(fs::exists(dir / "target")) << "the link was followed";
    EXPECT_FALSE(FolderLock::tryLock(linked));
  }
  EXPECT_TRUE(FolderLock::tryLock(linked));
  EXPECT_THROW(FolderLock::tryLock(dir / "missing"), FileError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::support
