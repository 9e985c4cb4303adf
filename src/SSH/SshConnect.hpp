#pragma once
// The SSH tunnel's start (the running tunnel is SshTunnel.hpp's SshProxy): startSshProxy connects
// to the server, checks its host key against the accepted keys (before any credential is sent; an
// unknown or changed key ends the start with FailedToValidateServerPublicKey carrying what the
// server presented), logs in and opens the local port; and the pieces of that start: the TCP
// connection to the SSH server, made so that a stop or the start's time limit ends it at once (the
// library's own connect can be ended by neither), and the text that says what a start that ran
// out of time was doing.
//
// Starting is bounded as a whole: loading the key, connecting, key exchange, the host-key check
// and the login share one time limit (spoStartTimeLimit), and a start that runs out of it, or is
// cancelled, has its connection to the server cut at once and ends.
//
// Threads: startSshProxy blocks its caller until the start has ended; the tunnel's own threads are
// SshTunnel.hpp's. A start given up (time limit, cancel) does not wait for those threads: they are
// stopped and joined by the tunnel module (joinAbandonedTunnelStarts). The other functions use
// only what they are given.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "SSH/SshTunnel.hpp"
#include "SSH/SshTypes.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::ssh {

// The display of the outcome of a start that was cancelled.
inline constexpr std::string_view kStartCancelledText = "the tunnel's start was cancelled";

// Blocks until the tunnel is ready (the SshProxy) or has failed (its ProxyOutcome), for
// options.spoStartTimeLimit at most: a start still running then ends as CaughtSSHException with
// FailedToCreateSSHConnection whose message is startTimedOutText of what it was doing (or
// FailedToLoadPrivateKey with that text while the key was being read). A stop requested on cancel
// ends the start at once as CaughtUnexpectedException kStartCancelledText. Failures of the
// connection to the server carry the cause in the exception's message ("could not connect to
// ...", "key exchange failed: ..."). Never throws.
std::variant<ProxyOutcome, SshProxy> startSshProxy(SshProxyOptions options,
                                                   std::stop_token cancel = {});

// Waits until every start given up at its time limit or cancel has released what it made. Call
// before the event sinks those starts use go away.
void joinAbandonedTunnelStarts();

// A blocking, close-on-exec TCP socket connected to server (each address its name resolves to, in
// order). Waits until deadline at most and looks at stop at least every 50 ms; gives an empty
// descriptor when either ended the wait first (the caller knows which). Throws SSHException
// FailedToCreateSSHConnection whose message says why: "could not connect to 127.0.0.1:22:
// Connection refused", "could not resolve the SSH server's name example: ...".
// The name lookup itself is the system's and cannot be cut short.
support::OwnedFd connectToServer(const HostPort& server,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::stop_token& stop);

// "timed out after 30s during key exchange": limit as every message writes a duration
// (support::displaySeconds: "1.5s"), then what the start was doing.
std::string startTimedOutText(std::chrono::milliseconds limit, std::string_view phase);

}  // namespace lumra::ssh
