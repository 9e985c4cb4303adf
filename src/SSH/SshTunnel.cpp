// The running tunnel: the forwarding loop between the local port and the session's channels, and
// the stop. The start that leads up to it is in SshConnect.cpp.
// Threads: forward() runs on the tunnel's procedure thread; stop(), localPort() and
// forwardingFailure() may be called from any thread (see TunnelState.hpp).
#include "SSH/SshTunnel.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "SSH/SshBinding.hpp"
#include "SSH/TunnelState.hpp"
#include "Support/Display/Display.hpp"
#include "Support/PeerOwner.hpp"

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

// A socket error that ends one local client's connection only: it went away or reset.
bool isPeerGone(int error) noexcept {
  return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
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

}  // namespace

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

TunnelState::TunnelState(SshProxyOptions options) : options_(std::move(options)) {}

TunnelState::~TunnelState() { stop(false); }

int TunnelState::localPort() const noexcept { return port_.value_or(0); }

std::optional<SSHException> TunnelState::forwardingFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return forwardingFailure_;
}

ProxyOutcome TunnelState::stop(bool withEvents) {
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
    if ((starting || !ready_.wait_for(lock, kStopGrace, [this] { return outcome_.has_value(); })) &&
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

void TunnelState::noteForwardingFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SSHException& e) {
    if (!std::holds_alternative<e::FailedToOpenForwardingChannel>(e.kind())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!forwardingFailure_) forwardingFailure_ = e;
  } catch (...) {
  }
}

void TunnelState::forward(const std::stop_token& stop, ssh_session s, int listener, int port) {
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
          Channel channel = openForwardingChannel(s, remoteHost, remotePort, kOriginatorHost, port);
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

}  // namespace lumra::ssh
