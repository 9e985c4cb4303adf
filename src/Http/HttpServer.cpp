#include "Http/HttpServer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "Http/FailureStatus.hpp"
#include "Support/Error.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::http {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How much of an oversized request is read and dropped after its 413 answer.
constexpr std::size_t kMaxDrainBytes = 16u * 1024 * 1024;

// The peer went away or the socket failed: a connection event, never reported.
struct ConnectionLost {};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void throwIfLost(const beast::error_code& error) {
  if (error) throw ConnectionLost{};
}

// The socket as a synchronous read stream whose reads fail with timed_out once a deadline has
// passed. The socket library's own blocking reads retry through any receive time-out, so each read
// first waits for data itself.
class DeadlineReader {
 public:
  explicit DeadlineReader(tcp::socket& socket) : socket_(socket) {}

  void expiresAfter(std::chrono::milliseconds wait) {
    deadline_ = std::chrono::steady_clock::now() + wait;
  }

  // Whether data (or the peer's end) arrived before the deadline.
  bool waitReadable() const {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{socket_.native_handle(), POLLIN, 0};
      const int ready = ::poll(
          &entry, 1,
          static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // let the read report the failure
    }
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
    if (!waitReadable()) {
      error = net::error::timed_out;
      return 0;
    }
    return socket_.read_some(buffers, error);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code error;
    const std::size_t got = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return got;
  }

