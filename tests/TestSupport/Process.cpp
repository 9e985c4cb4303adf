/*
 * Runs other code in separate processes and collects what becomes of it. A ChildProcess is spawned
 * with its three standard streams on pipes, and its output is read only while waitForLine() or
 * waitForExit() waits, through pump(); a child that fills a pipe between such calls blocks until
 * the next one. A closed stream is marked by the descriptor -1, a reaped child by status_. The
 * remaining functions fork a copy under a file size limit and prepare a program for another
 * account.
 */
#include "TestSupport/Process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace lumra::testsupport {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdinText) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of every spawned program; the copies dup2 makes at 0, 1
  // and 2 do not carry the flag. A child that inherited the write end of its own input would never
  // see that input end.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  // These pointers lead into the strings of argvText, which must therefore be complete by now and
  // stay unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With the child's ends closed on this side, reading here reports the end of the output once the
  // last process holding a write end has closed it.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (rc != 0) {
    // Tells the destructor and waitForExit() that there is no process to kill or wait for.
    pid_ = -1;
    ::close(inPipe[1]);
    ADD_FAILURE() << "cannot start " << program << ": " << rc;
    return;
  }
  // Small inputs only: a test's stdin text fits in the pipe buffer.
  std::size_t written = 0;
  while (written < stdinText.size()) {
    const ssize_t n = ::write(inPipe[1], stdinText.data() + written, stdinText.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(inPipe[1]);
}

ChildProcess::~ChildProcess() {
  // Once status_ is set the child has been reaped and its id may belong to another process, so it
  // must not be signalled. Otherwise the wait after SIGKILL keeps the child from staying behind as
  // a zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  closeFd(outFd_);
  closeFd(errFd_);
}

void ChildProcess::pump(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Between 0 and 100 ms: poll() would take a negative value as no time limit, and the upper bound
  // lets callers look at their own conditions again soon.
  const int waitMs =
      static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 100)));
  // With both streams closed there is nothing to poll, but the time must still pass, or a caller
  // waiting for the exit would spin.
  if (outFd_ < 0 && errFd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return;
  }
  if (::poll(fds, 2, waitMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up is read as well, since output may still be in the pipe; the stream is closed only
    // when read() yields nothing more.
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else {
      closeFd(i == 0 ? outFd_ : errFd_);
    }
  }
}

// Every complete line looked at is used up, matching or not, so lines must be awaited in the order
// they are printed. With "a\nready 1\nb" in out_, the prefix "ready" skips "a", returns "ready 1"
// and leaves lineScan_ at 10; "b" waits for its line end.
std::optional<std::string> ChildProcess::waitForLine(std::string_view prefix,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::size_t start = lineScan_;
    while (true) {
      const std::size_t end = out_.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = out_.substr(start, end - start);
      start = end + 1;
      lineScan_ = start;
      if (line.starts_with(prefix)) return line;
    }
    // Checked after the scan, so even a timeout of zero finds a line that was captured earlier.
    if (outFd_ < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump(deadline);
  }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Output written just before the exit may still be in the pipes; reading both to their end
      // makes out() and err() complete before the status is returned.
      while (outFd_ >= 0 || errFd_ >= 0)
        pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      // A child ended by SIGKILL (9) yields 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
}

std::string standardErrorReport(ChildProcess& process) {
  // The wait also reads the pipes, so the report includes output that arrived since the last call.
  const std::optional<int> status = process.waitForExit(std::chrono::milliseconds(200));
  const std::string& err = process.err();
  constexpr std::size_t kTail = 16 * 1024;
  return "server " +
         (status ? "ended with " + std::to_string(*status) : std::string("still runs")) +
         "; its standard error ends:\n" +
         (err.size() > kTail ? err.substr(err.size() - kTail) : err) + "\n";
}

int runWithFileSizeLimit(std::uint64_t maxFileBytes, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    const rlimit limit{maxFileBytes, maxFileBytes};
    int status = 125;
    // By default SIGXFSZ would end the process at the limit; ignored, it lets the write fail with
    // EFBIG, which body can handle. If this preparation fails, body does not run and the status is
    // 125.
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0 && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR) {
      try {
        // Only the low eight bits of an exit status reach the parent, so 256 would arrive as 0.
        status = body();
      } catch (...) {
        status = 126;
      }
    }
    ::_exit(status);  // no exit handlers: they belong to the test process
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path copyForOtherLocalUser(const std::filesystem::path& program,
                                            const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  const fs::path copy = folder / program.filename();
  // Each step runs only if those before it succeeded, so error still holds the first failure at
  // the end. The modes are set explicitly because the umask may have narrowed those of a new
  // folder or file. The path is returned even after a failure.
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) fs::permissions(folder, kOpen, error);
  if (!error) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(copy, kOpen, error);
  if (error) ADD_FAILURE() << "copying " << program << " to " << folder << ": " << error.message();
  return copy;
}

}  // namespace lumra::testsupport
