#include "SSH/SshConnect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "SSH/SshError.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::ssh {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{50};

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

std::string serverText(const HostPort& server) {
  return server.host.unHostname + ":" + std::to_string(server.port.unPort);
}

[[noreturn]] void failConnect(std::string message, int code) {
  throw SSHException(ssherror::FailedToCreateSSHConnection{}, std::move(message), code);
}

enum class Wait { Connected, Failed, Ended };

// Waits for a non-blocking connect to finish; errno holds the reason when it failed.
Wait awaitConnect(int fd, std::chrono::steady_clock::time_point deadline,
                  const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return Wait::Ended;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::Ended;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd polled{fd, POLLOUT, 0};
    const int rc = ::poll(&polled, 1, static_cast<int>(std::min(left, kStopCheckInterval).count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Wait::Failed;
    if (rc == 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Wait::Failed;
    if (error != 0) {
      errno = error;
      return Wait::Failed;
    }
    return Wait::Connected;
  }
}

}  // namespace

support::OwnedFd connectToServer(const HostPort& server,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::stop_token& stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(server.port.unPort);
  const int resolved = ::getaddrinfo(server.host.unHostname.c_str(), port.c_str(), &hints, &found);
  AddressList addresses(found);
  if (resolved != 0) {
    failConnect("could not resolve the SSH server's name " + server.host.unHostname + ": " +
                    ::gai_strerror(resolved),
                resolved);
  }
  int lastError = EHOSTUNREACH;
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    support::OwnedFd fd(::socket(address->ai_family,
                                 address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 address->ai_protocol));
    if (!fd) {
      lastError = errno;
      continue;
    }
    Wait outcome = Wait::Connected;
    if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
      outcome = errno == EINPROGRESS ? awaitConnect(fd.get(), deadline, stop) : Wait::Failed;
    }
    if (outcome == Wait::Ended) return support::OwnedFd();
    if (outcome == Wait::Failed) {
      lastError = errno;
      continue;
    }
    // The session's library calls wait on the socket themselves.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      lastError = errno;
      continue;
    }
    return fd;
  }
  failConnect("could not connect to " + serverText(server) + ": " + std::strerror(lastError),
              lastError);
}

std::string startTimedOutText(std::chrono::milliseconds limit, std::string_view phase) {
  return "timed out after " + support::displaySeconds(limit) + " " + std::string(phase);
}

}  // namespace lumra::ssh
