// The running tunnel: the forwarding loop between the local port and the session's channels, and
// the stop. The start that leads up to it is in SshConnect.cpp.
// Threads: forward() runs on the tunnel's procedure thread; stop(), localPort() and
// forwardingFailure() may be called from any thread (see TunnelState.hpp).
#include "SSH/SshTunnel.hpp"

#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "SSH/SshBinding.hpp"
#include "SSH/TunnelState.hpp"
#include "Support/Display/Display.hpp"
#include "Support/FailureText.hpp"
#include "Support/NoDelay.hpp"
#include "Support/OwnedFd.hpp"
#include "Support/PeerOwner.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonArray;
namespace e = ssherror;

// The longest the loop sleeps with nothing to do; a stop or any socket of the tunnel wakes it at
// once, so this only bounds how long a lost wake-up could go unnoticed.
constexpr int kIdleWaitMs = 1000;
// How long a stop waits for the procedure to notice it before shutting the session's socket down:
// the forwarding loop notices it at once, but a library call waiting on a server that has stopped
// answering (a channel being opened) would otherwise hold the stop for its whole time limit.
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr const char* kOriginatorHost = "localhost";
// The most one turn of the loop takes in from the session's socket before it passes what came on:
// bounded, so that the clients of other channels wait for no more than this.
constexpr std::uint64_t kTakeInPerTurn = 4 * kTransferUnit;

// A socket error that ends one local client's connection only: it went away or reset.
bool isPeerGone(int error) noexcept {
  return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
}

// Sends what the socket takes now; the count sent (0 when it is full), or nullopt when the local
// client has gone (its connection is then over).
std::optional<std::size_t> sendWhatFits(int fd, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (isPeerGone(errno)) return std::nullopt;
    throwSocketError("send");
  }
}

// The bytes the socket holds that its peer has not taken yet (0 when that cannot be told).
std::size_t unsentBytes(int fd) noexcept {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// An event descriptor that a stop makes readable, so that the loop's wait ends at once.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& stop)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onStop_(stop, [this] { signal(); }) {
    if (!fd_) throwSocketError("eventfd");
  }
  int fd() const noexcept { return fd_.get(); }

 private:
  void signal() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
  }

  support::OwnedFd fd_;
  std::stop_callback<std::function<void()>> onStop_;  // after fd_: it may write at once
};

// A local client whose socket holds more than this of what it was sent has not kept up with it:
// one that reads as fast as it is sent leaves next to nothing there, while one slower than the
// road leaves its socket full (some megabytes on loopback) before a send finds it so.
constexpr std::size_t kClientBehind = 4 * kTransferUnit;

// How far the server may send one channel ahead of what its client has taken: the library's own
// window, or kChannelReadAhead once the client has taken half of that as fast as it came, asked
// for again each time it has taken half of it; the library's again once the client is found
// behind (more would only wait in memory).
class ReadAhead {
 public:
  // Whether the next read widens the window. Only while the server may still send on the channel,
  // and only for a client that has taken what it was sent: the road, not the client, then holds
  // the stream back. Half the wide window is the proof, as the buffers of a client's socket, its
  // pipe and its program take the first one or two megabytes of even a slow one at once. A client
  // slower than the road (unsent: what its socket holds that it has not taken) is left the
  // library's window, whatever it had before. unsent is asked only then (a call into the kernel).
  template <class Unsent>
  bool widensNext(bool serverMaySend, const Unsent& unsent) {
    if (readSinceWindow_ < kChannelReadAhead / 2 || !serverMaySend) return false;
    if (unsent() <= kClientBehind) return true;
    readSinceWindow_ = 0;
    return false;
  }
  // What the client's socket could not take of a read waited from heldSince until now for it to
  // take. A client that took longer than kSlowTake to take it has not kept up, however little its
  // socket holds by the next read (what it takes once pending is sent leaves it little).
  void noteTaken(std::chrono::steady_clock::time_point heldSince,
                 std::chrono::steady_clock::time_point now) noexcept {
    if (now - heldSince > kSlowTake) readSinceWindow_ = 0;
  }
  // A read of n bytes, which widened the window as widensNext said.
  void noteRead(std::size_t n, bool widened) noexcept {
    readSinceWindow_ = widened ? n : readSinceWindow_ + n;
  }

