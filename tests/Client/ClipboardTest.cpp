/*
 * Checks that programClipboard passes text to an external program's standard input and turns
 * failures to start, to exit cleanly or to finish in time into a ClipboardError. The fixture
 * writes small shell scripts into a folder named after the process id. Scripts meant to succeed
 * copy their input to clip.txt there, and recorded() reads it back for comparison.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Client/Clipboard.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;

class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest()
      : dir_(fs::temp_directory_path() / ("lumra-clipboard-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~ClipboardTest() override { fs::remove_all(dir_); }
  // A program that runs body with /bin/sh (the text arrives on its standard input).
  std::string script(const std::string& body) {
    const fs::path path = dir_ / ("program-" + std::to_string(count_++));
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string recorded() const {
    std::ifstream in(dir_ / "clip.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir_;
  int count_ = 0;
};

TEST_F(ClipboardTest, HandsTheTextToTheProgram) {
  // The text is 300,009 bytes, more than a Linux pipe holds by default, so filling the pipe once
  // is not enough. The tab, CR LF pairs and two-byte UTF-8 character show that bytes arrive
  // unchanged.
  const std::string text = "a\tb\r\n" + std::string(300'000, 'x') + "\xC3\xA9\r\n";
  programClipboard({script("cat > " + (dir_ / "clip.txt").string())})->setText(text);
  EXPECT_EQ(recorded(), text);
}

TEST_F(ClipboardTest, FailuresAreClear) {
  const auto message = [](Clipboard& clipboard) -> std::string {
    try {
      clipboard.setText("text");
    } catch (const ClipboardError& e) {
      return e.what();
    }
    // Contains none of the phrases searched for below, so a set that does not throw fails the
    // expectation.
    return "no error";
  };
  EXPECT_NE(message(*programClipboard({})).find(kClipboardCommandVariable), std::string::npos);
  EXPECT_NE(message(*programClipboard({(dir_ / "missing").string()})).find("cannot start"),
            std::string::npos);
  EXPECT_NE(message(*programClipboard({script("cat > /dev/null; exit 3")})).find("status 3"),
            std::string::npos);
  // exec puts sleep in the shell's own process, so the started child itself outlasts the 300 ms
  // limit after reading all its input.
  EXPECT_NE(message(*programClipboard({script("cat > /dev/null; exec sleep 30")},
                                      std::chrono::milliseconds(300)))
                .find("in time"),
            std::string::npos);
}

// Sets that fail, before the program starts or after it ran, fail the same way every time and
// leave no descriptor open and no child unreaped; the next set works.
TEST_F(ClipboardTest, FailedSetsLeaveNothingBehind) {
  // Reading the folder opens a descriptor that is counted too, but in both counts alike, so they
  // stay comparable.
  const auto openDescriptors = [] {
    const fs::directory_iterator entries("/proc/self/fd");
    return std::distance(fs::begin(entries), fs::end(entries));
  };
  const auto before = openDescriptors();
  const auto missing = programClipboard({(dir_ / "missing").string()});
  const auto failing = programClipboard({script("cat > /dev/null; exit 3")});
  for (int i = 0; i < 20; ++i) {
    EXPECT_THROW(missing->setText("text"), ClipboardError) << i;
    EXPECT_THROW(failing->setText("text"), ClipboardError) << i;
  }
  EXPECT_EQ(openDescriptors(), before);
  int status = 0;
  // With WNOHANG, waitpid gives 0 for a running child and a process id for an exited one; -1 with
  // ECHILD means no child is left.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child was left unreaped";
  EXPECT_EQ(errno, ECHILD);
  programClipboard({script("cat > " + (dir_ / "clip.txt").string())})->setText("after");
  EXPECT_EQ(recorded(), "after");
}

}  // namespace
}  // namespace lumra::client
