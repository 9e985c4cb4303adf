#include "SSH/SshTunnel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "SSH/SshBinding.hpp"
#include "SSH/SshConnect.hpp"
#include "Support/Display/Display.hpp"
#include "Support/OwnedFd.hpp"
#include "Support/PeerOwner.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonArray;
namespace e = ssherror;

constexpr std::chrono::microseconds kWaitTimeout{2000};
// How long a stop waits for the procedure to notice it before shutting the session's socket down:
// the forwarding loop notices it at its next wait, but a library call waiting on a server that
// has stopped answering (a channel being opened) would otherwise hold the stop for its whole
// time limit.
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr const char* kOriginatorHost = "localhost";

// The failure a stop delivers at the procedure thread's next interruption point.
class ThreadKilled : public support::Error {
 public:
  ThreadKilled() : support::Error(support::ErrorKind::Internal, "thread killed") {}
};

void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw ThreadKilled();
}

std::string displayOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

[[noreturn]] void throwSocketError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A socket descriptor, closed once when destroyed or closed.
class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int get() const noexcept { return fd_; }
  void close() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// A socket error that ends one local client's connection only: it went away or reset.
bool isPeerGone(int error) noexcept {
  return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
}

// Opens the tunnel's endpoint: 127.0.0.1, a port the system chooses. The socket does not block,
// so an accept that finds nothing (a client that gave up) never holds the loop. The backlog is
// the system's: with a backlog of 1, clients that connect at the same moment (a connection pool,
// a cancel request beside a running query) overflow the queue and get reset.
std::pair<Socket, int> openLocalListener() {
  const protoent* tcp = ::getprotobyname("tcp");
  if (tcp == nullptr) throw std::runtime_error("getprotobyname: no protocol named tcp");
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, tcp->p_proto));
  if (socket.get() < 0) throwSocketError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  address.sin_port = 0;
  const int reuse = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    throwSocketError("setsockopt");
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwSocketError("bind");
  }
  if (::listen(socket.get(), SOMAXCONN) != 0) throwSocketError("listen");
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throwSocketError("getsockname");
  }
  const int port = ntohs(address.sin_port);
  return {std::move(socket), port};
}

// Sends every byte; false when the local client has gone (its connection is then over). A client
// that stops reading holds the loop, but not a stop: the wait for room in its socket looks at the
// stop request as often as the loop's own wait does.
bool sendAllToSocket(const std::stop_token& stop, int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        checkStop(stop);
        pollfd room{fd, POLLOUT, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitTimeout);
        ::poll(&room, 1, static_cast<int>(wait.count()));
        continue;
      }
      if (isPeerGone(errno)) return false;
      throwSocketError("send");
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string promptListDisplay(const std::vector<std::string>& prompts) {
  return support::displayList(prompts,
                              [](const std::string& p, int) { return support::displayText(p); });
}

// What a start is doing, for the text of a start that runs out of time.
enum class StartPhase {
  LoadingKey,
  Connecting,
  KeyExchange,
  CheckingHostKey,
  LoggingIn,
  Listening
};

std::string startPhaseText(StartPhase phase, const HostPort& server) {
  switch (phase) {
    case StartPhase::LoadingKey:
      return "while loading the key file";
    case StartPhase::Connecting:
      return "while connecting to " + server.host.unHostname + ":" +
             std::to_string(server.port.unPort);
    case StartPhase::KeyExchange:
      return "during key exchange";
    case StartPhase::CheckingHostKey:
      return "while checking the host key";
    case StartPhase::LoggingIn:
      return "during authentication";
    case StartPhase::Listening:
      return "while opening the local port";
  }
  return "while starting";
}

// The failure of a start that ran out of time in phase: the key file's own kind while it was
// being read, a failed connection otherwise.
SSHException startTimedOut(std::chrono::milliseconds limit, StartPhase phase,
                           const HostPort& server) {
  const std::string text = startTimedOutText(limit, startPhaseText(phase, server));
  if (phase == StartPhase::LoadingKey) {
    return SSHException(e::FailedToLoadPrivateKey{"Could not load the SSH private key: " + text},
                        text, 0);
  }
  return SSHException(e::FailedToCreateSSHConnection{}, text, 0);
}

// The tunnel starts given up at their time limit or cancel, stopped and joined here so that the
// caller need not wait for a thread that may be stuck in the kernel (a key file on a network
// mount that stopped answering).
support::WorkerSet& abandonedStarts() {
  static support::WorkerSet starts;
  return starts;
}

}  // namespace