 private:
  // A client that keeps up takes the rest of a read within a few turns of the loop, some
  // milliseconds even on a busy machine; a slow one takes seconds.
  static constexpr std::chrono::milliseconds kSlowTake{50};

  // What was read since the window was last widened or the client was last found behind.
  std::size_t readSinceWindow_ = 0;
};

// What a channel gave that its client's socket could not take yet, sized to what waits and freed
// once it is sent.
class PendingBytes {
 public:
  bool empty() const noexcept { return sent_ == bytes_.size(); }
  std::string_view rest() const noexcept { return std::string_view(bytes_).substr(sent_); }
  // When the bytes began to wait.
  std::chrono::steady_clock::time_point heldSince() const noexcept { return heldSince_; }
  // Requires: empty().
  void hold(std::string_view bytes, std::chrono::steady_clock::time_point now) {
    bytes_.assign(bytes);
    sent_ = 0;
    heldSince_ = now;
  }
  void noteSent(std::size_t n) {
    sent_ += n;
    if (!empty()) return;
    std::string().swap(bytes_);
    sent_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
  std::chrono::steady_clock::time_point heldSince_{};
};

// One forwarded connection: the local client's socket and its channel. While pending holds
// anything, the channel is not read, so its data stays with the library and the server, whose
// window for this channel alone then fills and holds that connection's sender back, while every
// other connection goes on.
struct Forwarded {
  support::OwnedFd socket;
  Channel channel;
  PendingBytes pending = {};
  // Whether the channel may hold data not read yet: false once a read found it empty, true again
  // once the session takes anything in (only that fills a channel) or pending is all sent.
  bool mayHoldData = true;
  ReadAhead readAhead = {};
};

// When the memory that ended connections held goes back to the system, which the allocator would
// otherwise keep for itself (a tunnel that carried many clients at once would hold their peak for
// good): a while after a connection ended, since the library frees a channel only once the server
// has closed it too, and again a while after the last one that ended since.
class ReleasedMemory {
 public:
  using Clock = std::chrono::steady_clock;

  void noteEnded(Clock::time_point now) {
    lastEnded_ = now;
    if (!dueAt_) dueAt_ = now + kDelay;
  }
  bool due(Clock::time_point now) const { return dueAt_ && now >= *dueAt_; }
  // Requires: due(now).
  void giveBack(Clock::time_point now) {
    ::malloc_trim(0);
    // A connection that ended after this was set may not have been freed yet.
    dueAt_.reset();
    if (lastEnded_ + kDelay > now) dueAt_ = lastEnded_ + kDelay;
  }
  // How long a wait may last, at most cap (whole milliseconds, rounded up).
  int waitMs(Clock::time_point now, int cap) const {
    if (!dueAt_) return cap;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*dueAt_ - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, cap));
  }

 private:
  static constexpr std::chrono::milliseconds kDelay{500};

  std::optional<Clock::time_point> dueAt_;
  Clock::time_point lastEnded_{};
};

// How long the SSH server has said nothing. Once it has been silent for an interval a keepalive
// request goes out (again each interval), and a server silent for kKeepaliveMisses intervals,
// requests and all, is taken for gone: a session paused or a path cut off otherwise leaves every
// forwarded connection waiting for good.
class ServerSilence {
 public:
  enum class Verdict { Heard, AskNow, Gone };
  using Clock = std::chrono::steady_clock;

  ServerSilence(std::chrono::milliseconds interval, std::uint64_t takenIn)
      : interval_(interval), takenIn_(takenIn), heardAt_(Clock::now()), askedAt_(heardAt_) {}

