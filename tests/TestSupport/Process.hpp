#pragma once
// A child process for tests: started with arguments, its standard output and error captured, and
// killed (SIGKILL) on destruction if it still runs.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::testsupport {

class ChildProcess {
 public:
  // Starts program with args (without the program name); stdinText is written to its standard
  // input, which is then closed. Fails the current test (ADD_FAILURE) when the start fails.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdinText = "");
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // The first standard-output line starting with prefix (without its line end), waiting up to
  // timeout; nullopt when output ends or the time is up first.
  std::optional<std::string> waitForLine(
      std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The exit status (or 128 + signal), waiting up to timeout; nullopt while it still runs.
  // Reads the remaining output meanwhile.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  const std::string& out() const noexcept { return out_; }
  const std::string& err() const noexcept { return err_; }

 private:
  // Reads what is available on the pipes, waiting at most until deadline.
  void pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t lineScan_ = 0;  // lines of out_ before this offset were already returned
  std::optional<int> status_;
};

// How process stands (its exit status, after a moment's wait for one that is ending) and the
// last 16 KiB of its standard error: what a failed test shows of a server it ran, a sanitizer's
// report or a crash most of all.
std::string standardErrorReport(ChildProcess& process);

// Another local account than the tests' own, for what other users of the machine may reach.
// Available where the tests run as root (as in CI); elsewhere it is absent (kNoOtherLocalUser).
inline constexpr uid_t kOtherLocalUid = 65534;
inline constexpr std::string_view kNoOtherLocalUser =
    "another local account (runuser -u nobody needs the tests to run as root)";
inline bool otherLocalUserAvailable() { return ::geteuid() == 0; }

// A program and its arguments, as ChildProcess takes them.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};
// The command line that runs program with args as the other local account (through runuser), in
// /, since the folder of the tests may be closed to that account.
inline CommandLine asOtherLocalUser(const std::string& program,
                                    const std::vector<std::string>& args) {
  CommandLine command{"/usr/sbin/runuser",
                      {"-u", "nobody", "--", "/usr/bin/env", "--chdir=/", program}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

// A copy of program that the other local account may run wherever this tree lies: a checkout in
// a folder closed to that account (root's home, mode 0700) closes its build to it as well. The
// copy, mode 0755, is put in folder (made, mode 0755); the executables of this build link only
// system libraries, so it runs alone. The caller owns folder and removes it. Fails the current
// test (ADD_FAILURE) when the copy fails. Requires: folder's parents are open to that account.
std::filesystem::path copyForOtherLocalUser(const std::filesystem::path& program,
                                            const std::filesystem::path& folder);

// Runs body in a forked copy of this process in which no file may grow beyond maxFileBytes (a
// write past it fails with EFBIG, SIGXFSZ being ignored there), and yields what body returns as
// the copy's exit status (126 when it throws, 128 + signal when one ends it).
// Requires: no other thread runs (the copy has only the calling one).
int runWithFileSizeLimit(std::uint64_t maxFileBytes, const std::function<int()>& body);

// The path of the lumra executable of this build (inline: LUMRA_BINARY_DIR is a definition of the
// test executables).
// The lumra executable of this build, or the one LUMRA_TEST_EXECUTABLE names (to time another
// build's answers with the same tests).
inline std::string lumraExecutable() {
  if (const char* other = std::getenv("LUMRA_TEST_EXECUTABLE"); other != nullptr && *other) {
    return other;
  }
#ifdef LUMRA_BINARY_DIR
  return std::string(LUMRA_BINARY_DIR) + "/app/lumra";
#else
  return "lumra";
#endif
}

}  // namespace lumra::testsupport
