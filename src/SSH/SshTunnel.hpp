#pragma once
// The SSH tunnel: carries database connections through an SSH server. A running tunnel (SshProxy,
// started by startSshProxy of SshConnect.hpp) listens on a free port of 127.0.0.1 and forwards
// every connection accepted there over a direct-tcpip channel of its own to the target. A
// connection whose peer socket another local account owns (or whose owner cannot be found) is
// closed at once instead, and reported as an OPEN_FWD_CONN start and fail at a bounded rate (see
// support::PeerGate); the tunnel goes on.
//
// Threads: each tunnel runs two threads of its own, owned by the tunnel and joined by the stop:
// a procedure thread that makes every library call of the tunnel's session, and a logger thread
// that hands the tunnel's events, in posting order, to the sink. Stopping is bounded: every
// blocking library call has a time limit and a stop wakes the forwarding loop's wait at once.
//
// Forwarding: the loop waits in one poll on the stop, the session's socket, the listener and
// every local socket, and moves what is ready at once; it does not wait while the library holds
// data it took in for any channel. A local client that stops reading holds back only its own
// connection: what its channel brings waits with the library and the SSH server (that channel's
// window) until the client reads again. What the connections held goes back to the system soon
// after they end. A server silent for an interval is asked for a reply, and one silent for
// kKeepaliveMisses intervals ends the tunnel (lostReason says so).
//
// The start (SshConnect.hpp) is made in SshConnect.cpp, the running tunnel in SshTunnel.cpp; both
// work on the tunnel's state of TunnelState.hpp.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "SSH/KnownHosts.hpp"
#include "SSH/SshError.hpp"
#include "SSH/SshTypes.hpp"
#include "SSH/TunnelEvents.hpp"

namespace lumra::ssh {

// How long one blocking library call of a tunnel may take.
inline constexpr std::chrono::seconds kSshCallTimeLimit{30};
// How long a tunnel's whole start may take.
inline constexpr std::chrono::milliseconds kSshStartTimeLimit{30'000};
// The most bytes moved in one turn of the forwarding loop from a local socket to its channel or
// from a channel to its socket: a database's reply of a few dozen kilobytes then crosses in one
// turn instead of one per few kilobytes.
inline constexpr std::size_t kTransferUnit = 64 * 1024;
// How far a forwarded connection's channel lets the server send ahead of what the tunnel has
// passed on to the local client, refilled once half of it has been passed on: what the library
// buffered, what the server may still send, and what the client's socket did not take stay within
// about this. Across a path of a 10 ms round trip the library's own window (1,280,000 bytes,
// refilled below half) holds a stream to some 100 MB/s, and across one of 40 ms to a quarter of
// that; this keeps pace with OpenSSH's client there. A channel has it only once its client has
// taken half of it as fast as it came, and while it goes on so (the road then holds the stream
// back); a client slower than the road (one whose socket holds more than 256 KiB it has not taken,
// or that took longer than 50 ms to take the rest of a read) has the library's window, since more
// would only wait in memory, so a slow client holds at most about 2.5 MB in the tunnel (the
// library's window and what its socket did not take of the last read; 1.3 MiB on average for
// fifty slow psql readers, about half of what OpenSSH's client holds for them). A client that
// stops reading still holds back only its own connection: its channel is not read, so nothing more
// is let in.
inline constexpr std::size_t kChannelReadAhead = 8 * 1024 * 1024;
// How long the SSH server may say nothing before the tunnel asks it for a reply, and how many
// such intervals of silence end the tunnel: a server that answers nothing (its session paused,
// the network path cut) is then noticed, and the connections through the tunnel end instead of
// waiting for good.
inline constexpr std::chrono::milliseconds kSshKeepaliveInterval{5'000};
inline constexpr int kKeepaliveMisses = 3;

struct SshProxyOptions {
  Credentials spoCredentials;
  HostPort spoSshServer;
  HostPort spoTarget;                                                // as the SSH server sees it
  KnownHostsDB spoKnownHosts;                                        // only its lookup is used
  TunnelEventSink spoEventSink;                                      // called on the logger thread
  std::chrono::milliseconds spoStartTimeLimit = kSshStartTimeLimit;  // at least 1 ms
  std::chrono::milliseconds spoKeepaliveInterval = kSshKeepaliveInterval;  // at least 1 ms
  // For tests of what comes between the steps of a start: called on the procedure thread with its
  // stop token once the TCP connection to the server is made, before anything else uses it.
  std::function<void(const std::stop_token&)> spoOnConnected = nullptr;
};

struct CaughtSSHException {
  SSHException exception;
};
// Any other failure, held as its display text ("thread killed" for a stop).
struct CaughtUnexpectedException {
  std::string display;
};
struct FinishedNormally {};
using ProxyOutcome = std::variant<CaughtSSHException, CaughtUnexpectedException, FinishedNormally>;

// "FinishedNormally", "CaughtSSHException (SSHException ...)", "CaughtUnexpectedException ..."
// (the text in parentheses when it reads as a constructor with fields); the whole in parentheses
// at precedence 11.
std::string showsPrecProxyOutcome(int precedence, const ProxyOutcome& outcome);

class TunnelState;

// A running tunnel. Copies share it; stop() (or the destruction of the last copy) ends it.
class SshProxy {
 public:
  explicit SshProxy(std::shared_ptr<TunnelState> state);
  // The port on 127.0.0.1 where the tunnel accepts connections.
  int localPort() const noexcept;
  // Ends the tunnel: closes its listener and every forwarded connection, waits for its threads.
  // Returns FinishedNormally; a further call returns at once with the first call's outcome.
  ProxyOutcome stop();
  // Why the tunnel could not open a channel to its target for a connection it accepted (the
  // library's reason, such as "Connection refused"), once that has happened; such a failure ends
  // the tunnel. It is recorded before the accepted connection is closed, so a client that saw its
  // connection end finds it here.
  std::optional<SSHException> forwardingFailure() const;
  // Why the tunnel stopped forwarding by itself, once it has: a phrase to follow "the SSH tunnel
  // ended: " ("the SSH server did not answer for 15s", "the connection to the SSH server
  // example:22 was lost: ..." when that connection failed or was cut, "the session with the SSH
  // server failed: ..." when the server ended it otherwise). Recorded before the forwarded
  // connections are closed, so a client that saw its connection end finds it here; kept after a
  // stop, and never set by the stop itself.
  std::optional<std::string> lostReason() const;

 private:
  std::shared_ptr<TunnelState> state_;
};

}  // namespace lumra::ssh
