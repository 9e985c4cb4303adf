#pragma once
// The OpenSSH test server that scripts/test-sshd.sh starts, as its LUMRA_TEST_SSH_* variables
// describe it, and a loopback TCP echo server to forward to.
#include <atomic>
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
// A port on 127.0.0.1 that nothing listens on (bound, read back, closed).
int closedLoopbackPort();

// Echoes every byte back on each connection until the peer closes its side.
// Threads: accepts on a thread of its own, one more per connection; the destructor stops and
// joins them all.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  int port() const noexcept { return port_; }

 private:
  void acceptLoop();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> connections_;       // guarded by mutex_
  std::vector<std::jthread> workers_;  // guarded by mutex_
  std::jthread acceptor_;
};

// A server that is no SSH server: it sends each connection greeting (a banner, garbage, a huge
// line) and then never says another word, reading and dropping what the client sends until the
// client closes. Threads: as EchoServer.
class SilentSshServer {
 public:
  explicit SilentSshServer(std::string greeting);
  ~SilentSshServer();
  SilentSshServer(const SilentSshServer&) = delete;
  SilentSshServer& operator=(const SilentSshServer&) = delete;
  int port() const noexcept { return port_; }
  // Connections accepted so far, and how many of them their client has closed.
  int accepted() const noexcept { return accepted_; }
  int closedByClient() const noexcept { return closedByClient_; }

 private:
  void acceptLoop();
  const std::string greeting_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closedByClient_{0};
  std::mutex mutex_;
  std::vector<int> connections_;       // guarded by mutex_
  std::vector<std::jthread> workers_;  // guarded by mutex_
  std::jthread acceptor_;
};

}  // namespace lumra::testsupport
