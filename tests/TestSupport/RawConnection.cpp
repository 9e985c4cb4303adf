#include "TestSupport/RawConnection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

namespace lumra::testsupport {

using Clock = std::chrono::steady_clock;

RawConnection::RawConnection(std::uint16_t port, std::optional<int> receiveBuffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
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

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::hangUp() { ::shutdown(fd_, SHUT_RDWR); }

std::string RawConnection::readUntil(std::string_view until, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (received_.find(until) == std::string::npos && !closed_) {
    if (!readOnce(deadline, std::numeric_limits<std::size_t>::max())) break;
  }
  return received_;
}

std::size_t RawConnection::readSome(std::size_t maxBytes, std::chrono::milliseconds wait) {
  const std::size_t before = received_.size();
  if (!closed_) readOnce(Clock::now() + wait, maxBytes);
  return received_.size() - before;
}

bool RawConnection::closedWithin(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!closed_ && readOnce(deadline, std::numeric_limits<std::size_t>::max())) {
  }
  return closed_;
}

bool RawConnection::readOnce(Clock::time_point deadline, std::size_t maxBytes) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd entry{fd_, POLLIN, 0};
  if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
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
