#include "Odbc/OdbcSocket.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumra::odbc {
namespace {

namespace fs = std::filesystem;

using Target = std::pair<std::string, std::uint16_t>;
using SocketId = std::pair<int, std::uint64_t>;

// The targets with a window open, process-wide: the sockets of the whole process are looked at,
// so windows of one target must not overlap in any part of it.
struct OpenWindows {
  std::mutex mutex;
  std::condition_variable closed;
  std::set<Target> targets;  // guarded by mutex
};

OpenWindows& openWindows() {
  static OpenWindows windows;
  return windows;
}

// The remote port of every TCP socket of the network namespace, by socket inode, as the kernel's
// tables list them ("sl local_address rem_address st ... inode", addresses as hex ADDR:PORT).
// Read from the tables rather than by asking each descriptor, which would touch descriptors that
// other threads of the process are using.
std::map<std::uint64_t, std::uint16_t> remotePortsByInode() {
  std::map<std::uint64_t, std::uint16_t> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      std::uint64_t inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      const std::size_t colon = remote.rfind(':');
      unsigned port = 0;
      if (colon == std::string::npos ||
          std::from_chars(remote.data() + colon + 1, remote.data() + remote.size(), port, 16).ec !=
              std::errc{}) {
        continue;
      }
      ports.emplace(inode, static_cast<std::uint16_t>(port));
    }
  }
  return ports;
}

// The process's TCP sockets connected to port, by descriptor and inode (a descriptor closed and
// reused meanwhile has another inode).
std::set<SocketId> socketsTo(std::uint16_t port) {
  std::set<SocketId> found;
  const std::map<std::uint64_t, std::uint16_t> ports = remotePortsByInode();
  constexpr std::string_view kSocketLink = "socket:[";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    const std::string name = entry.path().filename();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    const std::string link = fs::read_symlink(entry.path(), error).string();
    if (error || !link.starts_with(kSocketLink) || link.back() != ']') continue;
    std::uint64_t inode = 0;
    if (std::from_chars(link.data() + kSocketLink.size(), link.data() + link.size() - 1, inode)
            .ec != std::errc{}) {
      continue;
    }
    const auto remote = ports.find(inode);
    if (remote != ports.end() && remote->second == port) found.emplace(fd, inode);
  }
  return found;
}

}  // namespace

ConnectWindow::ConnectWindow(std::string host, std::uint16_t port)
    : target_(std::move(host), port) {
  OpenWindows& windows = openWindows();
  std::unique_lock<std::mutex> lock(windows.mutex);
  windows.closed.wait(lock, [&] { return !windows.targets.contains(target_); });
  windows.targets.insert(target_);
  lock.unlock();
  before_ = socketsTo(port);
}

ConnectWindow::~ConnectWindow() {
  OpenWindows& windows = openWindows();
  {
    std::lock_guard<std::mutex> lock(windows.mutex);
    windows.targets.erase(target_);
  }
  windows.closed.notify_all();
}

support::OwnedFd ConnectWindow::newSocket() const {
  std::vector<SocketId> appeared;
  for (const SocketId& socket : socketsTo(target_.second)) {
    if (!before_.contains(socket)) appeared.push_back(socket);
  }
  if (appeared.size() != 1) return support::OwnedFd();
  support::OwnedFd duplicate(::fcntl(appeared.front().first, F_DUPFD_CLOEXEC, 0));
  struct stat status {};
  // The descriptor must still be the socket that was found.
  if (!duplicate || ::fstat(duplicate.get(), &status) != 0 ||
      static_cast<std::uint64_t>(status.st_ino) != appeared.front().second) {
    return support::OwnedFd();
  }
  return duplicate;
}

}  // namespace lumra::odbc
