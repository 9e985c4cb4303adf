/*
 * Switches on a socket's TCP_NODELAY option and drops the result of the call.
 */
#include "Support/NoDelay.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace lumra::support {

void sendWithoutDelay(int fd) noexcept {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace lumra::support
