#pragma once
// The HTTP/1.1 server of the API: listens on 127.0.0.1 only and runs each client connection on a
// thread of its own; requests of one connection are answered one after another.
//
// Only the process's own user is served: a connection whose peer socket another local account
// owns, or whose owner cannot be found, is closed at once, before anything of it is read, and
// reported to the hook with no request (at a bounded rate, see support::PeerGate).
//
// Nothing a client does can hold the server. At most maxConnections connections are open: a
// newcomer to a full table takes the place of the connection that has waited longest for its next
// request or for the rest of a stalled body (a request is in flight once its header is whole, and
// stays so while its body comes in; bytes not yet read may be a whole request, and hold the place
// too; see ConnectionTable), and only while every connection has a request in flight is the
// newcomer answered 503 with Retry-After, without anything of it read, and closed
// (TurnedAwayConnections). The connection that gave its place is answered the same, and closed:
// whatever part of a request it has sent, or sends meanwhile, is not served, and no connection that
// sent a whole request goes without an answer. When accepting finds no free descriptor, the
// longest-idle connection goes so that the newcomer waiting behind it can be accepted (while every
// connection is busy, accepting waits a moment and tries again). A connection whose thread cannot
// be started is closed (and reported to the hook with no request). Reading is bounded in time: the
// wait for a kept-alive connection's next request, the header from its first byte on, and the whole
// body each have a time-out after which the connection is closed. Writing is bounded by progress: a
// connection whose peer has accepted no bytes of the answer for writeStallTimeout is closed, while
// a slow but moving answer (a long export) is never cut. The request bodies held at once share
// bodyBudget: a request whose declared or growing body would pass it is answered 503 and the
// connection closed. A malformed request is answered 400 (a line of the header or of a chunked
// body's framing that ends in anything but CR LF as soon as it comes, whatever follows it), two
// Host, Origin or Sec-Fetch-Site headers too, a Content-Length past what 64 bits hold 413 as any
// body too large, a target that is neither a path nor an absolute http:// address (asterisk and
// authority forms: "OPTIONS *", CONNECT's "host:port") 400, a Transfer-Encoding other than one
// field of "chunked" 501 (under another coding, or two, the body would read as a next request) and
// one beside a Content-Length 400, a request target past targetLimit or of more path segments and
// query parameters than targetPieceLimit 414, header lines (all but the request line) past
// headerLimit 431, and then the connection is closed. The target has a limit of its own because the
// result routes carry a result's columns in it: the widest result a database returns (1,664 columns
// of 63-byte names) must fit, while the header lines stay small. Its pieces are bounded apart, as
// each costs memory beyond its bytes: so a request's memory stays within a small multiple of what
// it sends, and what a long one took goes back to the system once it has ended
// (support::releaseFreedMemory). An absolute target (RFC 9112's absolute-form) is served as the
// path it names once its authority passes the Host check below.
//
// Before the application sees a request, the server refuses (403, JSON error body) one whose Host
// header is not 127.0.0.1:PORT, localhost:PORT or [::1]:PORT, one whose Origin header names
// another origin than those, and one whose Sec-Fetch-Site header is there and neither
// "same-origin" nor "none" (the same answer as a foreign Origin: browsers send no Origin on no-cors
// GETs), so web pages in a browser on the same machine cannot drive the API. These checks, the
// body limit and the body budget against a declared Content-Length run on the header before any of
// the body is read; a client that sent "Expect: 100-continue" is told to go on only after them.
// A body without a declared length (chunked) is answered 413 as soon as it passes the limit.
// Any method token reaches the application (which answers unknown ones itself).
//
// Every request gets a resource scope that stays open until its response, a streamed body
// included, has been sent (or the connection closed meanwhile), and is then closed. A failure
// that escapes the application or a streamed body is answered with the JSON error body under the
// status of statusOfFailure (500 unless a support::Error's kind says otherwise) while nothing of
// the response has been sent, otherwise the connection is closed at once, so a chunked body cut
// short is never terminated like a complete one. It is reported to the exception hook with the
// request's display text (credential headers masked) unless it was answered whole with a 4xx
// status: a refusal of the request is the client's to mend, not a fault of the server's.
// Connection events (a peer that went away, a malformed or cut-off request) are not reported.
//
// Threads: the hook and the application are called on connection threads, concurrently, and the
// hook also on the accept thread (for connections that are not served).
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Http/ApiRequest.hpp"
#include "Http/ApiResponse.hpp"
#include "Support/ResourceScope.hpp"

