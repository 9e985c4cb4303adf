#include "Odbc/OdbcSocket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// Room for one reply of the socket diagnostics, which the kernel sends in parts of about a page.
constexpr std::size_t kDiagnosticsBufferBytes = 32 * 1024;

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

// The inodes of the TCP sockets of the network namespace connected to port, of either family, as
// the kernel's socket tables hold them; nullopt when the kernel could not be asked. Asked of the
// kernel's socket diagnostics for that port alone, without the connections closed already
// (TIME_WAIT, which hold no socket): the text tables (/proc/net/tcp) list every connection of the
// machine, and on a busy one, tens of thousands closed in the last minute, take the kernel longer
// to write out than the connect they serve. Read from the tables rather than by asking each
// descriptor, which would touch descriptors that other threads of the process are using.
std::optional<std::set<std::uint64_t>> inodesConnectedTo(std::uint16_t port) {
  std::set<std::uint64_t> inodes;
  for (const int family : {AF_INET, AF_INET6}) {
    const support::OwnedFd diagnostics(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics) return std::nullopt;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~(1U << TCP_TIME_WAIT);
    ask.request.id.idiag_dport = htons(port);
    if (::send(diagnostics.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
      return std::nullopt;
    }
    // Aligned for the message headers it holds.
    std::vector<nlmsghdr> buffer(kDiagnosticsBufferBytes / sizeof(nlmsghdr));
    const std::size_t room = buffer.size() * sizeof(nlmsghdr);
    for (bool done = false; !done;) {
      // With MSG_TRUNC the length of the whole reply, so that one cut short is seen.
      ssize_t left = ::recv(diagnostics.get(), buffer.data(), room, MSG_TRUNC);
      if (left <= 0 || static_cast<std::size_t>(left) > room) return std::nullopt;
      for (const nlmsghdr* message = buffer.data(); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
        if (message->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (ntohs(socket->id.idiag_dport) == port && socket->idiag_inode != 0) {
          inodes.insert(socket->idiag_inode);
        }
      }
    }
  }
  return inodes;
}

// The process's TCP sockets connected to port, by descriptor and inode (a descriptor closed and
// reused meanwhile has another inode); nullopt when the kernel's tables could not be read.
std::optional<std::set<SocketId>> socketsTo(std::uint16_t port) {
  const std::optional<std::set<std::uint64_t>> inodes = inodesConnectedTo(port);
  if (!inodes) return std::nullopt;
  std::set<SocketId> found;
  if (inodes->empty()) return found;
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
    if (inodes->contains(inode)) found.emplace(fd, inode);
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
  const std::optional<std::set<SocketId>> after = socketsTo(target_.second);
  if (!before_ || !after) return support::OwnedFd();
  std::vector<SocketId> appeared;
  for (const SocketId& socket : *after) {
    if (!before_->contains(socket)) appeared.push_back(socket);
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