 private:
  tcp::socket& socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

// A request the parser could not make sense of, as opposed to a peer that went away or stalled.
bool isMalformed(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

template <class Message>
void setHeaders(Message& message, const HeaderList& headers) {
  for (const Header& header : headers) message.insert(header.name, header.value);
}

class Session {
 public:
  Session(tcp::socket socket, const HttpServerSettings& settings, const Application& application,
          const ExceptionHook& hook, const BodyLimitFn& bodyLimitFor, std::uint16_t port)
      : socket_(std::move(socket)),
        settings_(settings),
        application_(application),
        hook_(hook),
        bodyLimitFor_(bodyLimitFor),
        port_(port) {}

  void run() {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    try {
      while (serveOne()) {
      }
    } catch (const ConnectionLost&) {
    }
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // Reads and answers one request; false when the connection is to be closed.
  bool serveOne() {
    if (buffer_.size() == 0) {
      reader_.expiresAfter(settings_.idleTimeout);
      if (!reader_.waitReadable()) return false;  // idle too long: a silent close, as on any end
    }
    http::request_parser<http::string_body> parser;
    // The body is measured against the limit only after the header has been checked.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(settings_.headerLimit, std::numeric_limits<std::uint32_t>::max())));
    version_ = 11;
    keepAlive_ = false;
    isHead_ = false;
    beast::error_code error;
    reader_.expiresAfter(settings_.headerTimeout);
    http::read_header(reader_, buffer_, parser, error);
    if (error == http::error::header_limit) return refuse(431, "request header too large");
    if (isMalformed(error)) return refuse(kStatusBadRequest, "malformed request");
    if (error) return false;  // closed, cut off or stalled: nothing to report

    const http::request_header<>& header = parser.get();
    version_ = header.version();
    isHead_ = header.method() == http::verb::head;
    Request request =
        requestFromTarget(std::string(header.method_string()), std::string(header.target()));
    for (const auto& field : header) {
      request.headers.push_back(
          Header{std::string(field.name_string()), std::string(field.value())});
    }
    if (header.count(http::field::host) > 1) {
      return refuse(kStatusBadRequest, "request refused: more than one Host header");
    }
    if (std::optional<Response> refused = admissionFailure(request)) return refuse(*refused);
    const bool hasBody = !parser.is_done();
    const std::size_t bodyLimit =
        bodyLimitFor_ ? std::min(settings_.bodyLimit, bodyLimitFor_(request)) : settings_.bodyLimit;
    if (parser.content_length() && *parser.content_length() > bodyLimit) {
      return refuse(413, "request body too large");
    }
    if (hasBody && version_ == 11 && iequals(header[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(socket_, net::buffer(kContinue.data(), kContinue.size()), error);
      throwIfLost(error);
    }
    if (hasBody) {
      parser.body_limit(bodyLimit);
      reader_.expiresAfter(settings_.bodyTimeout);
      http::read(reader_, buffer_, parser, error);
      if (error == http::error::body_limit) return refuse(413, "request body too large");
      if (isMalformed(error)) return refuse(kStatusBadRequest, "malformed request");
      if (error) return false;
    }
    http::request<http::string_body>& message = parser.get();
    request.body = std::move(message.body());
    keepAlive_ = message.keep_alive();
    sentAny_ = false;

    support::ResourceScope scope;
    try {
      Response response = application_(request, scope);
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

  // Answers a request that is not served and closes the connection: what it still sends is not
  // read as a next request.
  bool refuse(int status, std::string_view message) {
    Response answer = errorResponse(status, message);
    return refuse(answer);
  }
  bool refuse(Response& answer) {
    keepAlive_ = false;
    send(answer);
    drainBeforeClose();
    return false;
  }

  // Closing with unread request bytes would reset the connection and could destroy the answer
  // before the peer reads it, so stop sending and swallow a bounded amount of what is still coming.
  void drainBeforeClose() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    const timeval wait{1, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::array<char, 64 * 1024> scratch{};
    for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
      // Plain recv: the time-out above must end the wait, which a socket library retry would not.
      const ssize_t got = ::recv(socket_.native_handle(), scratch.data(), scratch.size(), 0);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
    }
  }

  // A 403 answer when the request comes from somewhere it may not.
  std::optional<Response> admissionFailure(const Request& request) const {
    const Header* host = findHeader(request.headers, "Host");
    if (host == nullptr || !isAllowedHost(host->value, port_)) {
      return forbiddenResponse("request refused: unexpected Host header");
    }
    const Header* origin = findHeader(request.headers, "Origin");
    if (origin != nullptr && !isAllowedOrigin(origin->value, port_)) {
      return forbiddenResponse("request refused: foreign Origin");
    }
    return std::nullopt;
  }

  bool recover(const Request& request, const std::string& failure, int status) {
    if (hook_) {
      try {
        hook_(requestDisplayText(request), failure);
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
      http::write_header(socket_, serializer, error);
    } else {
      http::write(socket_, message, error);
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
    http::write_header(socket_, serializer, error);
    throwIfLost(error);
    if (isHead_) return;
    while (element) {
      if (const StreamChunk* chunk = std::get_if<StreamChunk>(&*element);
          chunk && !chunk->bytes.empty()) {
        net::write(socket_, http::make_chunk(net::buffer(chunk->bytes)), error);
        throwIfLost(error);
      }
      // A flush needs nothing more: every chunk is written to the socket at once, without delay.
      element = response.source->next();
    }
    net::write(socket_, http::make_chunk_last(), error);
    throwIfLost(error);
    response.source.reset();
  }

  tcp::socket socket_;
  DeadlineReader reader_{socket_};
  const HttpServerSettings& settings_;
  const Application& application_;
  const ExceptionHook& hook_;
  const BodyLimitFn& bodyLimitFor_;
  const std::uint16_t port_;
  beast::flat_buffer buffer_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool isHead_ = false;
  bool sentAny_ = false;
};

}  // namespace

struct HttpServer::State {
  HttpServerSettings settings;
  Application application;
  ExceptionHook hook;
  BodyLimitFn bodyLimitFor;
  net::io_context context;
  tcp::acceptor acceptor{context};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  // One thread per open connection; the destructor stops and joins them after the accept loop.
  support::WorkerSet connections;
  std::atomic<std::size_t> openConnections{0};
};

namespace {

// Closes a connection the server will not serve; the peer sees its end at once.
void turnAway(tcp::socket& socket) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void reportUnserved(const ExceptionHook& hook, const std::string& failure) {
  if (!hook) return;
  try {
    hook(std::nullopt, failure);
  } catch (...) {
    // Reporting must not end the accept loop.
  }
}

void overrideFromEnvironment(const char* name, auto& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  const std::string_view view(text);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  if (error != std::errc{} || end != view.data() + view.size() || number == 0) return;
  using Value = std::remove_reference_t<decltype(value)>;
  if constexpr (std::is_integral_v<Value>) {
    value = static_cast<Value>(number);
  } else {
    value = Value(static_cast<typename Value::rep>(number));
  }
}

}  // namespace

HttpServerSettings withEnvironmentLimits(HttpServerSettings settings) {
  overrideFromEnvironment("LUMRA_HTTP_MAX_CONNECTIONS", settings.maxConnections);
  overrideFromEnvironment("LUMRA_HTTP_IDLE_TIMEOUT_MS", settings.idleTimeout);
  overrideFromEnvironment("LUMRA_HTTP_HEADER_TIMEOUT_MS", settings.headerTimeout);
  overrideFromEnvironment("LUMRA_HTTP_BODY_TIMEOUT_MS", settings.bodyTimeout);
  return settings;
}

bool isAllowedHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string lowered = lowerAscii(host);
  return lowered == "127.0.0.1" + suffix || lowered == "localhost" + suffix ||
         lowered == "[::1]" + suffix;
}

bool isAllowedOrigin(std::string_view origin, std::uint16_t port) {
  const std::string lowered = lowerAscii(origin);
  constexpr std::string_view kScheme = "http://";
  return lowered.starts_with(kScheme) &&
         isAllowedHost(std::string_view(lowered).substr(kScheme.size()), port);
}

HttpServer::HttpServer(HttpServerSettings settings, Application application, ExceptionHook hook,
                       BodyLimitFn bodyLimitFor)
    : state_(std::make_shared<State>()) {
  state_->settings = settings;
  state_->bodyLimitFor = std::move(bodyLimitFor);
  state_->application = std::move(application);
  state_->hook = std::move(hook);
  const tcp::endpoint endpoint{net::ip::make_address_v4("127.0.0.1"), settings.port};
  beast::error_code error;
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    throw support::Error(
        support::ErrorKind::External,
        "cannot listen on 127.0.0.1:" + std::to_string(settings.port) + ": " + error.message());
  }
  state_->port = state_->acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() {
  state_->stopping = true;
  // Shutting the listening socket down wakes a blocked accept.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  // Each connection's stop callback shuts its socket down, which ends a blocked read or write.
  state_->connections.stop();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t HttpServer::port() const noexcept { return state_->port; }

void HttpServer::start(std::function<void(std::exception_ptr)> onEnd) {
  state_->acceptThread = std::thread([state = state_, onEnd = std::move(onEnd)] {
    try {
      while (!state->stopping) {
        tcp::socket socket{state->context};
        beast::error_code error;
        state->acceptor.accept(socket, error);
        if (state->stopping) return;
        if (error) {
          if (error == net::error::connection_aborted || error == net::error::interrupted) continue;
          if (error == net::error::no_descriptors || error == net::error::no_buffer_space) {
            // Out of descriptors: give running connections a moment to finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
          throw support::Error(support::ErrorKind::External,
                               "accepting connections failed: " + error.message());
        }
        if (state->openConnections.load() >= state->settings.maxConnections) {
          turnAway(socket);
          continue;
        }
        // The state outlives the connection threads: the destructor joins them before it goes.
        State* raw = state.get();
        auto owned = std::make_shared<tcp::socket>(std::move(socket));
        ++state->openConnections;
        try {
          state->connections.start([raw, owned](std::stop_token stop) {
            struct Counted {
              std::atomic<std::size_t>& count;
              ~Counted() { --count; }
            } counted{raw->openConnections};
            const int descriptor = owned->native_handle();
            Session session(std::move(*owned), raw->settings, raw->application, raw->hook,
                            raw->bodyLimitFor, raw->port);
            // Declared after the session, so it is gone before the session closes the descriptor.
            std::stop_callback wake(stop, [descriptor] { ::shutdown(descriptor, SHUT_RDWR); });
            session.run();
          });
        } catch (const std::exception& e) {
          // Out of threads (or memory) for now: this connection goes, the server stays.
          --state->openConnections;
          turnAway(*owned);
          reportUnserved(state->hook,
                         std::string("cannot start a thread for a connection: ") + e.what());
        }
      }
    } catch (...) {
      if (onEnd) onEnd(std::current_exception());
    }
  });
}

}  // namespace lumra::http
