#include "Relay/DelayRelay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/NoDelay.hpp"

namespace lumra::bench {
namespace {

using Clock = std::chrono::steady_clock;
using support::OwnedFd;

constexpr std::size_t kReadBytes = std::size_t{64} << 10;

// Bytes read at one time, passed on once due.
struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;
  std::size_t written = 0;
};

// One direction of a connection: what was read from `from` and is yet to be written to `to`.
struct Direction {
  int from = -1;  // borrowed from the connection
  int to = -1;
  std::deque<Chunk> held;
  std::size_t heldBytes = 0;
  bool senderEnded = false;  // `from` has sent its last byte
  bool endPassed = false;    // and `to` has been told so
  bool blocked = false;      // the last write would have blocked: wait until `to` takes more
  std::string tail;          // the last bytes read while a cut is asked for: its start, maybe
};

struct Connection {
  OwnedFd client;
  OwnedFd server;
  Direction up;    // client to server
  Direction down;  // server to client
  bool failed = false;
  bool cut = false;  // the server's bytes end at a cut: the connection ends once they are passed

  bool over() const noexcept { return failed || (up.endPassed && down.endPassed); }
};

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A connected, non-blocking socket to the target, or none when it refused.
OwnedFd connectTarget(const sockaddr_in& target) {
  OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  // A loopback connect is answered at once, so it is made blocking and only then switched over.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
      !setNonBlocking(fd.get())) {
    return OwnedFd();
  }
  support::sendWithoutDelay(fd.get());
  return fd;
}

// Writes what is due; false when `to` failed.
bool passOn(Direction& direction, Clock::time_point now) {
  while (!direction.held.empty() && !direction.blocked) {
    Chunk& chunk = direction.held.front();
    if (chunk.due > now) break;
    const ssize_t sent = ::send(direction.to, chunk.bytes.data() + chunk.written,
                                chunk.bytes.size() - chunk.written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        direction.blocked = true;
        break;
      }
      if (errno == EINTR) continue;
      return false;
    }
    chunk.written += static_cast<std::size_t>(sent);
    if (chunk.written == chunk.bytes.size()) {
      direction.heldBytes -= chunk.bytes.size();
      direction.held.pop_front();
    }
  }
  if (direction.senderEnded && direction.held.empty() && !direction.endPassed) {
    ::shutdown(direction.to, SHUT_WR);
    direction.endPassed = true;
  }
  return true;
}

// The length of got up to the end of the first cut in the bytes read so far, if it holds one;
// else keeps in tail what could begin the cut.
std::optional<std::size_t> cutEnd(std::string& tail, std::string_view cut, std::string_view got) {
  const std::string window = tail + std::string(got);
  const std::size_t at = window.find(cut);
  if (at != std::string::npos) return at + cut.size() - tail.size();
  tail = window.substr(window.size() - std::min(window.size(), cut.size() - 1));
  return std::nullopt;
}

// Reads what `from` has, up to the end of cut when it is not empty and comes (which ends what
// `from` sends, and the reading: true is returned then in cutReached); false when it failed.
bool takeIn(Direction& direction, std::chrono::microseconds delay, std::size_t maxInFlight,
            std::vector<char>& buffer, std::string_view cut = {}, bool* cutReached = nullptr) {
  while (direction.heldBytes < maxInFlight && !direction.senderEnded) {
    const std::size_t room = std::min(buffer.size(), maxInFlight - direction.heldBytes);
    const ssize_t got = ::recv(direction.from, buffer.data(), room, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      direction.senderEnded = true;
      return true;
    }
    auto kept = static_cast<std::size_t>(got);
    if (!cut.empty()) {
      if (const std::optional<std::size_t> end =
              cutEnd(direction.tail, cut, std::string_view(buffer.data(), kept))) {
        kept = *end;
        direction.senderEnded = true;
        *cutReached = true;
      }
    }
    Chunk chunk{Clock::now() + delay,
                std::vector<char>(buffer.begin(), buffer.begin() + static_cast<ssize_t>(kept))};
    direction.heldBytes += chunk.bytes.size();
    direction.held.push_back(std::move(chunk));
  }
  return true;
}

bool wantsRead(const Direction& direction, std::size_t maxInFlight) {
  return !direction.senderEnded && direction.heldBytes < maxInFlight;
}

// The first time a held chunk falls due that is not waiting for its socket, if any.
std::optional<Clock::time_point> nextDue(const Direction& direction) {
  if (direction.held.empty() || direction.blocked) return std::nullopt;
  return direction.held.front().due;
}

}  // namespace