  // What is due now that the session has taken in takenIn bytes in all.
  Verdict after(std::uint64_t takenIn, Clock::time_point now) {
    if (takenIn != takenIn_) {
      takenIn_ = takenIn;
      heardAt_ = now;
      return Verdict::Heard;
    }
    if (now - heardAt_ >= limit()) return Verdict::Gone;
    if (now - heardAt_ < interval_ || now - askedAt_ < interval_) return Verdict::Heard;
    askedAt_ = now;
    return Verdict::AskNow;
  }
  std::string goneText() const {
    return "the SSH server did not answer for " + support::displaySeconds(limit());
  }
  // How long a wait may last before after() has something new to say, at most cap (in whole
  // milliseconds, rounded up).
  int waitMs(Clock::time_point now, int cap) const {
    const Clock::time_point ask = std::max(heardAt_, askedAt_) + interval_;
    const Clock::time_point due = std::min(ask, heardAt_ + limit());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, cap));
  }

 private:
  std::chrono::milliseconds limit() const { return interval_ * kKeepaliveMisses; }

  const std::chrono::milliseconds interval_;
  std::uint64_t takenIn_;
  Clock::time_point heardAt_;
  Clock::time_point askedAt_;
};

}  // namespace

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

std::optional<std::string> TunnelState::lostReason() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lostReason_;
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

void TunnelState::noteLoopFailure(const std::exception_ptr& failure, bool connected) {
  std::string reason;
  try {
    std::rethrow_exception(failure);
  } catch (const ThreadKilled&) {
    return;
  } catch (const SSHException& e) {
    // A request that failed because the connection under it went (a channel being opened when
    // the connection was cut) says that the connection went.
    if (!connected) {
      reason = serverConnectionText(options_.spoSshServer) + " was lost";
    } else if (std::holds_alternative<e::FailedToOpenForwardingChannel>(e.kind())) {
      reason = "the SSH server could not open a channel to the database";
    } else {
      reason = "the session with the SSH server failed";
    }
    if (!e.message().empty()) reason += ": " + e.message();
  } catch (...) {
    reason = "the tunnel failed: " + support::failureText(std::current_exception());
  }
  noteLost(std::move(reason));
}

void TunnelState::noteLost(std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!lostReason_) lostReason_ = std::move(reason);
}

// The forwarding loop's state between its turns, and its steps, each with its rule: what the
// library holds goes first (passHeld), the server is watched for silence (watchServer), the memory
// of ended connections goes back (giveBackMemory), the loop waits on every socket
// (waitForSockets), then serves what is ready: the session's socket, the listener (accept) and
// each client (flushPending, fromSocket).
class TunnelState::Forwarding {
 public:
  Forwarding(TunnelState& tunnel, const std::stop_token& stop, ssh_session s, int listener,
             int port)
      : tunnel_(tunnel),
        s_(s),
        listener_(listener),
        port_(port),
        remoteHost_(tunnel.options_.spoTarget.host.unHostname),
        remotePort_(static_cast<int>(tunnel.options_.spoTarget.port.unPort)),
        sessionText_(handleText(s)),
        wake_(stop),
        pump_(s),
        intake_(s),
        replyFrom_(intake_.bytes()),
        silence_(tunnel.options_.spoKeepaliveInterval, intake_.bytes()),
        seen_(intake_.bytes()) {}

