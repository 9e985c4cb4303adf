#pragma once
// The SSH tunnel: carries database connections through an SSH server. startSshProxy connects to
// the server, checks its host key against the accepted keys (before any credential is sent;
// an unknown or changed key ends the start with FailedToValidateServerPublicKey carrying what
// the server presented), logs in, listens on a free port of 127.0.0.1 and forwards every
// connection accepted there over a direct-tcpip channel of its own to the target. A connection
// whose peer socket another local account owns (or whose owner cannot be found) is closed at once
// instead, and reported as an OPEN_FWD_CONN start and fail at a bounded rate (see
// support::PeerGate); the tunnel goes on.
//
// Threads: each tunnel runs two threads of its own, owned by the tunnel and joined by the stop:
// a procedure thread that makes every library call of the tunnel's session, and a logger thread
// that hands the tunnel's events, in posting order, to the sink. Stopping is bounded: every
// blocking library call has a time limit and the forwarding loop looks at the stop request at
// every wait (about every 2 ms).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "SSH/KnownHosts.hpp"
#include "SSH/SshError.hpp"
#include "SSH/SshTypes.hpp"
#include "SSH/TunnelEvents.hpp"

namespace lumra::ssh {

// How long one blocking library call of a tunnel may take.
inline constexpr std::chrono::seconds kSshCallTimeLimit{30};
// The most bytes moved in one turn of the forwarding loop from a local socket to its channel or
// from a channel to its socket: a database's reply of a few dozen kilobytes then crosses in one
// turn instead of one per few kilobytes.
inline constexpr std::size_t kTransferUnit = 64 * 1024;

struct SshProxyOptions {
  Credentials spoCredentials;
  HostPort spoSshServer;
  HostPort spoTarget;            // as the SSH server sees it
  KnownHostsDB spoKnownHosts;    // only its lookup is used
  TunnelEventSink spoEventSink;  // called on the logger thread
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

 private:
  std::shared_ptr<TunnelState> state_;
};

// Blocks until the tunnel is ready (the SshProxy) or has failed (its ProxyOutcome). Never throws.
std::variant<ProxyOutcome, SshProxy> startSshProxy(SshProxyOptions options);

}  // namespace lumra::ssh