class TunnelState {
 public:
  explicit TunnelState(SshProxyOptions options) : options_(std::move(options)) {}
  ~TunnelState() { stop(false); }

  void start() {
    startDeadline_ = std::chrono::steady_clock::now() + options_.spoStartTimeLimit;
    logger_ = std::jthread([this] { runEventLogger(queue_, options_.spoEventSink); });
    procedure_ = std::jthread([this](std::stop_token stop) { runProcedure(stop); });
  }

  // How a start ended for its caller: ready on a port, or with an outcome; givenUp when the
  // caller stopped waiting (time limit, cancel) while the procedure still ran.
  struct StartResult {
    std::optional<int> port;
    ProxyOutcome outcome = FinishedNormally{};
    bool givenUp = false;
  };

  // Waits until the procedure is ready or has ended, the start's time limit has passed, or a stop
  // is requested on cancel.
  StartResult waitUntilReady(const std::stop_token& cancel) {
    // Before the lock: the callback runs here at once when the stop was requested already.
    std::stop_callback onCancel(cancel, [this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
      }
      ready_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_until(lock, startDeadline_,
                      [this] { return outcome_.has_value() || port_.has_value() || cancelled_; });
    if (port_) return StartResult{port_, FinishedNormally{}, false};
    if (outcome_) return StartResult{std::nullopt, *outcome_, false};
    if (cancelled_) {
      return StartResult{std::nullopt, CaughtUnexpectedException{std::string(kStartCancelledText)},
                         true};
    }
    return StartResult{std::nullopt,
                       CaughtSSHException{startTimedOut(options_.spoStartTimeLimit, phase_,
                                                        options_.spoSshServer)},
                       true};
  }

  // Ends a start given up by its caller without waiting for it: asks the procedure to stop and
  // cuts its connection to the server, which ends any library call waiting on it.
  void cutStart() {
    procedure_.request_stop();
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessionSocket_) ::shutdown(sessionSocket_.get(), SHUT_RDWR);
  }

  int localPort() const noexcept { return port_.value_or(0); }

