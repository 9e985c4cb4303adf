#include "Http/BoundedSocketStream.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumra::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a blocked write looks for acknowledged bytes: often enough to see progress well
// within the stall time-out, rarely enough to cost nothing.
milliseconds progressCheckInterval(milliseconds writeStall) {
  return std::clamp(writeStall / 4, milliseconds(10), milliseconds(1000));
}

// Bytes written to the socket that the peer has not acknowledged yet; nullopt when the kernel
// cannot say.
std::optional<int> unacknowledgedBytes(int descriptor) {
  int queued = 0;
  if (::ioctl(descriptor, SIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

// Waits up to wait for the events; true when they (or a failure) came. EINTR is retried by the
// caller's loop, which recomputes what is left of its own bound.
bool pollFor(int descriptor, short events, milliseconds wait) {
  pollfd entry{descriptor, events, 0};
  const int ready = ::poll(
      &entry, 1,
      static_cast<int>(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max())));
  if (ready > 0) return true;
  return ready < 0 && errno != EINTR;  // a failure: let the read or write report it
}

}  // namespace

BoundedSocketStream::BoundedSocketStream(boost::asio::ip::tcp::socket& socket,
                                         std::chrono::milliseconds writeStall)
    : socket_(socket), writeStall_(writeStall) {}

void BoundedSocketStream::expiresAfter(std::chrono::milliseconds wait) {
  readDeadline_ = Clock::now() + wait;
}

bool BoundedSocketStream::waitReadable() const {
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(readDeadline_ - Clock::now());
    if (left.count() <= 0) return false;
    if (pollFor(socket_.native_handle(), POLLIN, left)) return true;
  }
}

bool BoundedSocketStream::waitWritable() {
  const int descriptor = socket_.native_handle();
  const milliseconds interval = progressCheckInterval(writeStall_);
  std::optional<int> queued = unacknowledgedBytes(descriptor);
  while (true) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(*stalledSince_ + writeStall_ - Clock::now());
    if (left.count() <= 0) return false;
    if (pollFor(descriptor, POLLOUT, std::min(left, interval))) return true;
    // Nothing is written while waiting, so a shorter queue means the peer took bytes.
    const std::optional<int> now = unacknowledgedBytes(descriptor);
    if (now && queued && *now < *queued) stalledSince_ = Clock::now();
    queued = now;
  }
}

void BoundedSocketStream::pauseBriefly() const {
  ::poll(nullptr, 0, static_cast<int>(progressCheckInterval(writeStall_).count() / 10 + 1));
}

}  // namespace lumra::http
