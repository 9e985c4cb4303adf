#include "Odbc/OdbcSocket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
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

// The process's sockets, by descriptor and inode (a descriptor closed and reused meanwhile has
// another inode), as /proc/self/fd lists them; nullopt when it cannot be read. Only the links are
// read: no descriptor that another thread of the process may be using is touched, and the cost is
// the process's own descriptors, not the machine's connections (a busy machine holds tens of
// thousands closed in the last minute, which any table of the kernel's makes it walk).
std::optional<std::set<SocketId>> processSockets() {
  std::set<SocketId> found;
  constexpr std::string_view kSocketLink = "socket:[";
  std::error_code error;
  fs::directory_iterator entries("/proc/self/fd", error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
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
    found.emplace(fd, inode);
  }
  return found;
}

// Whether fd is a TCP socket connected to port (of either family).
bool connectedTo(int fd, std::uint16_t port) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
      protocol != IPPROTO_TCP) {
    return false;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port;
  }
  if (peer.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port) == port;
  }
  return false;
}

}  // namespace

ConnectWindow::ConnectWindow(std::string host, std::uint16_t port)
    : target_(std::move(host), port) {
  OpenWindows& windows = openWindows();
  std::unique_lock<std::mutex> lock(windows.mutex);
  windows.closed.wait(lock, [&] { return !windows.targets.contains(target_); });
  windows.targets.insert(target_);
  lock.unlock();
  before_ = processSockets();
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
  const std::optional<std::set<SocketId>> after = processSockets();
  if (!before_ || !after) return support::OwnedFd();
  support::OwnedFd found;
  for (const SocketId& socket : *after) {
    if (before_->contains(socket)) continue;
    // Asked of a duplicate of its own, which must still be the socket that appeared.
    support::OwnedFd duplicate(::fcntl(socket.first, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!duplicate || ::fstat(duplicate.get(), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_ino) != socket.second ||
        !connectedTo(duplicate.get(), target_.second)) {
      continue;
    }
    if (found) return support::OwnedFd();  // more than one: none can be told to be the driver's
    found = std::move(duplicate);
  }
  return found;
}

}  // namespace lumra::odbc
