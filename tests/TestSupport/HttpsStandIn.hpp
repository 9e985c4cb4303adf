#pragma once
// A loopback HTTPS server for tests of REST peers that cannot be reached from here, with the test
// certificates it needs: a CA made at test time (trusted by the test only), a leaf for 127.0.0.1
// signed by it, and an RSA key for a service account.
//
// The server answers each request (one per connection) through a handler and records every
// request. A reply may be delayed (the wait ends early when the server stops), gzip-compressed,
// or dropped (the connection closed without an answer).
// Threads: the handler runs on the server's connection threads; everything else may be called
// from any thread. The destructor stops and joins every thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::testsupport {

// Files made with the openssl command in a fresh temporary folder, removed on destruction.
class TestCertificates {
 public:
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates();

  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  std::filesystem::path leafCertFile() const { return dir_ / "leaf.pem"; }
  std::filesystem::path leafKeyFile() const { return dir_ / "leaf.key"; }
  // A PKCS #8 PEM RSA key ("BEGIN PRIVATE KEY") and its text.
  std::filesystem::path serviceKeyFile() const { return dir_ / "service.key"; }
  std::string serviceKeyPem() const;
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

struct StandInRequest {
  std::string method;
  std::string target;                        // path and query as sent
  std::string path;                          // percent-decoded, without the query
  std::map<std::string, std::string> query;  // percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct StandInReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool gzip = false;
  std::chrono::milliseconds delay{0};
  bool drop = false;
};

// A JSON answer with that status.
StandInReply jsonReply(std::string body, int status = 200);

using StandInHandler = std::function<StandInReply(const StandInRequest&)>;

class HttpsStandIn {
 public:
  // Listens on 127.0.0.1 with the leaf certificate of certificates.
  HttpsStandIn(const TestCertificates& certificates, StandInHandler handler);
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;
  ~HttpsStandIn();

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<StandInRequest> requests() const;
  // Waits until at least count requests arrived (up to timeout); returns those received so far.
  std::vector<StandInRequest> waitForRequests(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void acceptLoop();
  void serve(int client);

  StandInHandler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Guarded by mutex_:
  std::vector<StandInRequest> received_;
  std::vector<int> openClients_;
  std::vector<std::thread> clientThreads_;
  bool stopping_ = false;
};

// Base64url without padding, decoded; nullopt for other characters.
std::optional<std::string> base64UrlDecode(std::string_view text);
// Whether signature is a valid RS256 signature of data under the PEM key's public half.
bool verifyRs256(const std::string& pem, std::string_view data, std::string_view signature);
// The header and claims (JSON texts) of the JWT bearer assertion in a token request's form body,
// once its grant type and its RS256 signature under the PEM key's public half are checked;
// nullopt when either is wrong.
std::optional<std::pair<std::string, std::string>> verifiedAssertion(const std::string& formBody,
                                                                     const std::string& keyPem);
// The gzip form of bytes.
std::string gzipBytes(std::string_view bytes);

}  // namespace lumra::testsupport
