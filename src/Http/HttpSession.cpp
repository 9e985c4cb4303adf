#include "Http/HttpSession.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include "Http/AsciiCase.hpp"
#include "Http/BoundedSocketStream.hpp"
#include "Http/FailureStatus.hpp"
#include "Http/RequestAdmission.hpp"
#include "Http/RequestFraming.hpp"
#include "Http/TurnedAway.hpp"
#include "Support/NoDelay.hpp"
#include "Support/Platform.hpp"

namespace lumra::http {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How much of a refused request is read and dropped after its answer, and how long each read of
// it may wait.
constexpr std::size_t kMaxDrainBytes = 16u * 1024 * 1024;
constexpr std::chrono::seconds kDrainReadWait{1};

// The peer went away or the socket failed: a connection event, never reported.
struct ConnectionLost {};

constexpr int kStatusBodyTooLarge = 413;
constexpr int kStatusUriTooLong = 414;
constexpr int kStatusHeaderTooLarge = 431;
constexpr std::string_view kTargetTooLong = "request target too long";
constexpr std::string_view kNotAPathTarget =
    "request refused: the request target is neither a path (\"/...\") nor an http:// address of "
    "this server";

std::string targetPiecesText(std::size_t limit) {
  return "request target too long: it has more than " + std::to_string(limit) +
         " path segments and query parameters together";
}
constexpr std::string_view kHeaderTooLarge = "request header too large";
constexpr std::string_view kBodyTooLarge = "request body too large";
constexpr std::string_view kMalformedRequest = "malformed request";
// The request line beside its target: the method, the version, blanks and the line end.
constexpr std::size_t kRequestLineExtra = 64;
// What a connection's read buffer keeps between requests, and what a request may have sent before
// the memory it took is handed back to the system once it ends.
constexpr std::size_t kKeptBufferBytes = 64u * 1024;
// The most one read of the socket asks for.
constexpr std::size_t kReadChunkBytes = 64u * 1024;

// The room the parser gives a whole header: the target, the header lines and the request line.
std::size_t headerRoom(const HttpServerSettings& settings) {
  return std::min<std::size_t>(settings.headerLimit + settings.targetLimit + kRequestLineExtra,
                               std::numeric_limits<std::uint32_t>::max());
}

void throwIfLost(const beast::error_code& error) {
  if (error) throw ConnectionLost{};
}

template <class Message>
void setHeaders(Message& message, const HeaderList& headers) {
  for (const Header& header : headers) message.insert(header.name, header.value);
}

// The answer to a body the budget cannot hold.
std::string overBudgetMessage(std::size_t budget) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string amount = budget % kMiB == 0 ? std::to_string(budget / kMiB) + " MiB"
                                                : std::to_string(budget) + " bytes";
  return "request body refused: the request bodies the server holds at once would pass its "
         "budget of " +
         amount + "; try again once other requests are done";
}

