#include "Odbc/OdbcSocket.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace lumra::odbc {
namespace {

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

// The peer port of fd when it is a connected TCP socket.
std::optional<std::uint16_t> tcpPeerPort(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return std::nullopt;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  if (peer.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  }
  if (peer.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  }
  return std::nullopt;
}

// The process's TCP sockets connected to port, by descriptor and inode (a descriptor closed and
// reused meanwhile has another inode).
std::set<SocketId> socketsTo(std::uint16_t port) {
  std::set<SocketId> found;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return found;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc{} || end != name.data() + name.size() || fd == ::dirfd(directory)) {
      continue;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    if (tcpPeerPort(fd) == port) found.emplace(fd, static_cast<std::uint64_t>(status.st_ino));
  }
  ::closedir(directory);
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
