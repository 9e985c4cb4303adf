// The tunnel's start: the connection to the SSH server, the phases that follow it (key
// exchange, host-key check, login, the local port) under the start's one time limit, the socket
// lent to stop() meanwhile, and the starts given up by their callers. The running tunnel is in
// SshTunnel.cpp.
// Threads: procedure() runs on the tunnel's procedure thread; startSshProxy's caller waits in
// waitUntilReady() and may cut the start (see TunnelState.hpp).
#include "SSH/SshConnect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "SSH/SshBinding.hpp"
#include "SSH/SshError.hpp"
#include "SSH/TunnelState.hpp"
#include "Support/Display/Display.hpp"
#include "Support/FailureText.hpp"
#include "Support/NoDelay.hpp"
#include "Support/WorkerSet.hpp"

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
    // Each SSH packet leaves at once, a short request and the last part of a reply too.
    support::sendWithoutDelay(fd.get());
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

std::string startPhaseText(StartPhase phase, const HostPort& server) {
  switch (phase) {
    case StartPhase::LoadingKey:
      return "while loading the key file";
    case StartPhase::Connecting:
      return "while connecting to " + serverText(server);
    case StartPhase::KeyExchange:
      return "during key exchange";
    case StartPhase::CheckingHostKey:
      return "while checking the host key";
    case StartPhase::LoggingIn:
      return "during authentication";
    case StartPhase::Listening:
      return "while opening the local port";
    case StartPhase::Forwarding:
      return "while forwarding";
  }
  return "while starting";
}

std::string serverConnectionText(const HostPort& server) {
  return "the connection to the SSH server " + serverText(server);
}

