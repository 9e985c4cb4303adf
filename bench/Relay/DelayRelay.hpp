#pragma once
// A TCP relay on a loopback port of its own: every connection it accepts is forwarded to one
// target, and every chunk of bytes, in both directions, is held for a set delay before it is passed
// on. Through it a client meets its server across a path whose round trip is twice the delay (plus
// loopback's own), as across a network, where loopback alone would hide every round trip. For the
// benchmarks, which measure a client and its peer through the same relay, and for tests that need
// a slow path.
//
// The relay ends TCP on both sides, so a sender hears the acknowledgement of its bytes from the
// relay's own socket, not from the far end: the relay holds each acknowledgement back and gives
// it a round trip (twice the delay) after the first byte it acknowledges arrived, as a far end
// that acknowledges at once would be heard from across the path, so that a sender that waits for
// acknowledgements (an SSH server's second write under Nagle's rule) waits as it would across a
// network, neither for the relay's delayed acknowledgement on loopback (40 ms) nor not at all.
// A far end that delays its acknowledgements itself is heard from sooner here than across a
// network. Data the relay passes on carries an acknowledgement when it leaves, as a far end's
// data would when it arrives.
//
// Each direction holds at most maxInFlight bytes on their way; beyond that the relay stops reading
// from the sender, whose writes then wait as they would on a full window, so a fast sender meets
// a bound of maxInFlight per delay and the relay's memory stays bounded. A sender's end (a half
// close) is passed on after its last bytes; a failed socket ends the whole connection. Closing the
// relay ends every connection at once.
// For a test, the relay can also break its path right after the server has sent a chosen message
// (cutAfterServerSends).
// Threads: one thread of its own, started by the constructor and joined by the destructor; port(),
// setDelay() and cutAfterServerSends() may be called from any thread.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Support/OwnedFd.hpp"

namespace lumra::bench {

struct DelayRelaySettings {
  std::string targetHost = "127.0.0.1";  // a numeric IPv4 address
  int targetPort = 0;
  std::chrono::microseconds delay{0};  // each direction's; the round trip adds twice this
  std::size_t maxInFlight = std::size_t{16} << 20;
};

class DelayRelay {
 public:
  // Listens on 127.0.0.1 at a free port and starts forwarding. Throws std::runtime_error when no
  // port can be had or the target is no IPv4 address.
  explicit DelayRelay(DelayRelaySettings settings);
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;
  // Closes every connection and the port, then joins the thread.
  ~DelayRelay();

  // The loopback port clients connect to instead of the target's.
  int port() const noexcept { return port_; }
  // The delay of bytes read from now on; bytes already held keep theirs.
  void setDelay(std::chrono::microseconds delay) noexcept { delayMicros_ = delay.count(); }
  // The connections accepted so far: a client's sessions, and each of its requests that comes
  // on a connection of its own (a PostgreSQL cancel request).
  std::size_t accepted() const noexcept { return accepted_; }
  // Breaks the first connection whose server sends bytes from now on: the server's bytes up to
  // the end of the first occurrence of them are passed on, then the client is told the stream has
  // ended and both sockets are closed, as a path that fails there. Once; a later call replaces a
  // cut that has not come yet. Requires: bytes is not empty.
  void cutAfterServerSends(std::string bytes);

 private:
  void run();
  // Forgets the cut asked for, once a connection has met it.
  void dropCut();

  DelayRelaySettings settings_;
  sockaddr_in target_{};  // the target's address, read from the settings once
  support::OwnedFd listener_;
  support::OwnedFd wake_;  // an eventfd: written once to stop the thread
  int port_ = 0;
  std::atomic<std::int64_t> delayMicros_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> cutAsked_{false};  // whether cut_ holds bytes, read without the lock
  std::mutex cutMutex_;
  std::string cut_;      // guarded by cutMutex_
  std::jthread thread_;  // last, so that it starts once everything above is set
};

}  // namespace lumra::bench
