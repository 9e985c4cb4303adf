#pragma once
// The cancel request of the PostgreSQL protocol, sent on a connection of its own with a deadline.
//
// libpq 15's PQcancel waits, without any time limit, for the server to close the request's
// connection, and a server that has stopped answering never does: the thread that sends it would
// stay blocked for good. The request is 16 bytes (length, request code, the backend's process id
// and secret key) sent to the address the statement's connection reached; this sends them
// without blocking and waits on the reply only until the deadline. libpq exports the process id
// but not the secret key, so the key is read from libpq's protocol trace of the connection's
// start (the BackendKeyData message), which libpq writes for any connection it is asked to trace.
// Threads: pure functions and a blocking send that touches nothing shared.
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace lumra::sql {

// Where and with which key a connection's statements are cancelled.
struct PgCancelTarget {
  sockaddr_storage address{};  // the server as the connection reached it (TCP or Unix socket)
  socklen_t addressLength = 0;
  int backendPid = 0;
  int secretKey = 0;
};

struct PgBackendKey {
  int backendPid = 0;
  int secretKey = 0;
  friend bool operator==(const PgBackendKey&, const PgBackendKey&) = default;
};

// The process id and secret key of the first BackendKeyData line of a libpq trace (written
// without time stamps: "B\t12\tBackendKeyData\t 4239 -1875180375"); nullopt when there is none or
// it does not read as two numbers.
std::optional<PgBackendKey> backendKeyFromTrace(std::string_view trace);

// How long a request waits for its reply.
enum class PgCancelWait {
  // Until the server closes the request's connection, which it does once it has taken the
  // request (or until the deadline).
  ForServer,
  // Only until the request is sent; the server takes it when it reads it.
  ForSend,
};

// Sends the cancel request to target. True when it was sent and, with ForServer, taken by the
// server; false when the server could not be reached, refused it, or the deadline came first.
// Never blocks past the deadline.
bool sendPgCancelRequest(const PgCancelTarget& target,
                         std::chrono::steady_clock::time_point deadline, PgCancelWait wait);

}  // namespace lumra::sql
