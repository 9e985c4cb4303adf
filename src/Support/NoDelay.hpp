#pragma once
// TCP_NODELAY for a socket the process owns, set where the socket is made: each write leaves at
// once instead of waiting, as Nagle's rule has it, until the peer has acknowledged the last one. A
// short request, or the last part of a reply, would otherwise wait for the peer's delayed
// acknowledgement (40 ms on Linux) whenever a write before it was still unacknowledged.
// Threads: any thread, for a socket it may use.

namespace lumra::support {

// Sets TCP_NODELAY on the TCP socket fd. Failure (not a TCP socket, one already closed) changes
// nothing and is not reported: the socket works as before, only slower.
void sendWithoutDelay(int fd) noexcept;

}  // namespace lumra::support