DelayRelay::DelayRelay(DelayRelaySettings settings)
    : settings_(std::move(settings)), delayMicros_(settings_.delay.count()) {
  target_.sin_family = AF_INET;
  target_.sin_port = htons(static_cast<std::uint16_t>(settings_.targetPort));
  if (::inet_pton(AF_INET, settings_.targetHost.c_str(), &target_.sin_addr) != 1) {
    throw std::runtime_error("the relay's target is no IPv4 address: " + settings_.targetHost);
  }
  listener_ = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 64) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the relay cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  wake_ = OwnedFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) throw std::runtime_error("the relay cannot make its wake-up descriptor");
  thread_ = std::jthread([this] { run(); });
}

DelayRelay::~DelayRelay() {
  const std::uint64_t one = 1;
  // An eventfd's counter cannot overflow from one write, so the write cannot fail here.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void DelayRelay::cutAfterServerSends(std::string bytes) {
  std::lock_guard lock(cutMutex_);
  cut_ = std::move(bytes);
  cutAsked_ = !cut_.empty();
}

void DelayRelay::dropCut() {
  std::lock_guard lock(cutMutex_);
  cutAsked_ = false;
  cut_.clear();
}

void DelayRelay::run() {
  const std::size_t maxInFlight = std::max<std::size_t>(settings_.maxInFlight, 1);
  std::list<Connection> connections;
  std::vector<char> buffer(kReadBytes);
  std::vector<pollfd> polled;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> wakeAt;
    for (Connection& connection : connections) {
      for (Direction* direction : {&connection.up, &connection.down}) {
        if (!connection.failed && !passOn(*direction, now)) connection.failed = true;
        const std::optional<Clock::time_point> due = nextDue(*direction);
        if (due && (!wakeAt || *due < *wakeAt)) wakeAt = due;
      }
      if (connection.cut && connection.down.endPassed) connection.failed = true;
    }
    connections.remove_if([](const Connection& connection) { return connection.over(); });

    polled.assign({{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
    for (const Connection& connection : connections) {
      const auto events = [&](int fd, const Direction& reading, const Direction& writing) {
        const short wanted = static_cast<short>((wantsRead(reading, maxInFlight) ? POLLIN : 0) |
                                                (writing.blocked ? POLLOUT : 0));
        // A descriptor with nothing wanted is left out, or a hang-up on it would wake the loop
        // for as long as the other direction holds bytes.
        polled.push_back({wanted != 0 ? fd : -1, wanted, 0});
      };
      events(connection.client.get(), connection.up, connection.down);
      events(connection.server.get(), connection.down, connection.up);
    }
    timespec wait{};
    timespec* waitFor = nullptr;
    if (wakeAt) {
      const auto left = std::max(Clock::duration::zero(), *wakeAt - Clock::now());
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
      waitFor = &wait;
    }
    if (::ppoll(polled.data(), polled.size(), waitFor, nullptr) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;

    const std::chrono::microseconds delay(delayMicros_.load());
    std::size_t entry = 2;
    for (Connection& connection : connections) {
      const pollfd& client = polled[entry++];
      const pollfd& server = polled[entry++];
      if ((client.revents & POLLOUT) != 0) connection.down.blocked = false;
      if ((server.revents & POLLOUT) != 0) connection.up.blocked = false;
      if ((client.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !takeIn(connection.up, delay, maxInFlight, buffer)) {
        connection.failed = true;
      }
      if ((server.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::string cut;
        if (cutAsked_) {
          std::lock_guard lock(cutMutex_);
          cut = cut_;
        }
        bool reached = false;
        if (!takeIn(connection.down, delay, maxInFlight, buffer, cut, &reached)) {
          connection.failed = true;
        }
        if (reached) {
          connection.cut = true;
          dropCut();
        }
      }
      // A write that fails on a hung-up socket ends the connection at the next pass.
      if ((client.revents & POLLERR) != 0 || (server.revents & POLLERR) != 0) {
        connection.down.blocked = false;
        connection.up.blocked = false;
      }
    }
    if ((polled[1].revents & POLLIN) != 0) {
      for (;;) {
        OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) break;
        ++accepted_;
        OwnedFd server = connectTarget(target_);
        if (!server) continue;  // the client's connection closes: the target refused it
        support::sendWithoutDelay(client.get());
        Connection& added = connections.emplace_back();
        added.client = std::move(client);
        added.server = std::move(server);
        added.up.from = added.client.get();
        added.up.to = added.server.get();
        added.down.from = added.server.get();
        added.down.to = added.client.get();
      }
    }
  }
}

}  // namespace lumra::bench