  std::optional<SSHException> forwardingFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forwardingFailure_;
  }

  // Ends the procedure and the logger. With events, posts KILL around the stop.
  ProxyOutcome stop(bool withEvents) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopped_) return FinishedNormally{};
    stopped_ = true;
    const Json server = serverContext(options_.spoSshServer);
    if (withEvents) queue_.post(stepEvent("KILL", server, startState()));
    if (procedure_.joinable()) {
      procedure_.request_stop();
      std::unique_lock<std::mutex> lock(mutex_);
      // A start has nothing to end cleanly: its connection is cut at once.
      const bool starting = !port_.has_value();
      if ((starting ||
           !ready_.wait_for(lock, kStopGrace, [this] { return outcome_.has_value(); })) &&
          sessionSocket_) {
        ::shutdown(sessionSocket_.get(), SHUT_RDWR);
      }
      lock.unlock();
      procedure_.join();
    }
    if (withEvents) queue_.post(stepEvent("KILL", server, successState(emptyResult())));
    queue_.postEnd();
    if (logger_.joinable()) logger_.join();
    return FinishedNormally{};
  }

 private:
  void post(TunnelEvent event) { queue_.post(std::move(event)); }

  // Posts start, runs action, then posts success with its result or fail with the failure's
  // display text (and throws the failure on).
  template <class Action>
  auto step(const char* name, const Json& context, Action&& action) {
    post(stepEvent(name, context, startState()));
    try {
      auto [result, successValue] = action();
      post(stepEvent(name, context, successState(std::move(successValue))));
      return std::move(result);
    } catch (...) {
      post(stepEvent(name, context, failState(displayOf(std::current_exception()))));
      throw;
    }
  }

  // Whether a failure now comes from the start's time limit. The library counts its limits in
  // whole milliseconds on a clock of its own, so a call it ends at the limit may end a moment
  // before the deadline.
  bool startTimeIsUp() const {
    constexpr std::chrono::milliseconds kLibraryClockSlack{20};
    return std::chrono::steady_clock::now() + kLibraryClockSlack >= startDeadline_;
  }

  // Runs one phase of the start: an SSH failure that comes once the start's time is up (the
  // library's own time limit, set to what is left) is reported as the start's time-out.
  template <class Action>
  auto duringStart(const std::stop_token& stop, StartPhase phase, Action&& action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      phase_ = phase;
    }
    try {
      return action();
    } catch (const SSHException&) {
      checkStop(stop);
      if (startTimeIsUp()) {
        throw startTimedOut(options_.spoStartTimeLimit, phase, options_.spoSshServer);
      }
      throw;
    }
  }

  // Gives the session's blocking calls what is left of the start's time.
  void limitCallsToStartTime(ssh_session s, StartPhase phase) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        startDeadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw startTimedOut(options_.spoStartTimeLimit, phase, options_.spoSshServer);
    }
    setSessionCallTimeout(s, left);
  }

  void runProcedure(const std::stop_token& stop) {
    ProxyOutcome outcome = FinishedNormally{};
    try {
      try {
        procedure(stop);
      } catch (const SSHException& e) {
        outcome = CaughtSSHException{e};
      }
    } catch (...) {
      outcome = CaughtUnexpectedException{displayOf(std::current_exception())};
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome_ = std::move(outcome);
    }
    ready_.notify_all();
  }

  void procedure(const std::stop_token& stop) {
    Session session;
    ssh_session s = session.get();
    const Json sessionText = handleText(s);
    duringStart(stop, StartPhase::LoadingKey, [&] {
      step("VALIDATE_CREDS", sessionText, [&] {
        validateCredentials(s);
        return std::pair{0, emptyResult()};
      });
    });
    checkStop(stop);
    const Json server = serverContext(options_.spoSshServer);
    post(stepEvent("CONNECT", server, startState()));
    setSessionNoDelay(s);
    support::OwnedFd socket = duringStart(stop, StartPhase::Connecting, [&] {
      support::OwnedFd connected = connectToServer(options_.spoSshServer, startDeadline_, stop);
      checkStop(stop);
      if (!connected)
        throw startTimedOut(options_.spoStartTimeLimit, StartPhase::Connecting,
                            options_.spoSshServer);
      return connected;
    });
    // Lent to stop() from before the handshake, so that a stop or the start's time limit can cut
    // a server that stalls in it. Destroyed after the connection: the duplicate is closed once
    // the session has disconnected.
    const SharedSessionSocket shared(*this, socket.get());
    const std::vector<SSHOption> sessionOptions = {
        sshoption::SSHHost{options_.spoSshServer.host},
        sshoption::SSHPort{options_.spoSshServer.port.unPort},
        sshoption::SSHUser{credentialsUser(options_.spoCredentials).unUsername},
        sshoption::SSHLogVerbosity{LogVerbosity::LogNone}};
    limitCallsToStartTime(s, StartPhase::KeyExchange);
    const SessionConnection connection = duringStart(stop, StartPhase::KeyExchange, [&] {
      try {
        return SessionConnection(session, sessionOptions, std::move(socket));
      } catch (const SSHException& failure) {
        if (!std::holds_alternative<e::FailedToCreateSSHConnection>(failure.kind())) throw;
        checkStop(stop);
        if (startTimeIsUp()) throw;  // reworded by duringStart
        throw SSHException(failure.kind(), "key exchange failed: " + failure.message(),
                           failure.code());
      }
    });
    post(stepEvent("CONNECT", server, successState(sessionText)));
    try {
      checkStop(stop);
      duringStart(stop, StartPhase::CheckingHostKey, [&] {
        step("VALIDATE", sessionText, [&] {
          validateServerKey(s);
          return std::pair{0, emptyResult()};
        });
      });
      checkStop(stop);
      limitCallsToStartTime(s, StartPhase::LoggingIn);
      duringStart(stop, StartPhase::LoggingIn, [&] {
        step("AUTH", sessionText, [&] {
          authenticateSession(s);
          return std::pair{0, emptyResult()};
        });
      });
      checkStop(stop);
      setSessionCallTimeout(s, kSshCallTimeLimit);
      auto [listener, port] = duringStart(stop, StartPhase::Listening, [&] {
        return step("FORWARDING", sessionText, [&] {
          auto opened = openLocalListener();
          Json value = JsonArray{Json(descriptorText(opened.first.get())),
                                 Json(std::to_string(opened.second))};
          return std::pair{std::move(opened), std::move(value)};
        });
      });
      forward(stop, s, listener.get(), port);
    } catch (...) {
      post(markEvent("SHUTDOWN", sessionText));
      throw;
    }
  }

  // A duplicate of the session's socket, lent to stop() for as long as the session may use it.
  class SharedSessionSocket {
   public:
    SharedSessionSocket(TunnelState& state, int socket) : state_(state) {
      std::lock_guard<std::mutex> lock(state_.mutex_);
      state_.sessionSocket_ = support::OwnedFd(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    }
    ~SharedSessionSocket() {
      std::lock_guard<std::mutex> lock(state_.mutex_);
      state_.sessionSocket_.reset();
    }
    SharedSessionSocket(const SharedSessionSocket&) = delete;
    SharedSessionSocket& operator=(const SharedSessionSocket&) = delete;

   private:
    TunnelState& state_;
  };

  // Keeps why a channel to the target could not be opened, for the client whose connection it
  // was; called before that connection is closed.
  void noteForwardingFailure(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const SSHException& e) {
      if (!std::holds_alternative<e::FailedToOpenForwardingChannel>(e.kind())) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!forwardingFailure_) forwardingFailure_ = e;
    } catch (...) {
    }
  }

  void validateCredentials(ssh_session s) {
    if (const auto* key = std::get_if<CredsPrivateKey>(&options_.spoCredentials)) {
      importPrivateKeyFile(s, key->privateKey, key->passphrase);
    }
  }

  // Compares the server's signature with the accepted one, exactly; accepts nothing itself.
  void validateServerKey(ssh_session s) {
    const HostSignature presented = serverSignature(s);
    const HostPort& server = options_.spoSshServer;
    const std::optional<HostSignature> accepted = options_.spoKnownHosts.khdbLookup
                                                      ? options_.spoKnownHosts.khdbLookup(server)
                                                      : std::nullopt;
    if (!accepted) {
      throwSshError(s, e::FailedToValidateServerPublicKey{UnknownServerError{server, presented}});
    }
    if (*accepted != presented) {
      throwSshError(s, e::FailedToValidateServerPublicKey{SignatureMismatchError{
                           server, SignatureMismatch{*accepted, presented}}});
    }
  }

  void authenticateSession(ssh_session s) {
    struct Visitor {
      ssh_session s;
      void operator()(const CredsPassword& c) const {
        const std::string& password = c.password.unPassword;
        const KbdIntResponder responders[] = {
            [&](const std::string&, const std::string&, const std::vector<std::string>& prompts) {
              return std::vector<std::string>(prompts.size(), password);
            },
            [&](const std::string&, const std::string&, const std::vector<std::string>& prompts) {
              if (!prompts.empty()) {
                throwSshError(
                    s, e::FailedToAuthenticate{"Expected an empty set of prompts, but got: " +
                                               promptListDisplay(prompts)});
              }
              return std::vector<std::string>();
            },
            [&](const std::string&, const std::string&,
                const std::vector<std::string>& prompts) -> std::vector<std::string> {
              throwSshError(
                  s, e::FailedToAuthenticate{"Expected not to get this third round of prompts: " +
                                             promptListDisplay(prompts)});
            }};
        for (const KbdIntResponder& respond : responders) {
          if (authKeyboardInteractive(s, respond) == AuthResult::AuthSuccess) return;
        }
      }
      void operator()(const CredsAutoKey& c) const { authAutoPublicKey(s, c.passphrase); }
      void operator()(const CredsPrivateKey& c) const {
        const SshKey privateKey = importPrivateKeyFile(s, c.privateKey, c.passphrase);
        const SshKey publicKey = derivePublicKey(s, privateKey);
        authTryPublicKey(s, publicKey);
        authPublicKey(s, privateKey);
      }
      void operator()(const CredsKeyPair& c) const {
        const SshKey publicKey = importPublicKeyFile(s, c.publicKey);
        authTryPublicKey(s, publicKey);
        const SshKey privateKey = importPrivateKeyFile(s, c.privateKey, c.passphrase);
        authPublicKey(s, privateKey);
      }
    };
    std::visit(Visitor{s}, options_.spoCredentials);
  }

  // Reports the port, then forwards until a failure or a stop ends the loop. Everything it
  // accepted or opened is released when it returns, before the session is disconnected.
  void forward(const std::stop_token& stop, ssh_session s, int listener, int port) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      port_ = port;
    }
    ready_.notify_all();

    const std::string remoteHost = options_.spoTarget.host.unHostname;
    const int remotePort = static_cast<int>(options_.spoTarget.port.unPort);
    const Json sessionText = handleText(s);
    std::map<int, Socket> sockets;
    std::map<ssh_channel, Channel> channels;
    std::map<int, ssh_channel> sktChan;
    std::map<ssh_channel, int> chanSkt;
    std::vector<char> buffer(kTransferUnit);
    bool connectionsChanged = false;  // since the wait's snapshot was made

    const auto closeConnection = [&](int fd, ssh_channel channel) {
      const Json context = JsonArray{sessionText, Json(descriptorText(fd)), handleText(channel)};
      post(stepEvent("CLOSE_FWD_CONN", context, startState()));
      try {
        if (channelIsOpen(channel)) sendChannelEof(s, channel);
        sockets.erase(fd);
        sktChan.erase(fd);
        chanSkt.erase(channel);
        // Freed now rather than at the tunnel's end, so a long-lived tunnel does not collect
        // one dead channel per connection it ever carried.
        channels.erase(channel);
        connectionsChanged = true;
      } catch (...) {
        post(stepEvent("CLOSE_FWD_CONN", context, failState(displayOf(std::current_exception()))));
        throw;
      }
      post(stepEvent("CLOSE_FWD_CONN", context, successState(emptyResult())));
    };

    // Another local account must not reach the target through this user's session (many
    // database hosts trust connections from their own localhost): its connection is closed before
    // a channel is opened for it, and the refusal logged at a bounded rate.
    support::PeerGate gate;
    const auto admits = [&](int fd) {
      const support::PeerGate::Verdict verdict = gate.check(fd);
      if (verdict.admitted) return true;
      Socket refused(fd);
      if (verdict.report) {
        post(stepEvent("OPEN_FWD_CONN", sessionText, startState()));
        post(stepEvent("OPEN_FWD_CONN", sessionText, failState(*verdict.report)));
      }
      return false;
    };

    // What the wait watches: the connections as they were at the start of the turn. Made anew
    // only when a connection opened or closed, not at every turn of a busy stream.
    std::map<int, ssh_channel> snapshotSkt;
    std::map<ssh_channel, int> snapshotChan;
    std::vector<std::pair<int, ssh_channel>> pairs;
    for (;;) {
      checkStop(stop);
      if (std::exchange(connectionsChanged, false)) {
        snapshotSkt = sktChan;
        snapshotChan = chanSkt;
        pairs.assign(snapshotSkt.begin(), snapshotSkt.end());
      }
      const SelectResult ready = specializedSSHSelect(s, listener, pairs, kWaitTimeout);
      acknowledgePromptly(s);

      if (ready.listenerReady) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const bool refused = fd >= 0 && !admits(fd);  // closed at once; the tunnel goes on
        if (!refused && (fd >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                                     errno != ECONNABORTED))) {
          post(stepEvent("OPEN_FWD_CONN", sessionText, startState()));
          try {
            if (fd < 0) throwSocketError("accept");
            sockets.emplace(fd, Socket(fd));
            // Replies go out as they come, not held back for a full segment.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Channel channel =
                openForwardingChannel(s, remoteHost, remotePort, kOriginatorHost, port);
            ssh_channel c = channel.get();
            channels.emplace(c, std::move(channel));
            sktChan[fd] = c;
            chanSkt[c] = fd;
            connectionsChanged = true;
            post(stepEvent("OPEN_FWD_CONN", sessionText,
                           successState(JsonArray{Json(descriptorText(fd)), handleText(c)})));
          } catch (...) {
            noteForwardingFailure(std::current_exception());
            post(stepEvent("OPEN_FWD_CONN", sessionText,
                           failState(displayOf(std::current_exception()))));
            throw;
          }
        }
      }

      for (int fd : ready.readySockets) {
        if (!snapshotSkt.contains(fd)) throw std::logic_error("mismatching sktChan/chanSkt");
        const auto current = sktChan.find(fd);
        if (current == sktChan.end()) continue;  // closed earlier in this iteration
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0 && !isPeerGone(errno)) throwSocketError("recv");
        if (n <= 0) {
          post(markEvent("SOCKET_DONE", JsonArray{sessionText, Json(descriptorText(fd))}));
          closeConnection(fd, current->second);
          continue;
        }
        writeChannel(s, current->second, std::string_view(buffer.data(), n));
      }

      for (ssh_channel channel : ready.readyChannels) {
        if (!snapshotChan.contains(channel)) throw std::logic_error("mismatching chanSkt/sktChan");
        const auto current = chanSkt.find(channel);
        if (current == chanSkt.end()) continue;  // closed earlier in this iteration
        // Everything the channel holds, up to a full buffer, goes to the socket in one send: a
        // send per part of a packet woke the client and cost a turn of the loop each.
        std::size_t n = 0;
        while (n < buffer.size()) {
          const std::size_t got =
              readChannelAvailable(s, channel, buffer.data() + n, buffer.size() - n);
          if (got == 0) break;
          n += got;
        }
        if (n == 0) {
          if (channelIsEof(channel) || !channelIsOpen(channel)) {
            post(markEvent("CHANNEL_DONE", JsonArray{sessionText, handleText(channel)}));
            closeConnection(current->second, channel);
          }
          continue;
        }
        if (!sendAllToSocket(stop, current->second, buffer.data(), n)) {
          post(markEvent("SOCKET_DONE",
                         JsonArray{sessionText, Json(descriptorText(current->second))}));
          closeConnection(current->second, channel);
        }
      }
    }
  }

  const SshProxyOptions options_;
  TunnelEventQueue queue_;

  std::mutex mutex_;
  std::condition_variable ready_;
  // Guarded by mutex_: the two one-shot results of the procedure, and a duplicate of the
  // session's socket while it is connected.
  std::optional<ProxyOutcome> outcome_;
  std::optional<int> port_;
  support::OwnedFd sessionSocket_;
  StartPhase phase_ = StartPhase::LoadingKey;
  bool cancelled_ = false;  // the caller's cancel came while the start ran
  std::optional<SSHException> forwardingFailure_;

  // Set once by start(), before the threads exist.
  std::chrono::steady_clock::time_point startDeadline_;

  std::mutex stopMutex_;
  bool stopped_ = false;  // guarded by stopMutex_

  // Declared last: destroyed (stopped and joined) first.
  std::jthread logger_;
  std::jthread procedure_;
};

