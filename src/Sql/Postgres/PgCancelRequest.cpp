/*
 * Takes a backend's process id and secret key out of a libpq trace, and sends the cancel packet on
 * a fresh non-blocking socket. Sending goes through connecting, writing and, if asked, waiting for
 * the server's close. These stages share one absolute deadline, so time spent in one is gone for
 * the next, and they sleep in the same poll helper. Nothing is retried on a new socket: a failed
 * connect or write ends the attempt.
 */
#include "Sql/Postgres/PgCancelRequest.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Support/OwnedFd.hpp"

namespace lumra::sql {
namespace {

using Clock = std::chrono::steady_clock;

// The protocol's request code: 1234 in the upper half, 5678 in the lower.
constexpr std::uint32_t kCancelRequestCode = (1234u << 16) | 5678u;
constexpr std::uint32_t kCancelRequestLength = 16;
constexpr std::string_view kBackendKeyMessage = "BackendKeyData\t";

// Waits until fd reports one of events, the deadline passes (0) or poll fails (-1).
int waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, 0.3 ms left becomes a 1 ms wait; rounded down it would be 0 and give up before
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd entry{fd, events, 0};
    // poll takes an int, so a far deadline is cut to the largest one; if that wait runs out, the
    // loop works out the rest and waits again.
    const auto wait = std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max());
    const int ready = ::poll(&entry, 1, static_cast<int>(wait));
    // May hold POLLERR or POLLHUP, which poll reports unasked, so a positive result does not prove
    // that the requested event came. The caller's next socket call tells.
    if (ready > 0) return entry.revents;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

// A connected, non-blocking socket to target, or an empty one.
support::OwnedFd connectTo(const PgCancelTarget& target, Clock::time_point deadline) {
  support::OwnedFd socket(
      ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return support::OwnedFd();
  const auto* address = reinterpret_cast<const sockaddr*>(&target.address);
  if (::connect(socket.get(), address, target.addressLength) == 0) return socket;
  if (errno != EINPROGRESS && errno != EAGAIN) return support::OwnedFd();
  if (waitFor(socket.get(), POLLOUT, deadline) <= 0) return support::OwnedFd();
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only means that the connection attempt has ended; SO_ERROR says how, for example with
  // ECONNREFUSED.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return support::OwnedFd();
  }
  return socket;
}

// Writes value with its highest byte first, so 16 becomes 00 00 00 10. Requires room for four
// bytes at out, which need not be aligned.
void putUint32(unsigned char* out, std::uint32_t value) {
  const std::uint32_t network = htonl(value);
  std::memcpy(out, &network, sizeof network);
}

// Takes one number off the front of text and leaves text at the character behind it. A minus sign
// is accepted, a plus sign is not, and a number outside int's range gives nullopt.
std::optional<int> readInt(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<PgBackendKey> backendKeyFromTrace(std::string_view trace) {
  const std::size_t at = trace.find(kBackendKeyMessage);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trace.substr(at + kBackendKeyMessage.size());
  const std::optional<int> pid = readInt(rest);
  if (!pid) return std::nullopt;
  const std::optional<int> key = readInt(rest);
  // The key must end its line or the trace: "4239 77x" gives nullopt, not the key 77.
  if (!key || (!rest.empty() && rest.front() != '\n')) return std::nullopt;
  return PgBackendKey{*pid, *key};
}

bool sendPgCancelRequest(const PgCancelTarget& target, Clock::time_point deadline,
                         PgCancelWait wait) {
  const support::OwnedFd socket = connectTo(target, deadline);
  if (!socket) return false;
  std::array<unsigned char, kCancelRequestLength> request{};
  putUint32(request.data(), kCancelRequestLength);
  putUint32(request.data() + 4, kCancelRequestCode);
  putUint32(request.data() + 8, static_cast<std::uint32_t>(target.backendPid));
  // The cast keeps the bits of a negative key: -1 goes out as FF FF FF FF.
  putUint32(request.data() + 12, static_cast<std::uint32_t>(target.secretKey));
  std::size_t sent = 0;
  while (sent < request.size()) {
    // May take only part of the request, hence the offset. Without MSG_NOSIGNAL, a connection
    // closed by the server would raise SIGPIPE, which by default ends the process.
    const ssize_t n =
        ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(socket.get(), POLLOUT, deadline) <= 0) return false;
    } else {
      return false;
    }
  }
  if (wait == PgCancelWait::ForSend) return true;
  // The server sends nothing back: it closes the connection once it has acted on the request.
  for (;;) {
    const int ready = waitFor(socket.get(), POLLIN, deadline);
    if (ready <= 0) return false;
    std::array<char, 64> scratch{};
    const ssize_t n = ::recv(socket.get(), scratch.data(), scratch.size(), 0);
    if (n == 0) return true;
    // Other errors, such as a reset, also mean that the connection is over; the whole request was
    // written before this loop began.
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return true;
  }
}

}  // namespace lumra::sql
