#pragma once
// The OpenSSH test server that scripts/test-sshd.sh starts, as its LUMRA_TEST_SSH_* variables
// describe it, and a loopback TCP echo server to forward to.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport/Require.hpp"

namespace lumra::testsupport {

struct SshServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;  // the test user's, for keyboard-interactive login
  std::string dir;       // key files: id_plain, id_protected (passphrase "key-passphrase"),
                         // id_agent (held by the agent), id_unknown (not authorised),
                         // host_ed25519.pub (the server's host key)
  std::string agentSocket;
};

inline constexpr std::string_view kNoSshServer =
    "no SSH test server: LUMRA_TEST_SSH_* are not set "
    "(bash scripts/test-sshd.sh start <dir> && source <dir>/env)";
inline constexpr std::string_view kProtectedKeyPassphrase = "key-passphrase";

// nullopt when the variables are absent.
std::optional<SshServer> sshServerFromEnv();
// The base64 key of an OpenSSH .pub file (its second field).
std::string publicKeyBase64OfFile(const std::string& path);
// Whether a TCP connection to port on 127.0.0.1 is accepted now (it is closed at once).
bool acceptsConnections(int port);

// Accepts connections on 127.0.0.1 and runs serve(socket, stopping) for each on a thread of its
// own; stopping turns true when the server is being destroyed, which also shuts every connection
// down so that serve returns. The server closes the sockets.
// Threads: accepts on a thread of its own, one more per connection; the destructor stops and
// joins them all.
class LoopbackServer {
 public:
  using Serve = std::function<void(int socket, const std::atomic<bool>& stopping)>;
  explicit LoopbackServer(Serve serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  int port() const noexcept { return port_; }

 private:
  void acceptLoop();
  const Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> connections_;       // guarded by mutex_
  std::vector<std::jthread> workers_;  // guarded by mutex_
  std::jthread acceptor_;
};

// Echoes every byte back on each connection until the peer closes its side.
class EchoServer {
 public:
  EchoServer();
  int port() const noexcept { return server_.port(); }

 private:
  LoopbackServer server_;
};

// A server that is no SSH server: it sends each connection greeting (a banner, garbage, a huge
// line) and then never says another word, reading and dropping what the client sends until the
// client closes.
class SilentSshServer {
 public:
  explicit SilentSshServer(std::string greeting);
  int port() const noexcept { return server_.port(); }
  // Connections accepted so far, and how many of them their client has closed.
  int accepted() const noexcept { return accepted_; }
  int closedByClient() const noexcept { return closedByClient_; }

 private:
  const std::string greeting_;
  std::atomic<int> accepted_{0};
  std::atomic<int> closedByClient_{0};
  LoopbackServer server_;  // last: stopped before the members its connections use
};

}  // namespace lumra::testsupport
