#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "Http/HttpClient.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/HttpsStandIn.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HttpClientTest, PostsTheBodyAndDecodesGzipAnswers) {
  testsupport::TestHttpServer service;
  const std::string packed = testsupport::gzipBytes("unpacked answer");
  // Content-Length counts the packed bytes, as they travel, not the length of the unpacked text
  // the client must return.
  service.setAnswer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(packed.size()) + "\r\n\r\n" + packed);
  const HttpResponse response =
      HttpClient().send(HttpRequest{"POST", service.url() + "/x", {}, "payload"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "unpacked answer");
  const auto received = service.waitForRequests(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "payload");
}

// The pieces of a streamed body, as many as there are, sent as one chunked body.
BodySource piecesThenEnd(std::vector<std::string> pieces) {
  // The position is shared, so the lambda can advance it without being mutable, and copies of the
  // source go on from one place instead of starting over.
  auto next = std::make_shared<std::size_t>(0);
  return [pieces = std::move(pieces), next]() -> std::optional<std::string> {
    if (*next == pieces.size()) return std::nullopt;
    return pieces[(*next)++];
  };
}

TEST(HttpClientTest, StreamsABodyInChunksOfUnknownLength) {
  testsupport::TestHttpServer service(204);
  // The empty piece is the edge case: in chunked coding a chunk of size zero ends the body, so
  // passing it on as a chunk would lose the two pieces after it. Only nullopt may end the body.
  std::vector<std::string> pieces{"first,", "", std::string(200'000, 'x'), "last"};
  HttpRequest request{"PUT", service.url() + "/put", {{"Accept", "application/json"}}, ""};
  request.bodySource = piecesThenEnd(pieces);
  EXPECT_EQ(HttpClient().send(request).status, 204);
  const auto received = service.waitForRequests(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].body, "first," + std::string(200'000, 'x') + "last");
  bool chunked = false;
  // The length is not known beforehand, so no Content-Length may be sent. Content-Type and Expect
  // were not asked for, and the client must not add them by itself.
  for (const auto& [name, value] : received[0].headers) {
    EXPECT_NE(name, "Content-Length");
    EXPECT_NE(name, "Content-Type");
    EXPECT_NE(name, "Expect");
    chunked = chunked || (name == "Transfer-Encoding" && value == "chunked");
  }
  EXPECT_TRUE(chunked);
}

TEST(HttpClientTest, ASourceThatFailsAbortsTheBodyAndItsErrorComesBack) {
  testsupport::TestHttpServer service(204);
  auto calls = std::make_shared<int>(0);
  HttpRequest request{"PUT", service.url() + "/put", {}, ""};
  // Two calls give 200,000 bytes, and the third throws while the body is under way.
  request.bodySource = [calls]() -> std::optional<std::string> {
    if (++*calls == 3) throw std::runtime_error("row 3 does not read");
    return std::string(100'000, 'r');
  };
  try {
    HttpClient().send(request);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The text is what tells the source's own error from one the client might raise about the
    // broken transfer.
    EXPECT_STREQ(e.what(), "row 3 does not read");
  }
  // The body never ended, so the service never saw a whole request.
  EXPECT_TRUE(service.waitForRequests(1, 500ms).empty());
}

TEST(HttpClientTest, AStalledStreamedExchangeIsGivenUp) {
  testsupport::TestHttpServer service(200, /*hang=*/true);
  HttpRequest request{"PUT", service.url() + "/put", {}, ""};
  request.bodySource = piecesThenEnd({"rows"});
  // With the total time-out at zero, the stall time-out of 1 s is the limit under test. The
  // request found at the service afterwards shows that the exchange failed while waiting for the
  // answer, not before sending.
  request.totalTimeout = std::chrono::milliseconds(0);
  request.stallTimeout = 1s;
  EXPECT_THROW(HttpClient().send(request), HttpError);
  EXPECT_EQ(service.waitForRequests(1).size(), 1u);
}

TEST(HttpClientTest, ErrorStatusesAndBadUrlsFail) {
  testsupport::TestHttpServer service(503);
  EXPECT_THROW(HttpClient().send(HttpRequest{"GET", service.url(), {}, ""}), HttpError);
  HttpRequest lenient{"GET", service.url(), {}, ""};
  // The same 503 that throws by default comes back as an ordinary response once this is off.
  lenient.failOnErrorStatus = false;
  EXPECT_EQ(HttpClient().send(lenient).status, 503);
  // An empty text, one without a scheme, and schemes other than http and https must all be
  // refused.
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    EXPECT_THROW(HttpClient().checkUrl(url), HttpError) << url;
  }
}

TEST(HttpClientTest, SessionKeepsItsConnectionForTheNextExchange) {
  testsupport::TestHttpServer service;
  const HttpClient client;
  HttpSession session(client);
  for (const char* body : {"one", "two"}) {
    EXPECT_EQ(session.send(HttpRequest{"POST", service.url() + "/x", {}, body}).status, 200);
  }
  EXPECT_EQ(service.connectionCount(), 1u);
  // A failed exchange leaves the session usable, and a server that closes the connection after
  // its answer gets the next request on a new one.
  service.setAnswer("HTTP/1.1 500 No\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno");
  EXPECT_THROW(session.send(HttpRequest{"POST", service.url() + "/x", {}, "three"}), HttpError);
  service.setAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(session.send(HttpRequest{"POST", service.url() + "/x", {}, "four"}).body, "ok");
  const auto received = service.waitForRequests(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[3].body, "four");
  // The first three requests share one connection, which the server closes after the 500, and the
  // fourth opens the second. The failed request was received too, which is why "four" is at index
  // 3.
  EXPECT_EQ(service.connectionCount(), 2u);
}

TEST(HttpClientTest, GivesUpOnAServiceThatNeverAnswers) {
  testsupport::TestHttpServer service(200, true);
  const HttpClient client(HttpClientSettings{1000ms, 200ms, {}});
  // The test bounds the wait itself, so a client that never gives up fails here by name
  // instead of hanging until the test runner's limit.
  std::stop_source stop;
  // The future of std::async blocks in its destructor until the task ends, so the exchange must be
  // brought to an end before the test returns, also when the client's own time-out fails.
  std::future<std::string> ending = std::async(std::launch::async, [&]() -> std::string {
    try {
      client.send(HttpRequest{"GET", service.url(), {}, ""}, stop.get_token());
      return "an answer";
    } catch (const HttpAborted&) {
      // Only the test's own stop request leads here, after the 5 s wait has run out, so the text
      // names the time-out that did not work.
      return "no end after 5 s: the total time-out did not stop the exchange";
    } catch (const HttpError&) {
      return "given up";
    }
  });
  if (ending.wait_for(5s) != std::future_status::ready) {
    stop.request_stop();
    testsupport::readyWithin(ending, "the exchange to end once stopped");
  }
  EXPECT_EQ(ending.get(), "given up");
}

TEST(HttpClientTest, RefusesAnUntrustedCertificate) {
  if (::access("/usr/bin/openssl", X_OK) != 0)
    LUMRA_COMPONENT_ABSENT("the openssl command is not installed");
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("lumra-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  testsupport::ChildProcess make(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(make.waitForExit(), 0) << make.err();
  const std::uint16_t port = testsupport::freeLoopbackPort();
  testsupport::ChildProcess server(
      "/usr/bin/openssl", {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                           cert, "-key", key, "-www"});
  // Connecting before the server listens would be refused and fail for the wrong reason, so its
  // ACCEPT line is awaited.
  ASSERT_TRUE(server.waitForLine("ACCEPT")) << server.err();
  try {
    HttpClient().send(
        HttpRequest{"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const HttpError& e) {
    const std::string text = e.what();
    // HttpError alone would also cover a failed connection; the text must show that the TLS check
    // was what failed.
    EXPECT_TRUE(text.find("certificate") != std::string::npos ||
                text.find("SSL") != std::string::npos)
        << text;
  }
  fs::remove_all(dir);
}

TEST(HttpClientTest, StopAbortsAnExchangeWithASilentPeer) {
  testsupport::TestHttpServer silent(200, /*hang=*/true);
  HttpClient client;
  std::stop_source stop;
  // The stop is requested only once the service has the request, so it hits an exchange that is
  // waiting for its answer, not one yet to start.
  std::thread stopper([&] {
    silent.waitForRequests(1);
    stop.request_stop();
  });
  HttpRequest request;
  request.url = silent.url() + "/held";
  EXPECT_THROW(client.send(request, stop.get_token()), HttpAborted);
  testsupport::joinWithin(stopper, "the service to get the request");
  EXPECT_THROW(client.send(request, stop.get_token()), HttpAborted)
      << "a stopped token sends nothing";
  // Still one request: the second send, given a token already stopped, must not reach the service.
  EXPECT_EQ(silent.waitForRequests(1, std::chrono::milliseconds(0)).size(), 1u);
}

TEST(HttpClientTest, TrustsOnlyTheConfiguredCaBundle) {
  testsupport::TestCertificates certificates;
  testsupport::HttpsStandIn standIn(certificates, [](const testsupport::StandInRequest&) {
    testsupport::StandInReply reply;
    reply.body = "secure";
    return reply;
  });
  HttpRequest request;
  request.url = standIn.url() + "/";
  EXPECT_THROW(HttpClient().send(request), HttpError)
      << "the system's roots do not know the test CA";
  HttpClientSettings settings;
  // The CA file is the only change from the send that failed above, so it alone makes the
  // certificate acceptable.
  settings.caBundle = certificates.caFile().string();
  EXPECT_EQ(HttpClient(settings).send(request).body, "secure");
}

}  // namespace
}  // namespace lumra::http
