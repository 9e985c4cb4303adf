#pragma once
// The process's HTTP client for calls to remote services (log upload, shared results, BigQuery).
// Every exchange has a finite connect time-out and a finite total time-out, verifies the TLS
// certificate chain and host name (against the system's trusted roots unless the settings name a
// CA bundle of their own), and accepts gzip and deflate bodies, which it decodes. Redirections
// are not followed. Verification is never switched off.
// Threads: one HttpClient is shared by all threads; each send uses its own transfer handle (an
// HttpSession keeps one, with its connections, for the exchanges of one thread), and a send may
// be aborted from another thread through its stop token.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Http/ApiResponse.hpp"
#include "Support/Error.hpp"

namespace lumra::http {

// A failed exchange: invalid URL, no connection, a time-out, a TLS failure, a broken answer, or
// (when the request asks for it) a status outside 200 to 299. what() is a readable description.
class HttpError : public support::Error {
 public:
  explicit HttpError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// A send given up because its stop token was triggered while the exchange was under way.
class HttpAborted : public HttpError {
 public:
  HttpAborted() : HttpError("the HTTP exchange was aborted") {}
};

struct HttpClientSettings {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{30'000};
  // A PEM file of the certificate authorities to trust in place of the system's roots; empty
  // means the system's roots.
  std::string caBundle{};
};

// The next bytes of a streamed request body, nullopt once it is complete. A throw aborts the
// exchange (the body never ends like a complete one) and send rethrows it.
using BodySource = std::function<std::optional<std::string>()>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // When set, the body is this source's bytes sent with chunked transfer encoding, pulled while
  // the request is sent, and `body` is ignored. Used with methods other than GET.
  BodySource bodySource{};
  // This exchange's total time-out in place of the client's; zero means none (a long upload).
  std::optional<std::chrono::milliseconds> totalTimeout{};
  // Gives up when less than one byte a second has moved for this long, while sending or while
  // waiting for the answer (whole seconds, at least one); zero means no such limit.
  std::chrono::milliseconds stallTimeout{0};
  // When set, an answer with a status outside 200 to 299 throws HttpError.
  bool failOnErrorStatus = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // decoded when the answer was compressed
};

// Sets up the HTTP library for the whole process. Requires: called once from main before any
// other thread exists (tests that skip it still work: the library then sets itself up lazily).
void initialiseHttpLibrary();

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {}) : settings_(settings) {}

  // Throws HttpError when url is not a URL the client can send to (http or https).
  void checkUrl(const std::string& url) const;

  // Sends the request and reads the whole answer. Adds no headers of its own beyond Host,
  // Content-Length (or Transfer-Encoding: chunked for a streamed body) and Accept-Encoding (the
  // library's default Content-Type, Accept and Expect are suppressed). Throws HttpError;
  // HttpAborted when stop is triggered before the answer is complete (noticed within about a
  // second, also while the peer is silent); whatever the body source threw, when it threw.
  HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;

  const HttpClientSettings& settings() const noexcept { return settings_; }

 private:
  HttpClientSettings settings_;
};

// Exchanges sent one after another that keep their connections between them: a request to a
// server that left the last one open goes out on it, without a new connection or TLS handshake
// (a server that closed it meanwhile gets a new one). Each exchange is as HttpClient::send with
// the client's settings. Borrows client, which must outlive the session.
// Threads: one thread at a time.
class HttpSession {
 public:
  explicit HttpSession(const HttpClient& client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // As HttpClient::send.
  HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

 private:
  struct Transfer;

  const HttpClient& client_;
  std::unique_ptr<Transfer> transfer_;  // its handle holds the open connections
};

}  // namespace lumra::http
