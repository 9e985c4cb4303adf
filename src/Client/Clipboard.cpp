#include "Client/Clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "Support/OwnedFd.hpp"

extern char** environ;

namespace lumra::client {

namespace {

using Clock = std::chrono::steady_clock;

using support::OwnedFd;

// The child started for one set; killed and reaped when the set ends early.
class ClipboardChild {
 public:
  explicit ClipboardChild(pid_t pid) noexcept : pid_(pid) {}
  ClipboardChild(const ClipboardChild&) = delete;
  ClipboardChild& operator=(const ClipboardChild&) = delete;
  ~ClipboardChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The exit status once the child has ended by deadline; nullopt when it still runs.
  std::optional<int> waitUntil(Clock::time_point deadline) {
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (done < 0 && errno != EINTR) {
        pid_ = -1;
        return -1;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_;
};

std::string errnoText(int error) { return std::strerror(error); }

// Throws the set's failure for a posix_spawn set-up call that failed (no memory, a bad descriptor).
void checkSpawnSetup(int error) {
  if (error != 0) throw ClipboardError("cannot start the clipboard program: " + errnoText(error));
}

// One of posix_spawn's set-up objects, made by init and destroyed by destroy however the set ends.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnSetup {
 public:
  SpawnSetup() { checkSpawnSetup(init(&value_)); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() { destroy(&value_); }
  T* get() noexcept { return &value_; }

 private:
  T value_;
};
using SpawnFileActions = SpawnSetup<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                    posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnSetup<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child's descriptor fd writes to /dev/null.
void openDevNull(SpawnFileActions& actions, int fd) {
  checkSpawnSetup(::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_WRONLY, 0));
}

// The child starts with signal's default action, whatever the parent does with it.
void defaultSignal(SpawnAttributes& attributes, int signal) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, signal);
  checkSpawnSetup(::posix_spawnattr_setsigdefault(attributes.get(), &defaults));
  checkSpawnSetup(::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF));
}

// Writes all of text to fd (non-blocking) before deadline. Throws ClipboardError when time runs
// out or the program stops reading.
void writeAll(int fd, const std::string& text, Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < text.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw ClipboardError("the clipboard program did not take the text in time");
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw ClipboardError("the clipboard program stopped reading: " + errnoText(errno));
    }
    written += static_cast<std::size_t>(n);
  }
}

class UnconfiguredClipboard final : public Clipboard {
 public:
  void setText(const std::string&) override {
    throw ClipboardError(std::string("no clipboard program is configured (set ") +
                             kClipboardCommandVariable + ", for example to wl-copy or to " +
                             "\"xclip -selection clipboard\", and start the back end again)",
                         support::ErrorKind::Conflict);
  }
};

class ProgramClipboard final : public Clipboard {
 public:
  ProgramClipboard(std::vector<std::string> command, std::chrono::milliseconds timeout)
      : command_(std::move(command)), timeout_(timeout) {}

  void setText(const std::string& text) override {
    const Clock::time_point deadline = Clock::now() + timeout_;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      throw ClipboardError("cannot start the clipboard program: " + errnoText(errno));
    }
    OwnedFd readEnd(pipeFds[0]);
    OwnedFd writeEnd(pipeFds[1]);

    std::vector<char*> argv;
    for (std::string& word : command_) argv.push_back(word.data());
    argv.push_back(nullptr);
    SpawnFileActions actions;
    checkSpawnSetup(::posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), STDIN_FILENO));
    // Programs that keep serving the selection in the background hold their output open, so
    // nothing is read from them.
    openDevNull(actions, STDOUT_FILENO);
    openDevNull(actions, STDERR_FILENO);
    // The server ignores SIGPIPE, which a child would inherit: give it the default back.
    SpawnAttributes attributes;
    defaultSignal(attributes, SIGPIPE);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (spawned != 0) {
      throw ClipboardError("cannot start the clipboard program " + command_[0] + ": " +
                           errnoText(spawned));
    }
    ClipboardChild child(pid);
    readEnd.reset();
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
    writeAll(writeEnd.get(), text, deadline);
    writeEnd.reset();
    const std::optional<int> status = child.waitUntil(deadline);
    if (!status) throw ClipboardError("the clipboard program did not end in time");
    if (*status != 0) {
      throw ClipboardError("the clipboard program " + command_[0] + " failed with status " +
                           std::to_string(*status));
    }
  }

 private:
  std::vector<std::string> command_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<Clipboard> programClipboard(std::vector<std::string> command,
                                            std::chrono::milliseconds timeout) {
  if (command.empty()) return std::make_shared<UnconfiguredClipboard>();
  return std::make_shared<ProgramClipboard>(std::move(command), timeout);
}

std::vector<std::string> clipboardCommandFromEnvironment() {
  const char* value = std::getenv(kClipboardCommandVariable);
  std::vector<std::string> words;
  if (value == nullptr) return words;
  std::istringstream in(value);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace lumra::client
