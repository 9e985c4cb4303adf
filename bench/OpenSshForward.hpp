#pragma once
// OpenSSH's own `ssh -L`, the peer the tunnel's benchmarks measure it beside: a local port
// forwarded through an SSH server to a database, started as a user would run it by hand, and the
// listening child processes it and other benchmarks run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumra::bench {

// A free port of 127.0.0.1 at the moment of asking.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool acceptsConnections(int port) {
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

// A program that listens on a loopback port: started, waited for (20 s at most) until the port
// accepts connections, and stopped when destroyed.
class ListeningChild {
 public:
  // args[0] names the program, looked up on PATH unless it holds a slash.
  ListeningChild(const std::vector<std::string>& args, int port) : port_(port) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ != 0 && !acceptsConnections(port_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ListeningChild(const ListeningChild&) = delete;
  ListeningChild& operator=(const ListeningChild&) = delete;
  ~ListeningChild() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const { return pid_ != 0 && acceptsConnections(port_); }
  pid_t pid() const noexcept { return pid_; }

 private:
  int port_;
  pid_t pid_ = 0;
};

// Where an `ssh -L` logs in (with the test key id_plain of the SSH test server's folder) and what
// it forwards to.
struct SshForwardRoad {
  std::string sshHost;
  int sshPort = 0;
  std::string sshUser;
  std::string sshDir;
  std::string targetHost;
  std::string targetPort;
  // Offered alone when not empty (as a user of an older server would, for CBC).
  std::string cipher;
};

// OpenSSH's client forwarding a free local port along road; stopped when destroyed.
class OpenSshForward {
 public:
  explicit OpenSshForward(const SshForwardRoad& road)
      : port_(freeLoopbackPort()), ssh_(arguments(road, port_), port_) {}
  bool ready() const { return ssh_.ready(); }
  int port() const noexcept { return port_; }
  pid_t pid() const noexcept { return ssh_.pid(); }

 private:
  static std::vector<std::string> arguments(const SshForwardRoad& road, int port) {
    std::vector<std::string> args{
        "ssh",
        "-N",
        "-F",
        "/dev/null",
        "-o",
        "BatchMode=yes",
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "StrictHostKeyChecking=no",
        "-o",
        "UserKnownHostsFile=/dev/null",
        "-o",
        "IdentitiesOnly=yes",
        "-o",
        "LogLevel=ERROR",
        "-i",
        road.sshDir + "/id_plain",
        "-p",
        std::to_string(road.sshPort),
        "-L",
        std::to_string(port) + ":" + road.targetHost + ":" + road.targetPort,
        road.sshUser + "@" + road.sshHost};
    if (!road.cipher.empty()) args.insert(args.begin() + 1, {"-c", road.cipher});
    return args;
  }

  int port_;
  ListeningChild ssh_;
};

}  // namespace lumra::bench