  // What the library holds already (taken in by the last wait, or while writing) goes first: the
  // session's socket does not show it. Only channels that may hold data are read: a read of an
  // empty one waits on the socket, no time but a call each. What came is acknowledged once it has
  // been passed on (see acknowledgeReplies). True when the loop is to go round again without
  // waiting.
  bool passHeld() {
    if (intake_.bytes() != seen_) {
      for (auto& [fd, forwarded] : connections_) forwarded.mayHoldData = true;
    }
    seen_ = intake_.bytes();
    bool more = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
      const auto next = std::next(it);
      if (it->second.pending.empty() && it->second.mayHoldData) more = fromChannel(it) || more;
      it = next;
    }
    // A read that found its channel's buffer empty read the socket, and filed what came for
    // channels this pass had already passed: the socket no longer shows it, so the pass goes
    // again instead of the wait sleeping on it.
    const bool tookInMore = intake_.bytes() != seen_;
    acknowledgeReplies();
    return more || tookInMore;
  }

  // Asks a silent server for a reply, and ends the loop once it has been silent too long.
  void watchServer() {
    switch (silence_.after(intake_.bytes(), Clock::now())) {
      case ServerSilence::Verdict::Heard:
        return;
      case ServerSilence::Verdict::AskNow:
        requestKeepalive(s_);
        return;
      case ServerSilence::Verdict::Gone:
        tunnel_.noteLost(silence_.goneText());
        throw SSHException(e::FailedDuringSelect{}, silence_.goneText(), 0);
    }
  }

  void giveBackMemory() {
    if (!released_.due(Clock::now())) return;
    if (connections_.empty()) fromServer_.reset();
    released_.giveBack(Clock::now());
  }

  // Waits on the stop, the session's socket (for room too while the library holds bytes for the
  // server), the listener and each local socket: for room while it has something pending, for
  // data while its channel's window is open. Without waiting when more is set. False when a
  // signal cut the wait short.
  bool waitForSockets(bool more) {
    const short sessionEvents = sessionWritePending(s_) ? POLLIN | POLLOUT : POLLIN;
    polled_.assign({pollfd{wake_.fd(), POLLIN, 0}, pollfd{ssh_get_fd(s_), sessionEvents, 0},
                    pollfd{listener_, POLLIN, 0}});
    polledSockets_.clear();
    for (const auto& [fd, forwarded] : connections_) {
      short events = forwarded.pending.empty() ? 0 : POLLOUT;
      if (channelWindowSize(forwarded.channel.get()) > 0) events |= POLLIN;
      polled_.push_back(pollfd{fd, events, 0});
      polledSockets_.push_back(fd);
    }
    if (polled_[kSessionSlot].fd < 0) throwSshError(s_, e::FailedDuringSelect{});
    const auto now = Clock::now();
    const int wait = more ? 0 : released_.waitMs(now, silence_.waitMs(now, kIdleWaitMs));
    if (::poll(polled_.data(), polled_.size(), wait) >= 0) return true;
    if (errno == EINTR) return false;
    throwSocketError("poll");
  }

  // Serves what the wait found ready.
  void serveReady() {
    if ((polled_[kSessionSlot].revents & (kReadable | POLLOUT)) != 0) takeInWaiting();
    if ((polled_[kListenerSlot].revents & kReadable) != 0) accept();
    for (std::size_t i = 0; i < polledSockets_.size(); ++i) {
      const short revents = polled_[kFirstClientSlot + i].revents;
      if (revents == 0) continue;
      auto connection = connections_.find(polledSockets_[i]);
      if (connection == connections_.end()) continue;  // closed earlier in this turn
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !connection->second.pending.empty()) {
        flushPending(connection);
        connection = connections_.find(polledSockets_[i]);
        if (connection == connections_.end()) continue;
      }
      if ((revents & kReadable) != 0) fromSocket(connection, revents);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Connection = std::map<int, Forwarded>::iterator;
  static constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  // The wait's first three descriptors: the stop's, the session's socket, the listener.
  static constexpr std::size_t kSessionSlot = 1;
  static constexpr std::size_t kListenerSlot = 2;
  static constexpr std::size_t kFirstClientSlot = 3;

  void post(TunnelEvent event) { tunnel_.post(std::move(event)); }

  // Takes in what the session's socket holds, up to kTakeInPerTurn. The library reads at most
  // kSessionReadSize a call: a stream's packets would otherwise cost a wait, a read and a send to
  // their client every few kilobytes, where this way they reach it in one send a turn.
  void takeInWaiting() {
    const std::uint64_t from = intake_.bytes();
    for (;;) {
      const std::uint64_t before = intake_.bytes();
      pump_.takeIn();
      if (intake_.bytes() - before < kSessionReadSize) return;
      if (intake_.bytes() - from >= kTakeInPerTurn) return;
    }
  }

  // Whatever the server sent gets its acknowledgement at once, so that it holds no later part of
  // the reply back: a long reply's last segment, and the second of two short writes (a MySQL
  // prepared statement's answer comes as the prepare's and then the execute's). It is asked for
  // once the reply has gone on to its client: the acknowledgement's packet (a few microseconds of
  // the kernel's on loopback) then holds no reply back, and the client that was woken does not
  // wait for it.
  void acknowledgeReplies() {
    if (intake_.bytes() == replyFrom_) return;
    acknowledgePromptly(s_);
    replyFrom_ = intake_.bytes();
  }

  // Accepts one connection: a refused one is closed at once and the tunnel goes on; an admitted
  // one gets its channel.
  void accept() {
    support::OwnedFd socket(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    const int acceptError = socket ? 0 : errno;
    if (acceptError == EAGAIN || acceptError == EWOULDBLOCK || acceptError == EINTR ||
        acceptError == ECONNABORTED) {
      return;
    }
    if (socket && !admits(socket.get())) return;
    open(std::move(socket), acceptError);
  }

  // Another local account must not reach the target through this user's session (many database
  // hosts trust connections from their own localhost): its connection is closed before a channel
  // is opened for it, and the refusal logged at a bounded rate.
  bool admits(int fd) {
    const support::PeerGate::Verdict verdict = gate_.check(fd);
    if (verdict.admitted) return true;
    if (verdict.report) {
      post(stepEvent("OPEN_FWD_CONN", sessionText_, startState()));
      post(stepEvent("OPEN_FWD_CONN", sessionText_, failState(*verdict.report)));
    }
    return false;
  }

  // Opens the channel of an accepted socket; none, when the accept failed with acceptError, ends
  // the loop. A client whose channel the server refused is closed only once the refusal is noted:
  // the driver reads the close as its failure and asks for the reason then.
  void open(support::OwnedFd socket, int acceptError) {
    post(stepEvent("OPEN_FWD_CONN", sessionText_, startState()));
    try {
      if (!socket) {
        errno = acceptError;
        throwSocketError("accept");
      }
      const int fd = socket.get();
      // Replies go out as they come, not held back for a full segment.
      support::sendWithoutDelay(fd);
      Channel channel = openForwardingChannel(s_, remoteHost_, remotePort_, kOriginatorHost, port_);
      ssh_channel c = channel.get();
      connections_.emplace(fd, Forwarded{std::move(socket), std::move(channel)});
      post(stepEvent("OPEN_FWD_CONN", sessionText_,
                     successState(JsonArray{Json(descriptorText(fd)), handleText(c)})));
    } catch (...) {
      // Noted before the client's socket closes. A channel refused by the server is the
      // forwarding's failure; one whose connection to the server went is the tunnel's end.
      if (sessionConnected(s_)) {
        tunnel_.noteForwardingFailure(std::current_exception());
      } else {
        tunnel_.noteLoopFailure(std::current_exception(), false);
      }
      post(stepEvent("OPEN_FWD_CONN", sessionText_,
                     failState(support::failureText(std::current_exception()))));
      throw;
    }
  }

  // Moves what the channel holds (in one send: a send per part of a packet woke the client and
  // cost a turn each) to the socket, and widens the channel's window as its ReadAhead says; what
  // the socket does not take waits in pending. A read that does not widen takes all the channel
  // holds too: the library lets the server send its own window more after any read, so what a
  // read left behind would grow without a bound. True when the channel may hold more at once.
  bool fromChannel(Connection connection) {
    Forwarded& forwarded = connection->second;
    ssh_channel channel = forwarded.channel.get();
    if (!fromServer_) fromServer_ = std::make_unique_for_overwrite<char[]>(kChannelReadAhead);
    const bool widen =
        forwarded.readAhead.widensNext(channelIsOpen(channel) && !channelIsEof(channel),
                                       [fd = connection->first] { return unsentBytes(fd); });
    const std::size_t n = readChannelHeld(s_, channel, fromServer_.get(), kChannelReadAhead, widen);
    if (n == 0) {
      forwarded.mayHoldData = false;
      if (channelIsEof(channel) || !channelIsOpen(channel)) {
        post(markEvent("CHANNEL_DONE", JsonArray{sessionText_, handleText(channel)}));
        close(connection);
      }
      return false;
    }
    forwarded.readAhead.noteRead(n, widen);
    // A read that took less than the buffer took all there was.
    forwarded.mayHoldData = n == kChannelReadAhead;
    const std::optional<std::size_t> sent = sendWhatFits(connection->first, fromServer_.get(), n);
    if (!sent) {
      socketDone(connection);
      return false;
    }
    if (*sent == n) return forwarded.mayHoldData;
    forwarded.pending.hold(std::string_view(fromServer_.get() + *sent, n - *sent), Clock::now());
    return false;
  }

  // The rest of pending, as far as the socket takes it.
  void flushPending(Connection connection) {
    Forwarded& forwarded = connection->second;
    const std::string_view rest = forwarded.pending.rest();
    const std::optional<std::size_t> sent =
        sendWhatFits(connection->first, rest.data(), rest.size());
    if (!sent) return socketDone(connection);
    const Clock::time_point heldSince = forwarded.pending.heldSince();
    forwarded.pending.noteSent(*sent);
    if (!forwarded.pending.empty()) return;
    forwarded.mayHoldData = true;  // not read while pending waited
    forwarded.readAhead.noteTaken(heldSince, Clock::now());
  }

  // What the client sent, as much as the channel's window takes without waiting. A socket that
  // failed or hung up is done even while the window is shut: the wait would report it at once
  // for ever.
  void fromSocket(Connection connection, short revents) {
    ssh_channel channel = connection->second.channel.get();
    const std::size_t room = std::min<std::size_t>(buffer_.size(), channelWindowSize(channel));
    if (room == 0) {
      if ((revents & (POLLERR | POLLHUP)) != 0) socketDone(connection);
      return;
    }
    const ssize_t n = ::recv(connection->first, buffer_.data(), room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0 && !isPeerGone(errno)) throwSocketError("recv");
    if (n <= 0) return socketDone(connection);
    writeChannel(s_, channel, std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
    replyFrom_ = intake_.bytes();
  }

  void socketDone(Connection connection) {
    post(
        markEvent("SOCKET_DONE", JsonArray{sessionText_, Json(descriptorText(connection->first))}));
    close(connection);
  }

  // Ends a connection: its channel gets its end-of-file, and both are freed now rather than at the
  // tunnel's end, so a long-lived tunnel does not collect one dead channel per connection it ever
  // carried.
  void close(Connection connection) {
    const int fd = connection->first;
    ssh_channel channel = connection->second.channel.get();
    const Json context = JsonArray{sessionText_, Json(descriptorText(fd)), handleText(channel)};
    post(stepEvent("CLOSE_FWD_CONN", context, startState()));
    try {
      if (channelIsOpen(channel)) sendChannelEof(s_, channel);
      connections_.erase(connection);
      released_.noteEnded(Clock::now());
    } catch (...) {
      post(stepEvent("CLOSE_FWD_CONN", context,
                     failState(support::failureText(std::current_exception()))));
      throw;
    }
    post(stepEvent("CLOSE_FWD_CONN", context, successState(emptyResult())));
  }

  TunnelState& tunnel_;
  ssh_session s_;
  const int listener_;
  const int port_;
  const std::string remoteHost_;
  const int remotePort_;
  const Json sessionText_;
  const StopWake wake_;
  SessionPump pump_;
  const SessionIntake intake_;
  // What the session had taken in when the reply now coming began: the tunnel's last write to the
  // server, or its last quick acknowledgement.
  std::uint64_t replyFrom_;
  ServerSilence silence_;
  // What the session had taken in when the loop last looked.
  std::uint64_t seen_;
  support::PeerGate gate_;
  std::map<int, Forwarded> connections_;                         // by the local socket
  std::vector<char> buffer_ = std::vector<char>(kTransferUnit);  // from the local clients
  // From the channels, made for the first read and freed once no connection is left; its pages
  // stay the system's until reads of that size fill them.
  std::unique_ptr<char[]> fromServer_;
  ReleasedMemory released_;
  std::vector<pollfd> polled_;
  std::vector<int> polledSockets_;  // the local sockets of polled_, from kFirstClientSlot on
};

void TunnelState::forward(const std::stop_token& stop, ssh_session s, int listener, int port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
    phase_ = StartPhase::Forwarding;
  }
  ready_.notify_all();
  Forwarding forwarding(*this, stop, s, listener, port);
  try {
    for (;;) {
      checkStop(stop);
      const bool more = forwarding.passHeld();
      forwarding.watchServer();
      forwarding.giveBackMemory();
      if (!forwarding.waitForSockets(more)) continue;
      checkStop(stop);
      forwarding.serveReady();
    }
  } catch (...) {
    // Before the local connections close: a client that sees its connection end finds why.
    noteLoopFailure(std::current_exception(), sessionConnected(s));
    throw;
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

std::optional<std::string> SshProxy::lostReason() const { return state_->lostReason(); }

}  // namespace lumra::ssh