namespace lumra::http {

using Application = std::function<Response(const Request&, support::ResourceScope&)>;
// (display text of the request, or none when the failure belongs to no request; failure text)
using ExceptionHook = std::function<void(const std::optional<std::string>&, const std::string&)>;

// The body limit of one request, chosen from its header (the request has no body yet). Called on
// connection threads, concurrently.
using BodyLimitFn = std::function<std::size_t(const Request&)>;

struct HttpServerSettings {
  std::uint16_t port = 0;                      // 0: any free port (see HttpServer::port)
  std::size_t bodyLimit = 256u * 1024 * 1024;  // larger request bodies are answered 413
  std::size_t headerLimit = 16u * 1024;        // header lines (as sent) past it are answered 431
  std::size_t targetLimit = 1024u * 1024;      // longer request targets are answered 414
  std::size_t targetPieceLimit = 1000;  // path segments and query parameters together (414 past)
  std::size_t maxConnections = 256;     // open connections (see above)
  std::size_t bodyBudget = 512u * 1024 * 1024;          // request bodies held at once, all together
  std::chrono::milliseconds idleTimeout{60'000};        // for the next request's first byte
  std::chrono::milliseconds headerTimeout{10'000};      // for the rest of the header
  std::chrono::milliseconds bodyTimeout{120'000};       // for the whole body
  std::chrono::milliseconds writeStallTimeout{30'000};  // for the peer to accept any answer byte
};

// The settings with the limits the environment names replaced: LUMRA_HTTP_MAX_CONNECTIONS,
// LUMRA_HTTP_BODY_BUDGET_BYTES and, in milliseconds, LUMRA_HTTP_IDLE_TIMEOUT_MS,
// LUMRA_HTTP_HEADER_TIMEOUT_MS, LUMRA_HTTP_BODY_TIMEOUT_MS and LUMRA_HTTP_WRITE_STALL_TIMEOUT_MS.
// A value that is not a positive whole number is ignored.
HttpServerSettings withEnvironmentLimits(HttpServerSettings settings);

// The settings with maxConnections lowered so that the open connections, each with the most its
// request can hold open (a result with its write-ahead log and the temporary files of a sort
// index build: six descriptors with the socket), leave room under the process's descriptor limit
// for its own files and database connections (kReservedDescriptors). At least one connection is
// kept.
inline constexpr std::size_t kReservedDescriptors = 64;
HttpServerSettings withinDescriptorLimit(HttpServerSettings settings, std::size_t descriptorLimit);

class HttpServer {
 public:
  // Binds and listens on 127.0.0.1:port. Throws support::Error (port in use, not permitted).
  // A request's body limit is the lower of settings.bodyLimit and what bodyLimitFor (if given)
  // chooses for it.
  HttpServer(HttpServerSettings settings, Application application, ExceptionHook hook,
             BodyLimitFn bodyLimitFor = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops accepting, then ends the connections still open (their sockets are shut down) and
  // joins their threads.
  ~HttpServer();

  std::uint16_t port() const noexcept;

  // Starts the accept loop on a new thread and returns at once. onEnd is called on that thread
  // if the loop ends with a failure (it does not end otherwise while the server exists).
  void start(std::function<void(std::exception_ptr)> onEnd);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumra::http
