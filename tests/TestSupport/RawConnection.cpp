/*
 * A TCP client on the loopback address that gives tests control over single sends and receives.
 * The constructor connects and records the outcome in connected_. All receiving goes through
 * readOnce(), which appends to received_ and sets closed_ at the end of the stream or on an error;
 * the public reading methods differ in when they stop calling it. waitUntilPeerHasRead() instead
 * looks at the kernel's socket table through tcpQueues().
 */
#include "TestSupport/RawConnection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace lumra::testsupport {

using Clock = std::chrono::steady_clock;

// On loopback both ends of a connection are in the table, so swapping the two ports gives the
// peer's view. Ports are hexadecimal: an address ending in ":1F90" has port 8080.
std::optional<TcpQueues> tcpQueues(std::uint16_t localPort, std::uint16_t remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const auto portOf = [](const std::string& address) {
    return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (portOf(local) != localPort || portOf(remote) != remotePort) continue;
    // The field holds the send queue, then the receive queue, in hexadecimal: "00000000:0000001A"
    // means nothing unacknowledged and 26 bytes not yet read.
    const std::size_t colon = queues.find(':');
    return TcpQueues{std::stoull(queues.substr(0, colon), nullptr, 16),
                     std::stoull(queues.substr(colon + 1), nullptr, 16)};
  }
  return std::nullopt;
}

RawConnection::RawConnection(std::uint16_t port, std::optional<int> receiveBuffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // The size must be set before connecting, because the window scale is agreed on during the
  // handshake.
  if (receiveBuffer) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

std::uint16_t RawConnection::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint16_t RawConnection::remotePort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; SIGPIPE would end the
    // whole test process. One call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends both directions but keeps the descriptor, which the destructor still closes.
void RawConnection::hangUp() { ::shutdown(fd_, SHUT_RDWR); }

// Returns everything received since the connection was made, including bytes after until. It
// returns the same way when the time runs out or the peer closes, so the caller must check that
// until is there.
std::string RawConnection::readUntil(std::string_view until, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (received_.find(until) == std::string::npos && !closed_) {
    if (!readOnce(deadline, std::numeric_limits<std::size_t>::max())) break;
  }
  return received_;
}

std::size_t RawConnection::readSome(std::size_t maxBytes, std::chrono::milliseconds wait) {
  const std::size_t before = received_.size();
  // One receive at most, so the result may be below maxBytes; 0 means that nothing came in time or
  // that the connection ended.
  if (!closed_) readOnce(Clock::now() + wait, maxBytes);
  return received_.size() - before;
}

bool RawConnection::closedWithin(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // Data that arrives before the close is kept in received_, and the wait goes on until the same
  // deadline.
  while (!closed_ && readOnce(deadline, std::numeric_limits<std::size_t>::max())) {
  }
  return closed_;
}

bool RawConnection::waitUntilPeerHasRead(std::chrono::milliseconds wait) {
  const std::uint16_t mine = localPort();
  const std::uint16_t theirs = remotePort();
  for (const auto deadline = Clock::now() + wait; Clock::now() < deadline;) {
    // Acknowledged bytes are in the peer's queue, so an empty queue there then means read.
    const std::optional<TcpQueues> sent = tcpQueues(mine, theirs);
    // The peer's queue must be looked at second: bytes acknowledged by the first look are then
    // either in this queue or already read. In the reverse order, bytes arriving between the two
    // looks would be missed.
    const std::optional<TcpQueues> held = tcpQueues(theirs, mine);
    if (!sent || !held) return false;  // closed: what it did not read it never will
    if (sent->send == 0 && held->receive == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True means that something happened, data or the close, so callers look at closed_ to tell which;
// false means that nothing came.
bool RawConnection::readOnce(Clock::time_point deadline, std::size_t maxBytes) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd entry{fd_, POLLIN, 0};
  // A wait that has ended still looks once: what has come already counts.
  if (left.count() < 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
  std::array<char, 16384> chunk{};
  const ssize_t got = ::recv(fd_, chunk.data(), std::min(chunk.size(), maxBytes), 0);
  if (got <= 0) {
    closed_ = true;
  } else {
    received_.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace lumra::testsupport
