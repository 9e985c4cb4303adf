#pragma once
// Connections the server cannot serve for now (every connection it may hold has a request in
// flight) are told so rather than closed mute: a short 503 with Retry-After and
// "Connection: close", written at once without reading anything of the request, and then the
// sending side is shut. Closing a socket with unread bytes resets the connection, which can
// destroy the answer before the peer has read it, so each socket is held a short while and
// what the peer still sends is swallowed, until the peer closes its end, a bounded amount has
// come in or the linger time has passed. At most maxHeld sockets are held at once (each is a
// descriptor); a further one is closed right after its answer and what has come of its request.
// Threads: turnAway may be called from any thread; one thread of the object's own swallows and
// closes, and the destructor stops and joins it, closing what is still held.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "Support/OwnedFd.hpp"

namespace lumra::http {

// The answer's message and its Retry-After, in seconds.
inline constexpr std::string_view kServerBusyText =
    "the back end is busy with as many connections as it can hold; try again shortly";
inline constexpr int kServerBusyRetryAfterSeconds = 1;

class TurnedAwayConnections {
 public:
  // Throws std::system_error when the wake-up descriptor or the thread cannot be made.
  explicit TurnedAwayConnections(std::chrono::milliseconds linger = std::chrono::seconds(1),
                                 std::size_t maxHeld = 8);
  TurnedAwayConnections(const TurnedAwayConnections&) = delete;
  TurnedAwayConnections& operator=(const TurnedAwayConnections&) = delete;
  ~TurnedAwayConnections();

  // Writes the busy answer (never waiting for the peer), shuts the sending side and holds the
  // socket as above. Takes the socket over. Never throws.
  void turnAway(support::OwnedFd socket) noexcept;

 private:
  struct Held {
    support::OwnedFd socket;
    std::chrono::steady_clock::time_point until;
    std::size_t swallowed = 0;
  };

  void run(std::stop_token stop);
  void wake() noexcept;

  const std::chrono::milliseconds linger_;
  const std::size_t maxHeld_;
  support::OwnedFd wakeUp_;  // an eventfd: a new socket or the stop
  std::mutex mutex_;
  // Guarded by mutex_:
  std::vector<Held> arrived_;  // handed over, not yet taken by the thread
  std::size_t held_ = 0;       // arrived_ and the thread's own together
  // Last, so the thread starts after everything it uses and is joined before it goes.
  std::jthread thread_;
};

}  // namespace lumra::http