std::string showsPrecProxyOutcome(int precedence, const ProxyOutcome& outcome) {
  constexpr int kArg = support::kArgumentPrecedence;
  if (const auto* ssh = std::get_if<CaughtSSHException>(&outcome)) {
    return support::displayConstructor("CaughtSSHException",
                                       {showsPrecSshException(kArg, ssh->exception)}, precedence);
  }
  if (const auto* other = std::get_if<CaughtUnexpectedException>(&outcome)) {
    // A failure shown as a constructor with fields ("SomeError 3") nests in parentheses.
    const std::string& text = other->display;
    const bool nested =
        !text.empty() && text[0] >= 'A' && text[0] <= 'Z' && text.find(' ') != std::string::npos;
    return support::displayConstructor("CaughtUnexpectedException",
                                       {nested ? "(" + other->display + ")" : other->display},
                                       precedence);
  }
  return "FinishedNormally";
}

SshProxy::SshProxy(std::shared_ptr<TunnelState> state) : state_(std::move(state)) {}

int SshProxy::localPort() const noexcept { return state_->localPort(); }

ProxyOutcome SshProxy::stop() { return state_->stop(true); }

std::optional<SSHException> SshProxy::forwardingFailure() const {
  return state_->forwardingFailure();
}

std::variant<ProxyOutcome, SshProxy> startSshProxy(SshProxyOptions options,
                                                   std::stop_token cancel) {
  std::shared_ptr<TunnelState> state;
  try {
    state = std::make_shared<TunnelState>(std::move(options));
    state->start();
    TunnelState::StartResult ready = state->waitUntilReady(cancel);
    if (ready.port) return SshProxy(std::move(state));
    if (ready.givenUp) {
      state->cutStart();
      try {
        abandonedStarts().start([state](std::stop_token) { state->stop(false); });
      } catch (const std::system_error&) {
        state->stop(false);  // no thread to spare: wait here instead
      }
    } else {
      state->stop(false);
    }
    return std::move(ready.outcome);
  } catch (...) {
    if (state) state->stop(false);
    return CaughtUnexpectedException{displayOf(std::current_exception())};
  }
}

void joinAbandonedTunnelStarts() { abandonedStarts().stop(); }

}  // namespace lumra::ssh
