#pragma once
// Plain-socket HTTP/1.1 helpers for tests on 127.0.0.1: a one-shot client, a free-port finder and
// a small server that records what it is sent and answers, or never answers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::testsupport {

struct TestHttpResponse {
  int status = 0;  // 0 when no status line arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;       // de-chunked when the answer was chunked
  bool complete = false;  // the body ended as announced (length reached or final chunk seen)

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headersNamed(std::string_view name) const;
};

// Sends one request (with "Connection: close") and reads the answer to the end of the connection,
// or for as long as wait (a longer answer is cut and reads incomplete).
// A Host header 127.0.0.1:port is added unless headers name one; an empty Host value means none.
TestHttpResponse sendHttp(std::uint16_t port, const std::string& method, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers = {},
                          const std::string& body = "",
                          std::chrono::milliseconds wait = std::chrono::seconds(30));
// Sends raw bytes and returns everything read until the peer closes (or wait passes).
std::string sendRaw(std::uint16_t port, const std::string& bytes,
                    std::chrono::milliseconds wait = std::chrono::seconds(30));
// Sends raw bytes and closes the connection at once, without reading anything.
void sendAndHangUp(std::uint16_t port, const std::string& bytes);
TestHttpResponse parseHttpResponse(const std::string& raw);

// The text with every byte but ASCII letters, digits and "-_.~" percent-encoded, for a query
// parameter's value.
std::string urlEncode(std::string_view text);

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeLoopbackPort();
// A port on 127.0.0.1 that refuses every connection while this lives: its socket stays bound and
// never listens, so no other process on a busy machine can take the port, and no connection's
// own end can be given it (which would let a connection to it reach itself).
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Records each request (method, target, headers, body: de-chunked when it was sent chunked) and
// answers it with the configured status, keeping the connection open for the next one,
// or, with hang set, reads the request and never answers until destroyed or told to stop hanging.
class TestHttpServer {
 public:
  struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point at{};  // when it had arrived whole
    // The status line it was answered with, as the answer stood when it arrived (a hanging
    // server's once it answers); empty until then.
    std::string answer{};
  };

  explicit TestHttpServer(int status = 200, bool hang = false);
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer();

  std::uint16_t port() const noexcept { return port_; }
  // From now on every request is answered with these bytes (a whole HTTP response).
  void setAnswer(std::string rawResponse);
  // From now on requests are answered, also those held so far (a server constructed to hang).
  void stopHanging();
  // How many connections were accepted so far.
  std::size_t connectionCount();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until at least count requests arrived (up to timeout); returns those received so far.
  std::vector<Received> waitForRequests(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void serve(int client);

  int status_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Guarded by mutex_:
  bool hang_;
  std::size_t connections_ = 0;
  std::vector<Received> received_;
  std::optional<std::string> answer_;
  std::vector<int> openClients_;
  std::vector<std::thread> clientThreads_;
  bool stopping_ = false;
};

}  // namespace lumra::testsupport
