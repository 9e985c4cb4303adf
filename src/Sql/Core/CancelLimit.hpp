#pragma once
// How long a cancelled statement may keep its connection waiting on the server.
//
// A server that has stopped answering (a frozen machine, a process stuck on I/O, a balancer that
// accepts and forwards nothing) still has its kernel accept connections and acknowledge data, so
// neither a cancel request nor the statement's own read ever fails by itself. Every wait a cancel
// involves is bounded by this limit instead: a cancelled statement ends within it in total (see
// cancelShares), and the status probe of an open connection, a single wait, gets it whole.
// Threads: may be called from any thread.
#include <chrono>
#include <string_view>

namespace lumra::sql {

inline constexpr std::chrono::milliseconds kCancelTimeLimit{5000};
// The environment variable that replaces the limit, in milliseconds (tests).
inline constexpr std::string_view kCancelTimeLimitVariable = "LUMRA_CANCEL_TIME_LIMIT_MS";

// kCancelTimeLimit, or the positive whole number of milliseconds kCancelTimeLimitVariable names.
// Read anew on each call.
std::chrono::milliseconds cancelTimeLimit();

// The cancel limit split between the two waits that follow one another when a cancelled
// statement's server does not answer: first the server gets giveUp to give the statement up, and
// then its connection is cut off; then the reconnect after the cut gets reconnect. Together they
// are the limit, so the statement ends within it. The driver's cancel request runs beside the
// first wait and has the same deadline: it is over by the cut, and waiting for it before the
// statement ends adds nothing. Halves, since on a server that has gone neither wait is longer
// than the other.
struct CancelShares {
  std::chrono::milliseconds giveUp{};
  std::chrono::milliseconds reconnect{};
};
constexpr CancelShares cancelShares(std::chrono::milliseconds limit) {
  return CancelShares{limit / 2, limit - limit / 2};
}

}  // namespace lumra::sql
