#pragma once
// The tunnel's start (startSshProxy of SshTunnel.hpp is made in SshConnect.cpp, beside these):
// the TCP connection to the SSH server, made so that a stop or the start's time limit ends it at
// once (the library's own connect can be ended by neither), and the text that says what a start
// that ran out of time was doing.
// Threads: plain functions; each call uses only what it is given.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "SSH/SshTypes.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::ssh {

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
