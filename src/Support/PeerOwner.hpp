#pragma once
// Which local user a loopback TCP connection comes from. Every account of the machine can reach a
// port on 127.0.0.1, so a listener there that serves one user (the API, the SSH tunnel's local
// end) admits only connections whose peer socket that user owns.
//
// The owner is what the kernel's (Linux's) socket diagnostics report for the peer's socket: one
// netlink (NETLINK_SOCK_DIAG) inet_diag request for the connection's exact addresses and ports,
// answered from the kernel's socket hash without a walk over other sockets. The user is the one
// that made the socket (the file-system user id of its maker), which another account cannot choose.
// The netlink socket is kept open between lookups: opening and closing one costs more than a
// lookup.
// Threads: one PeerOwnerLookup (and so one PeerGate) from one thread at a time.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/Expected.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::support {

// Why the owner of a peer's socket is not known.
struct NoPeerOwner {
  // The peer has closed its socket (a socket no process holds has no owner) or reset the
  // connection: a connection event, as when a peer goes away.
  bool peerGone = false;
  std::string reason;
  friend bool operator==(const NoPeerOwner&, const NoPeerOwner&) = default;
};

// Looks owners up over a netlink socket of its own, opened at the first lookup (and again after
// one that failed on it).
class PeerOwnerLookup {
 public:
  // The user that owns the socket at the other end of fd, a connected TCP socket (IPv4 or IPv6)
  // whose peer is on this machine; NoPeerOwner when the peer is gone, fd is no connected IP socket
  // or the kernel offers no socket diagnostics. Never throws.
  Expected<uid_t, NoPeerOwner> ownerOf(int fd);

 private:
  OwnedFd diag_;
  std::uint32_t sequence_ = 0;  // of the last request sent on diag_
};

// Admits the connections of one listener whose peer belongs to one user, and words the refusals
// for the log at a bounded rate: the first at once, then at most one per reportInterval, which
// counts the refusals left unreported since the one before. A peer that is gone is refused without
// a report, like any connection event.
class PeerGate {
 public:
  static constexpr std::chrono::seconds kReportInterval{60};

  struct Verdict {
    bool admitted = false;
    std::optional<std::string> report;  // a refusal to log now; none when admitted or held back
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // user: the one user whose connections are admitted (by default the process's own).
  explicit PeerGate(uid_t user = ::geteuid(),
                    std::chrono::steady_clock::duration reportInterval = kReportInterval);

  // Whether fd, a freshly accepted connection, may be served. Never throws.
  Verdict check(int fd);

 private:
  const uid_t user_;
  const std::chrono::steady_clock::duration reportInterval_;
  PeerOwnerLookup lookup_;
  std::optional<std::chrono::steady_clock::time_point> lastReport_;
  std::size_t unreported_ = 0;
};

}  // namespace lumra::support