namespace {

using support::Json;
using support::JsonArray;
namespace e = ssherror;

// Opens the tunnel's endpoint: 127.0.0.1, a port the system chooses. The socket does not block,
// so an accept that finds nothing (a client that gave up) never holds the loop. The backlog is
// the system's: with a backlog of 1, clients that connect at the same moment (a connection pool,
// a cancel request beside a running query) overflow the queue and get reset.
std::pair<support::OwnedFd, int> openLocalListener() {
  const protoent* tcp = ::getprotobyname("tcp");
  if (tcp == nullptr) throw std::runtime_error("getprotobyname: no protocol named tcp");
  support::OwnedFd socket(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, tcp->p_proto));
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

std::string promptListDisplay(const std::vector<std::string>& prompts) {
  return support::displayList(prompts,
                              [](const std::string& p, int) { return support::displayText(p); });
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

// A duplicate of the session's socket, lent to stop() for as long as the session may use it.
class TunnelState::SharedSessionSocket {
 public:
  // Throws SSHException FailedToCreateSSHConnection when no duplicate can be made: a start that
  // no stop could cut must not go on.
  SharedSessionSocket(TunnelState& state, int socket) : state_(state) {
    support::OwnedFd duplicate(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    if (!duplicate) {
      const int error = errno;
      throw SSHException(ssherror::FailedToCreateSSHConnection{},
                         std::string("could not keep a handle on the connection to the SSH "
                                     "server: ") +
                             std::strerror(error),
                         error);
    }
    std::lock_guard<std::mutex> lock(state_.mutex_);
    state_.sessionSocket_ = std::move(duplicate);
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

void TunnelState::start() {
  startDeadline_ = std::chrono::steady_clock::now() + options_.spoStartTimeLimit;
  logger_ = std::jthread([this] { runEventLogger(queue_, options_.spoEventSink); });
  procedure_ = std::jthread([this](std::stop_token stop) { runProcedure(stop); });
}

TunnelState::StartResult TunnelState::waitUntilReady(const std::stop_token& cancel) {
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
  return StartResult{
      std::nullopt,
      CaughtSSHException{startTimedOut(options_.spoStartTimeLimit, phase_, options_.spoSshServer)},
      true};
}

void TunnelState::cutStart() {
  procedure_.request_stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (sessionSocket_) ::shutdown(sessionSocket_.get(), SHUT_RDWR);
}

template <class Action>
auto TunnelState::step(const char* name, const Json& context, Action&& action) {
  post(stepEvent(name, context, startState()));
  try {
    auto [result, successValue] = action();
    post(stepEvent(name, context, successState(std::move(successValue))));
    return std::move(result);
  } catch (...) {
    post(stepEvent(name, context, failState(support::failureText(std::current_exception()))));
    throw;
  }
}

bool TunnelState::startTimeIsUp() const {
  constexpr std::chrono::milliseconds kLibraryClockSlack{20};
  return std::chrono::steady_clock::now() + kLibraryClockSlack >= startDeadline_;
}

template <class Action>
auto TunnelState::duringStart(const std::stop_token& stop, StartPhase phase, Action&& action,
                              ssh_session s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
  }
  try {
    return action();
  } catch (const SSHException& failure) {
    checkStop(stop);
    if (startTimeIsUp()) {
      throw startTimedOut(options_.spoStartTimeLimit, phase, options_.spoSshServer);
    }
    // A login refused reads as a refusal; one whose connection went under it is no matter of
    // credentials, and says so.
    if (s != nullptr && !sessionConnected(s)) {
      throw SSHException(e::FailedToCreateSSHConnection{},
                         serverConnectionText(options_.spoSshServer) + " was lost " +
                             startPhaseText(phase, options_.spoSshServer) + ": " +
                             failure.message(),
                         failure.code());
    }
    throw;
  }
}

template <class Action>
void TunnelState::sessionStep(const std::stop_token& stop, StartPhase phase, const char* name,
                              ssh_session s, Action&& action) {
  duringStart(
      stop, phase,
      [&] {
        step(name, handleText(s), [&] {
          action();
          return std::pair{0, emptyResult()};
        });
      },
      s);
}

void TunnelState::limitCallsToStartTime(ssh_session s, StartPhase phase) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(startDeadline_ -
                                                                 std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    throw startTimedOut(options_.spoStartTimeLimit, phase, options_.spoSshServer);
  }
  setSessionCallTimeout(s, left);
}

void TunnelState::runProcedure(const std::stop_token& stop) {
  ProxyOutcome outcome = FinishedNormally{};
  try {
    try {
      procedure(stop);
    } catch (const SSHException& e) {
      outcome = CaughtSSHException{e};
    }
  } catch (...) {
    outcome = CaughtUnexpectedException{support::failureText(std::current_exception())};
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = std::move(outcome);
  }
  ready_.notify_all();
}

void TunnelState::procedure(const std::stop_token& stop) {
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
  support::OwnedFd socket = duringStart(stop, StartPhase::Connecting, [&] {
    support::OwnedFd connected = connectToServer(options_.spoSshServer, startDeadline_, stop);
    checkStop(stop);
    if (!connected)
      throw startTimedOut(options_.spoStartTimeLimit, StartPhase::Connecting,
                          options_.spoSshServer);
    return connected;
  });
  if (options_.spoOnConnected) options_.spoOnConnected(stop);
  // Lent to stop() from before the handshake, so that a stop or the start's time limit can cut
  // a server that stalls in it. Destroyed after the connection: the duplicate is closed once
  // the session has disconnected. A stop asked for before the loan found nothing to cut: it is
  // seen here (a stop asks first and then looks for the socket, under the lock the loan takes).
  const SharedSessionSocket shared(*this, socket.get());
  checkStop(stop);
  const std::vector<SSHOption> sessionOptions = {
      sshoption::SSHHost{options_.spoSshServer.host},
      sshoption::SSHPort{options_.spoSshServer.port.unPort},
      sshoption::SSHUser{credentialsUser(options_.spoCredentials).unUsername},
      sshoption::SSHLogVerbosity{LogVerbosity::LogNone}};
  limitCallsToStartTime(s, StartPhase::KeyExchange);
  const SessionConnection connection = duringStart(stop, StartPhase::KeyExchange, [&] {
    preferAeadCiphers(s);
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
    sessionStep(stop, StartPhase::CheckingHostKey, "VALIDATE", s, [&] { validateServerKey(s); });
    checkStop(stop);
    limitCallsToStartTime(s, StartPhase::LoggingIn);
    sessionStep(stop, StartPhase::LoggingIn, "AUTH", s, [&] { authenticateSession(s); });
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

void TunnelState::validateCredentials(ssh_session s) {
  if (const auto* key = std::get_if<CredsPrivateKey>(&options_.spoCredentials)) {
    importPrivateKeyFile(s, key->privateKey, key->passphrase);
  }
}

void TunnelState::validateServerKey(ssh_session s) {
  const HostSignature presented = serverSignature(s);
  const HostPort& server = options_.spoSshServer;
  const std::optional<HostSignature> accepted =
      options_.spoKnownHosts.khdbLookup ? options_.spoKnownHosts.khdbLookup(server) : std::nullopt;
  if (!accepted) {
    throwSshError(s, e::FailedToValidateServerPublicKey{UnknownServerError{server, presented}});
  }
  // The host is its key (the key's type is part of its base64 form). The cipher the two sides
  // agreed on is no part of who the host is: a server's cipher settings or the library's order
  // of preference may change it, and a key that then read as changed would teach users to accept
  // changed keys.
  if (accepted->pubkey != presented.pubkey) {
    throwSshError(s, e::FailedToValidateServerPublicKey{
                         SignatureMismatchError{server, SignatureMismatch{*accepted, presented}}});
  }
}

void TunnelState::authenticateSession(ssh_session s) {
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
              throwSshError(s,
                            e::FailedToAuthenticate{"Expected an empty set of prompts, but got: " +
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
    return CaughtUnexpectedException{support::failureText(std::current_exception())};
  }
}

void joinAbandonedTunnelStarts() { abandonedStarts().stop(); }

}  // namespace lumra::ssh
