/*
 * Reads the external SSH test server's details from the environment and runs small TCP servers
 * inside the test process. LoopbackServer owns the sockets and threads: its accept loop records
 * each connection and starts a worker for it, while the echo and silent servers only supply the
 * function that the worker runs. Shutting down depends on order: the flag first, then the
 * acceptor, then the connections and workers, and the descriptors last.
 */
#include "TestSupport/SshServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumra::testsupport {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as absent.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int boundLoopbackSocket(sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  // The bind asked for port 0, so the kernel chose a free port; getsockname writes it into address
  // for the caller.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return fd;
}

}  // namespace

std::optional<SshServer> sshServerFromEnv() {
  auto host = env("LUMRA_TEST_SSH_HOST");
  auto port = env("LUMRA_TEST_SSH_PORT");
  auto user = env("LUMRA_TEST_SSH_USER");
  auto password = env("LUMRA_TEST_SSH_PASSWORD");
  auto dir = env("LUMRA_TEST_SSH_DIR");
  auto agent = env("LUMRA_TEST_SSH_AUTH_SOCK");
  if (!host || !port || !user || !password || !dir || !agent) return std::nullopt;
  return SshServer{*host, std::stoi(*port), *user, *password, *dir, *agent};
}

std::string publicKeyBase64OfFile(const std::string& path) {
  std::ifstream in(path);
  std::string type;
  std::string key;
  in >> type >> key;
  return key;
}

bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

LoopbackServer::LoopbackServer(Serve serve) : serve_(std::move(serve)) {
  sockaddr_in address;
  listener_ = boundLoopbackSocket(address);
  port_ = ntohs(address.sin_port);
  ::listen(listener_, 64);
  // Started last, because the loop uses listener_ at once and the socket must already be
  // listening.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // Once the acceptor has ended, no connection can be added, so the shutdown below reaches every
  // one. The wait is short because the loop's poll times out.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::jthread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  workers.clear();  // joins
  // Closed only after the workers are joined: a descriptor number freed earlier could be reused
  // for another socket while a worker still reads or writes it.
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
}

void LoopbackServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms timeout lets the loop look at stopping_ again even when no client connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve_(fd, stopping_);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

EchoServer::EchoServer()
    : server_([](int fd, const std::atomic<bool>&) {
        char buffer[8192];
        for (;;) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          for (ssize_t done = 0; done < n;) {
            // One send may take only part of the data: of 8192 bytes, if 5000 go out, the next
            // call sends the 3192 from offset 5000. MSG_NOSIGNAL turns a vanished peer into an
            // error return in place of a SIGPIPE that would end the test process.
            const ssize_t sent = ::send(fd, buffer + done, n - done, MSG_NOSIGNAL);
            if (sent <= 0) break;
            done += sent;
          }
        }
      }) {}

SilentSshServer::SilentSshServer(std::string greeting)
    : greeting_(std::move(greeting)), server_([this](int fd, const std::atomic<bool>& stopping) {
        ++accepted_;
        for (std::size_t done = 0; done < greeting_.size();) {
          const ssize_t sent =
              ::send(fd, greeting_.data() + done, greeting_.size() - done, MSG_NOSIGNAL);
          if (sent <= 0) break;
          done += static_cast<std::size_t>(sent);
        }
        char buffer[8192];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        // The destructor sets the flag before it shuts the connections down, so ends that it
        // causes itself are not counted here.
        if (!stopping) ++closedByClient_;  // an end or a reset that the client caused
      }) {}

}  // namespace lumra::testsupport
