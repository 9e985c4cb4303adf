#include "Http/TurnedAway.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "Http/ApiResponse.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::http {

namespace {

// What one held socket may still send before it is closed regardless.
constexpr std::size_t kMaxSwallowedBytes = 64u * 1024;
// The longest poll, so a deadline is never overslept by much.
constexpr std::chrono::milliseconds kLongestWait{100};

const std::string& busyAnswer() {
  static const std::string answer = [] {
    const std::string body =
        support::writeJson(errorBody(kStatusServiceUnavailable, kServerBusyText));
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: " +
           std::to_string(kServerBusyRetryAfterSeconds) +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }();
  return answer;
}

// Reads what has come in and drops it; false once the socket is to close (the peer's end, a
// failure, or more than a refused request should bring).
bool swallow(int fd, std::size_t& swallowed) {
  std::array<char, 16 * 1024> scratch{};
  for (;;) {
    const ssize_t got = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    swallowed += static_cast<std::size_t>(got);
    if (swallowed > kMaxSwallowedBytes) return false;
  }
}

}  // namespace

TurnedAwayConnections::TurnedAwayConnections(std::chrono::milliseconds linger, std::size_t maxHeld)
    : linger_(linger), maxHeld_(maxHeld), wakeUp_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!wakeUp_) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

TurnedAwayConnections::~TurnedAwayConnections() {
  thread_.request_stop();
  wake();
  if (thread_.joinable()) thread_.join();
}

void TurnedAwayConnections::turnAway(support::OwnedFd socket) noexcept {
  const std::string& answer = busyAnswer();
  // A fresh socket's send queue is empty, so the whole answer fits at once.
  (void)::send(socket.get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket.get(), SHUT_WR);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ >= maxHeld_) {
      // Closed here, as the owner goes: what of the request has come is read first, since closing
      // over unread bytes resets the connection, which can destroy the answer before it is read.
      std::size_t swallowed = 0;
      (void)swallow(socket.get(), swallowed);
      return;
    }
    try {
      arrived_.push_back(Held{std::move(socket), std::chrono::steady_clock::now() + linger_});
    } catch (...) {
      return;
    }
    ++held_;
  }
  wake();
}

void TurnedAwayConnections::wake() noexcept {
  const std::uint64_t one = 1;
  (void)::write(wakeUp_.get(), &one, sizeof one);
}

void TurnedAwayConnections::run(std::stop_token stop) {
  std::vector<Held> held;
  std::vector<pollfd> waits;
  while (!stop.stop_requested()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Held& arrived : arrived_) held.push_back(std::move(arrived));
      arrived_.clear();
    }
    const auto now = std::chrono::steady_clock::now();
    auto wait = kLongestWait;
    for (const Held& h : held) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(h.until - now) +
                                std::chrono::milliseconds(1));
    }
    waits.assign(1, pollfd{wakeUp_.get(), POLLIN, 0});
    for (const Held& h : held) waits.push_back(pollfd{h.socket.get(), POLLIN | POLLRDHUP, 0});
    ::poll(waits.data(), waits.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (waits[0].revents != 0) {
      std::uint64_t count = 0;
      (void)::read(wakeUp_.get(), &count, sizeof count);
    }
    const auto after = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const bool open = after < held[i].until && (waits[i + 1].revents == 0 ||
                                                  swallow(held[i].socket.get(), held[i].swallowed));
      if (open) held[kept++] = std::move(held[i]);
    }
    const std::size_t closed = held.size() - kept;
    held.resize(kept);
    if (closed > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ -= closed;
    }
  }
}

}  // namespace lumra::http
