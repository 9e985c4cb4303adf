#include "Http/HttpServer.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <thread>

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

template <class Message>
void setHeaders(Message& message, const HeaderList& headers) {
  for (const Header& header : headers) message.insert(header.name, header.value);
}

class Session {
 public:
  Session(tcp::socket socket, const HttpServerSettings& settings, const Application& application,
          const ExceptionHook& hook, std::uint16_t port)
      : socket_(std::move(socket)),
        settings_(settings),
        application_(application),
        hook_(hook),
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
    http::request_parser<http::string_body> parser;
    parser.body_limit(settings_.bodyLimit);
    beast::error_code error;
    http::read(socket_, buffer_, parser, error);
    if (error == http::error::body_limit) {
      // The peer is still sending; a plain close would leave it with no reason at all.
      version_ = parser.get().version();
      keepAlive_ = false;
      isHead_ = false;
      Response tooLarge = errorResponse(413, "request body too large");
      send(tooLarge);
      drainBeforeClose();
      return false;
    }
    if (error) return false;  // closed, malformed or cut off: nothing to report
    http::request<http::string_body>& message = parser.get();

    Request request =
        requestFromTarget(std::string(message.method_string()), std::string(message.target()));
    for (const auto& field : message) {
      request.headers.push_back(
          Header{std::string(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());
    version_ = message.version();
    keepAlive_ = message.keep_alive();
    isHead_ = message.method() == http::verb::head;
    sentAny_ = false;

    support::ResourceScope scope;
    try {
      std::optional<Response> refused = admissionFailure(request);
      Response response = refused ? std::move(*refused) : application_(request, scope);
      send(response);
    } catch (const ConnectionLost&) {
      throw;
    } catch (const std::exception& e) {
      return recover(request, e.what());
    } catch (...) {
      return recover(request, "unknown failure");
    }
    return keepAlive_;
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

  bool recover(const Request& request, const std::string& failure) {
    if (hook_) {
      try {
        hook_(requestDisplayText(request), failure);
      } catch (...) {
        // Reporting must not take the connection down with it.
      }
    }
    if (sentAny_) return false;  // part of the answer is out: only closing can tell the peer
    Response answer = serverErrorResponse(failure);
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
  const HttpServerSettings& settings_;
  const Application& application_;
  const ExceptionHook& hook_;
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
  net::io_context context;
  tcp::acceptor acceptor{context};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  // One thread per open connection; the destructor stops and joins them after the accept loop.
  support::WorkerSet connections;
};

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

HttpServer::HttpServer(HttpServerSettings settings, Application application, ExceptionHook hook)
    : state_(std::make_shared<State>()) {
  state_->settings = settings;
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
        // The state outlives the connection threads: the destructor joins them before it goes.
        State* raw = state.get();
        auto owned = std::make_shared<tcp::socket>(std::move(socket));
        state->connections.start([raw, owned](std::stop_token stop) {
          const int descriptor = owned->native_handle();
          Session session(std::move(*owned), raw->settings, raw->application, raw->hook, raw->port);
          // Declared after the session, so it is gone before the session closes the descriptor.
          std::stop_callback wake(stop, [descriptor] { ::shutdown(descriptor, SHUT_RDWR); });
          session.run();
        });
      }
    } catch (...) {
      if (onEnd) onEnd(std::current_exception());
    }
  });
}

}  // namespace lumra::http