// Whether the peer of fd has closed its end (or reset the connection), without reading from it.
bool peerHasClosed(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class Session {
 public:
  // Requires: the shared parts outlive the session; id is the socket's entry in shared.table.
  Session(tcp::socket socket, ServerShared& shared, ConnectionTable::Id id)
      : socket_(std::move(socket)),
        stream_(socket_, shared.settings.writeStallTimeout),
        shared_(shared),
        settings_(shared.settings),
        id_(id),
        // A buffer that doubles as it fills would take twice the longest header: one read past
        // the header's room is as far as it need go.
        buffer_(headerRoom(shared.settings) + kReadChunkBytes) {}

  // Serves requests until the connection is to close, then shuts the socket down (its descriptor
  // is closed with the session).
  void run() {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    beast::error_code unbounded;
    // Without non-blocking mode no wait could be bounded: such a connection is not served.
    socket_.non_blocking(true, unbounded);
    try {
      while (!unbounded && serveOne()) giveBackLongRequest();
    } catch (const ConnectionLost&) {
    }
    buffer_ = beast::flat_buffer();
    giveBackLongRequest();
    if (drain_) drainBeforeClose();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  // Once a long request has ended, the memory it took (its copies are gone with serveOne's frame)
  // goes back to the system: the allocator would keep it for this thread's next requests.
  void giveBackLongRequest() {
    if (!longRequest_) return;
    longRequest_ = false;
    support::releaseFreedMemory();
  }

  using Parser = http::request_parser<http::string_body>;

  // Reads and answers one request, step by step; false when the connection is to be closed
  // (drained first when drain_ is set). A step that ends the request answers it itself, if at all.
  bool serveOne() {
    if (!awaitRequest()) return false;
    // Declared before the parser and the request, so the body's bytes count against the budget
    // until the last copy of them is gone.
    BodyBudget::Claim bodyClaim = shared_.bodyBudget.claim();
    Parser parser;
    startRequest(parser);
    std::optional<Request> request = readRequestHeader(parser);
    if (!request || !admitBody(parser, *request, bodyClaim) || !readBody(parser, bodyClaim)) {
      return false;
    }
    // Stalled, and evicted for a newcomer, before the rest of the body came.
    if (!shared_.table.beginHandling(id_)) return refuseAsBusy();
    return answer(parser, *request);
  }

  // Waits for the next request's first byte, unless it is here already; false when the connection
  // has been idle too long (a silent close, as on any end).
  bool awaitRequest() {
    // Until its header is whole a request is not in flight: the connection may be evicted for a
    // newcomer meanwhile, so part of a header cannot hold a slot.
    shared_.table.endRequest(id_);
    if (buffer_.size() > 0) return true;
    // A long target is read once; an idle connection does not keep its buffer.
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    stream_.expiresAfter(settings_.idleTimeout);
    return stream_.waitReadable();
  }

  void startRequest(Parser& parser) {
    // The body is measured against the limit only after the header has been checked.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The parser bounds the header it holds back (request line and lines together); each part's
    // own limit is checked once it is whole.
    parser.header_limit(static_cast<std::uint32_t>(headerRoom(settings_)));
    version_ = 11;
    keepAlive_ = false;
    isHead_ = false;
  }

  // The request of the next header, read whole and checked in turn: what the parser could take,
  // a place in the connection table, the target's and the lines' limits, then the request's
  // target, origin and framing. Nothing once it has been refused or the connection is to close.
  std::optional<Request> readRequestHeader(Parser& parser) {
    const std::optional<std::size_t> headerBytes = readHeader(parser);
    if (!headerBytes) return std::nullopt;
    if (!shared_.table.beginRequest(id_)) {
      refuseAsBusy();
      return std::nullopt;
    }
    if (!withinHeaderLimits(parser.get(), *headerBytes)) return std::nullopt;
    return admittedRequest(parser);
  }

  // Reads until the header is whole and gives its size as sent; nothing once it has been refused
  // (see headerRefusal) or the connection is to close without an answer: it went, it stalled
  // past the header time-out, or it was evicted for a newcomer (told so, whatever it has sent,
  // as perhaps its request was on its way).
  std::optional<std::size_t> readHeader(Parser& parser) {
    beast::error_code error;
    stream_.expiresAfter(settings_.headerTimeout);
    std::size_t headerBytes = 0;
    try {
      headerBytes = readHeaderBytes(parser, error);
    } catch (const std::length_error&) {
      // The parser holds no header line of 64 KiB or more; such a line is past headerLimit too.
      refuse(kStatusHeaderTooLarge, kHeaderTooLarge);
      return std::nullopt;
    }
    if (!error) return headerBytes;
    if (const std::optional<FramingRefusal> refusal = headerRefusal(parser, error)) {
      refuse(refusal->status, refusal->message);
    } else if (shared_.table.evicted(id_)) {
      refuseAsBusy();
    }
    return std::nullopt;
  }

  // Parses what the buffer holds, and reads more, until the parser has the whole header; the
  // bytes it took. The parser takes whole lines, but holds back the last one until it has seen
  // the byte after its end (and, once it has waited, everything up to the header's end), so a
  // line end other than CR LF among the held-back bytes is found as they come: it can never
  // parse, and is error::bad_line_ending at once where the parser would wait for more.
  std::size_t readHeaderBytes(Parser& parser, beast::error_code& error) {
    std::size_t taken = 0;
    std::size_t checked = 0;  // how many of the held-back bytes have been checked
    while (true) {
      if (buffer_.size() > 0) {
        const std::size_t used = parser.put(buffer_.data(), error);
        buffer_.consume(used);
        taken += used;
        checked = used < checked ? checked - used : 0;
        if (error != http::error::need_more) return taken;
        error = {};
      }
      // From the last checked byte on: a CR last among them meets the byte after it now.
      const std::string_view held = heldBytes();
      if (breaksLineEnds(held, checked > 0 ? checked - 1 : 0)) {
        error = http::error::bad_line_ending;
        return taken;
      }
      checked = held.size();
      const std::size_t room = beast::read_size(buffer_, kReadChunkBytes);
      if (room == 0) {
        error = http::error::header_limit;
        return taken;
      }
      buffer_.commit(stream_.read_some(buffer_.prepare(room), error));
      if (error == net::error::eof) {
        error = http::error::end_of_stream;
        if (parser.got_some()) parser.put_eof(error);  // a header cut off: partial_message
      }
      if (error) return taken;
    }
  }

  // The answer to a header the parser could not take: too long, framed as the server does not
  // serve, malformed; nothing for a peer that went, stalled or was cut off (not a request).
  std::optional<FramingRefusal> headerRefusal(const Parser& parser,
                                              const beast::error_code& error) const {
    const http::request_header<>& header = parser.get();
    if (error == http::error::header_limit) {
      // The parser has the target once the request line is whole: without one, the line is what
      // is too long.
      const std::string_view target = header.target();
      return target.empty() || target.size() > settings_.targetLimit
                 ? FramingRefusal{kStatusUriTooLong, kTargetTooLong}
                 : FramingRefusal{kStatusHeaderTooLarge, kHeaderTooLarge};
    }
    const StoppedAt stopped = stoppedAt(error);
    if (stopped != StoppedAt::Nothing) {
      if (const auto refusal = framingRefusal(header, stopped)) return refusal;
      // The parser leaves the line it stopped at first among the bytes it holds back.
      if (stopped == StoppedAt::ContentLength && header.count(http::field::content_length) == 0 &&
          isLengthPastAnyBody(heldBytes())) {
        return FramingRefusal{kStatusBodyTooLarge, kBodyTooLarge};
      }
    }
    if (isMalformed(error)) return FramingRefusal{kStatusBadRequest, kMalformedRequest};
    return std::nullopt;
  }

  // Whether the whole header's target and lines are within their limits; answers one past them.
  bool withinHeaderLimits(const http::request_header<>& header, std::size_t headerBytes) {
    const std::size_t headerLines = headerLinesSize(header, headerBytes);
    longRequest_ = header.target().size() + headerLines > kKeptBufferBytes;
    // The header is parsed: what the buffer grew to for a long one is not needed any more.
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    if (header.target().size() > settings_.targetLimit) {
      return refuse(kStatusUriTooLong, kTargetTooLong);
    }
    if (headerLines > settings_.headerLimit) {
      return refuse(kStatusHeaderTooLarge, kHeaderTooLarge);
    }
    // Counted before anything is split: each piece costs memory of its own, beyond its bytes.
    if (targetPieces(header.target()) > settings_.targetPieceLimit) {
      return refuse(kStatusUriTooLong, targetPiecesText(settings_.targetPieceLimit));
    }
    return true;
  }

  // The request the header makes, once its target is a path of this server, it comes from where
  // it may, and its body is framed as the server reads bodies; nothing once it has been refused.
  std::optional<Request> admittedRequest(Parser& parser) {
    const http::request_header<>& header = parser.get();
    std::optional<TargetParts> parts = targetParts(header.target());
    if (!parts) {
      refuse(kStatusBadRequest, kNotAPathTarget);
      return std::nullopt;
    }
    version_ = header.version();
    isHead_ = header.method() == http::verb::head;
    std::string method(header.method_string());
    std::optional<std::string> absoluteTarget;
    if (parts->authority) absoluteTarget = std::string(header.target());
    // The request has its own copy from here on: the parser's goes before the target is split,
    // so that a long target is held at most twice (as sent and split) at any time.
    parser.get().target({});
    Request request = requestFromTarget(std::move(method), std::move(parts->originForm));
    if (absoluteTarget) request.target = std::move(*absoluteTarget);
    for (const auto& field : header) {
      request.headers.push_back(
          Header{std::string(field.name_string()), std::string(field.value())});
    }
    if (std::optional<Response> refused =
            admissionFailure(request, parts->authority, shared_.port)) {
      refuse(*refused);
      return std::nullopt;
    }
    // Beast reads a body only under a Content-Length or a last coding of "chunked": under any
    // other coding the body would be read as the next request.
    if (const auto refusal = framingRefusal(header, StoppedAt::Nothing)) {
      refuse(refusal->status, refusal->message);
      return std::nullopt;
    }
    return request;
  }

  // Whether the body may be read: a declared length within the request's limit and the share of
  // the budget it claims. A client that waits to be told to go on is told so then. Answers the
  // refusal.
  bool admitBody(Parser& parser, const Request& request, BodyBudget::Claim& claim) {
    const std::size_t bodyLimit = shared_.bodyLimitFor
                                      ? std::min(settings_.bodyLimit, shared_.bodyLimitFor(request))
                                      : settings_.bodyLimit;
    if (parser.content_length() && *parser.content_length() > bodyLimit) {
      return refuse(kStatusBodyTooLarge, kBodyTooLarge);
    }
    if (parser.content_length() && !claim.growTo(*parser.content_length())) {
      return refuse(kStatusServiceUnavailable, overBudgetMessage(shared_.bodyBudget.limit()));
    }
    parser.body_limit(bodyLimit);
    if (!parser.is_done() && version_ == 11 &&
        equalsIgnoringCase(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code error;
      net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), error);
      throwIfLost(error);
    }
    return true;
  }

  // Reads the rest of the body within the body time-out, a body without a declared length claimed
  // as it grows (by the memory it holds); false once it has been refused or the connection is to
  // close. A refused body is dropped before the answer and the drain (which may take a while), so
  // neither its memory nor its claim outlives the refusal.
  bool readBody(Parser& parser, BodyBudget::Claim& claim) {
    if (parser.is_done()) return true;
    stream_.expiresAfter(settings_.bodyTimeout);
    const auto dropBody = [&parser, &claim] {
      parser.release();
      claim.release();
    };
    beast::error_code error;
    while (!parser.is_done()) {
      readSomeOfBody(parser, error);
      if (error == http::error::body_limit) {
        dropBody();
        return refuse(kStatusBodyTooLarge, kBodyTooLarge);
      }
      if (isMalformed(error)) {
        dropBody();
        return refuse(kStatusBadRequest, kMalformedRequest);
      }
      if (error) {
        // Closed, cut off or stalled too long: nothing to report; evicted: told so.
        if (!shared_.table.evicted(id_)) return false;
        dropBody();
        return refuseAsBusy();
      }
      shared_.table.bodyProgress(id_);
      if (!claim.growTo(parser.get().body().capacity())) {
        dropBody();
        return refuse(kStatusServiceUnavailable, overBudgetMessage(shared_.bodyBudget.limit()));
      }
    }
    return true;
  }

  // Hands the whole request to the application and sends its answer; a failure that escapes it
  // is answered and reported as recover says. Whether the connection is kept.
  bool answer(Parser& parser, Request& request) {
    http::request<http::string_body>& message = parser.get();
    request.body = std::move(message.body());
    keepAlive_ = message.keep_alive();
    sentAny_ = false;
    request.clientGone = [fd = socket_.native_handle()] { return peerHasClosed(fd); };
    // A write that stalls ends the connection with ConnectionLost, and the scope's cleanup on the
    // way out releases what the request held (the database connection's lock among them).
    support::ResourceScope scope;
    try {
      Response response = shared_.application(request, scope);
      send(response);
    } catch (const ConnectionLost&) {
      throw;
    } catch (const std::exception& e) {
      return recover(request, e.what(), statusOfFailure(e));
    } catch (...) {
      return recover(request, "unknown failure", kStatusInternalServerError);
    }
    return keepAlive_;
  }

  // The bytes the buffer holds that the parser has not taken.
  std::string_view heldBytes() const {
    return std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.data().size());
  }

  // Parses all that has come of the body, or else waits for more and parses the first of it. The
  // parser takes a chunk's data as it comes, so what it leaves of a chunked body is part of a line
  // of its framing: a line end there other than CR LF ends that line, which the parser would
  // otherwise wait on for good, looking for its end (error::bad_chunk).
  void readSomeOfBody(Parser& parser, beast::error_code& error) {
    error = {};
    bool parsed = false;
    while (buffer_.size() > 0 && !parser.is_done()) {
      const std::size_t used = parser.put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) {
        error = {};
        break;
      }
      if (error) return;
      if (used == 0) break;
      parsed = true;
    }
    if (parsed || parser.is_done()) return;
    if (parser.chunked() && breaksLineEnds(heldBytes())) {
      error = http::error::bad_chunk;
      return;
    }
    http::read_some(stream_, buffer_, parser, error);
  }

  // Answers a request that is not served and closes the connection: what it still sends is not
  // read as a next request.
  bool refuse(int status, std::string_view message) {
    Response answer = errorResponse(status, message);
    return refuse(answer);
  }
  bool refuse(Response& answer) {
    keepAlive_ = false;
    send(answer);
    drain_ = true;
    return false;
  }

  // The answer of a connection evicted for a newcomer, the one a newcomer to a full table gets:
  // whatever it sent of a request will not be served.
  bool refuseAsBusy() {
    Response answer = errorResponseWithHeaders(
        kStatusServiceUnavailable, {{"Retry-After", std::to_string(kServerBusyRetryAfterSeconds)}},
        kServerBusyText);
    return refuse(answer);
  }

  // Closing with unread request bytes would reset the connection and could destroy the answer
  // before the peer reads it, so stop sending and swallow a bounded amount of what is still coming.
  void drainBeforeClose() {
    beast::error_code error;
    socket_.shutdown(tcp::socket::shutdown_send, error);
    std::array<char, 64 * 1024> scratch{};
    for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
      stream_.expiresAfter(kDrainReadWait);
      const std::size_t got = stream_.read_some(net::buffer(scratch), error);
      if (error) break;
      drained += got;
    }
  }

  // Answers a failure that escaped the application, while nothing of its answer is out, and
  // reports it, but for a refusal of the request (a 4xx status) answered whole: that is the
  // client's to mend, not the server's fault, and its request (a long target) would only fill the
  // log. Whether the connection is kept.
  bool recover(const Request& request, const std::string& failure, int status) {
    constexpr int kFirstServerStatus = 500;
    if (shared_.hook && (sentAny_ || status >= kFirstServerStatus)) {
      try {
        shared_.hook(requestDisplayText(request), failure);
      } catch (...) {
        // Reporting must not take the connection down with it.
      }
    }
    if (sentAny_) return false;  // part of the answer is out: only closing can tell the peer
    Response answer = errorResponse(status, failure);
    send(answer);
    return keepAlive_;
  }

  void send(Response& response) {
    std::visit([this](auto& r) { sendOne(r); }, response);
  }

  // Writes the whole message, or only its header when answering HEAD (a body there would be
  // read as the start of the next response).
  template <class Message>
  void writeMessage(Message& message) {
    sentAny_ = true;
    beast::error_code error;
    if (isHead_) {
      http::response_serializer<typename Message::body_type> serializer{message};
      http::write_header(stream_, serializer, error);
    } else {
      http::write(stream_, message, error);
    }
    throwIfLost(error);
  }

  void sendOne(BufferedResponse& response) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), version_};
    setHeaders(message, response.headers);
    message.body() = std::move(response.body);
    message.keep_alive(keepAlive_);
    message.prepare_payload();
    writeMessage(message);
  }

  void sendOne(FileResponse& response) {
    http::file_body::value_type file;
    beast::error_code error;
    file.open(response.file.c_str(), beast::file_mode::scan, error);
    if (error) {
      Response missing = notFoundResponse();
      send(missing);
      return;
    }
    http::response<http::file_body> message{static_cast<http::status>(response.status), version_};
    setHeaders(message, response.headers);
    message.body() = std::move(file);
    message.keep_alive(keepAlive_);
    message.prepare_payload();
    writeMessage(message);
  }

  void sendOne(StreamedResponse& response) {
    // The first element is pulled before anything is sent, so a source that fails at once is
    // still answered with a complete 500 response.
    std::optional<StreamElement> element = response.source->next();
    http::response<http::empty_body> message{static_cast<http::status>(response.status), version_};
    setHeaders(message, response.headers);
    message.keep_alive(keepAlive_);
    message.chunked(true);
    http::response_serializer<http::empty_body> serializer{message};
    sentAny_ = true;
    beast::error_code error;
    http::write_header(stream_, serializer, error);
    throwIfLost(error);
    if (isHead_) return;
    while (element) {
      if (const StreamChunk* chunk = std::get_if<StreamChunk>(&*element);
          chunk && !chunk->bytes.empty()) {
        net::write(stream_, http::make_chunk(net::buffer(chunk->bytes)), error);
        throwIfLost(error);
      }
      // A flush needs nothing more: every chunk is written to the socket at once, without delay.
      element = response.source->next();
    }
    net::write(stream_, http::make_chunk_last(), error);
    throwIfLost(error);
    response.source.reset();
  }

  tcp::socket socket_;
  BoundedSocketStream stream_;
  ServerShared& shared_;
  const HttpServerSettings& settings_;
  const ConnectionTable::Id id_;
  beast::flat_buffer buffer_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool isHead_ = false;
  bool sentAny_ = false;
  bool longRequest_ = false;  // the last request passed kKeptBufferBytes
  bool drain_ = false;        // a refused request's rest is to be drained before the close
};

}  // namespace

void serveConnection(tcp::socket socket, ServerShared& shared, ConnectionTable::Id id,
                     const std::stop_token& stop) {
  const int descriptor = socket.native_handle();
  // An answer written in parts (its head, then its body) leaves whole at once.
  support::sendWithoutDelay(descriptor);
  Session session(std::move(socket), shared, id);
  // Both declared after the session, so they are gone before the session closes the descriptor
  // that they may shut down.
  const struct Entry {
    ConnectionTable& table;
    ConnectionTable::Id id;
    ~Entry() { table.remove(id); }
  } entry{shared.table, id};
  const std::stop_callback wake(stop, [descriptor] { ::shutdown(descriptor, SHUT_RDWR); });
  session.run();
}

}  // namespace lumra::http
