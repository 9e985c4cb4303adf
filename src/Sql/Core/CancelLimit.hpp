#pragma once
// How long a cancelled statement may keep its connection waiting on the server.
//
// A server that has stopped answering (a frozen machine, a process stuck on I/O, a balancer that
// accepts and forwards nothing) still has its kernel accept connections and acknowledge data, so
// neither a cancel request nor the statement's own read ever fails by itself. Every wait a cancel
// involves is bounded by this limit instead: the drivers' cancel requests, the time the server
// gets to give a cancelled statement up before its connection is cut off (and treated as lost),
// the reconnect after such a cut, and the status probe of an open connection.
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

}  // namespace lumra::sql
