#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Http/ConnectionTable.hpp"
#include "Http/FailureStatus.hpp"
#include "Http/HttpServer.hpp"
#include "Http/StaticFiles.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Platform.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PeakMemory.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/RawConnection.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::http {
namespace {

using namespace std::chrono_literals;
using testsupport::sendHttp;

// Yields the given elements, then fails when failAtEnd is set.
class ListSource final : public ChunkSource {
 public:
  ListSource(std::vector<StreamElement> elements, bool failAtEnd)
      : elements_(std::move(elements)), failAtEnd_(failAtEnd) {}
  std::optional<StreamElement> next() override {
    if (index_ < elements_.size()) return elements_[index_++];
    if (failAtEnd_) throw std::runtime_error("source broke");
    return std::nullopt;
  }

 private:
  std::vector<StreamElement> elements_;
  bool failAtEnd_;
  std::size_t index_ = 0;
};

Response streamed(std::vector<StreamElement> elements, bool failAtEnd) {
  return streamResponse(
      200, {},
      StreamingResponse{{{"Content-Type", "text/csv"}},
                        std::make_unique<ListSource>(std::move(elements), failAtEnd)});
}

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest()
      : server_(
            HttpServerSettings{0},
            [this](const Request& r, support::ResourceScope& s) { return answer(r, s); },
            [this](const std::optional<std::string>& request, const std::string& message) {
              std::lock_guard<std::mutex> lock(mutex_);
              reports_.push_back({request.value_or("<none>"), message});
            }) {
    server_.start({});
  }

  Response answer(const Request& request, support::ResourceScope& scope) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/fail") throw std::runtime_error("handler broke");
    if (path == "/fail-bad-request") {
      throw support::Error(support::ErrorKind::BadRequest, "bad bid");
    }
    if (path == "/fail-not-found") throw support::Error(support::ErrorKind::NotFound, "no such");
    if (path == "/fail-external") throw support::Error(support::ErrorKind::External, "db down");
    if (path == "/stream")
      return streamed({StreamChunk{"a"}, StreamFlush{}, StreamChunk{"b"}}, false);
    if (path == "/stream-empty") return streamed({}, false);
    if (path == "/stream-cut") return streamed({StreamChunk{"partial"}}, true);
    if (path == "/stream-fail-at-once") return streamed({}, true);
    if (path == "/scoped") {
      scope.registerRelease([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
      });
    }
    return textResponse(200, {}, request.method + " " + request.target);
  }

  std::vector<std::pair<std::string, std::string>> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  int released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }

  HttpServer server_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reports_;  // guarded by mutex_
  int released_ = 0;                                          // guarded by mutex_
};

TEST_F(HttpServerTest, PassesAnyMethodAndTheRawTarget) {
  const auto response = sendHttp(server_.port(), "get", "/a%2Fb?x=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "get /a%2Fb?x=1");
}

TEST_F(HttpServerTest, RefusesForeignHostsAndOrigins) {
  const std::string port = std::to_string(server_.port());
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{{"Host", "127.0.0.1:" + port}}, 200},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "[::1]:" + port}}, 200},
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Host", ""}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Origin", "http://localhost:" + port}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      // What a browser says of a request, Origin or not (no-cors GETs carry none).
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "Cross-Site"}}, 403},
      {{{"Sec-Fetch-Site", ""}}, 403},
      // Which of two a browser sent cannot be told, in either order.
      {{{"Origin", "http://127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, 400},
      {{{"Origin", "http://evil.example"}, {"origin", "http://127.0.0.1:" + port}}, 400},
      {{{"Origin", "http://127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 400},
      {{{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "cross-site"}}, 400},
      {{{"Sec-Fetch-Site", "cross-site"}, {"sec-fetch-site", "same-origin"}}, 400},
      {{{"Host", "127.0.0.1:" + port}, {"Host", "evil.example:" + port}}, 400},
  };
  for (const auto& c : cases) {
    const auto response = sendHttp(server_.port(), "GET", "/x", c.headers);
    const auto& [name, value] = c.headers.back();
    EXPECT_EQ(response.status, c.status) << name << ": " << value;
    if (c.status == 400) {
      EXPECT_EQ(support::parseJson(response.body),
                support::parseJson(R"({"status":400,"message":"request refused: more than one )" +
                                   c.headers.front().first + R"( header"})"))
          << name << ": " << value;
    }
    if (c.status != 403) continue;
    const auto body = support::parseJson(response.body);
    EXPECT_EQ(*body.asObject()->find("status"), support::Json(403));
    if (name != "Host") {
      EXPECT_EQ(body,
                support::parseJson(R"({"status":403,"message":"request refused: foreign Origin"})"))
          << name << ": " << value;
    }
  }
}

// Every account of the machine reaches 127.0.0.1. Another one's connections are closed before
// anything of them is read (so no handler runs) and reported at a bounded rate; the server's own
// user is served as before.
TEST_F(HttpServerTest, AnotherLocalAccountIsTurnedAwayBeforeAnyRequestIsRead) {
  if (!testsupport::otherLocalUserAvailable())
    LUMRA_COMPONENT_ABSENT(testsupport::kNoOtherLocalUser);
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/scoped";
  const std::vector<std::string> curl = {"-sS", "--max-time", "20", "-w", "%{http_code}", url};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const testsupport::CommandLine other = testsupport::asOtherLocalUser("/usr/bin/curl", curl);
    testsupport::ChildProcess process(other.program, other.args);
    const std::optional<int> status = process.waitForExit(30s);
    ASSERT_TRUE(status) << "curl as another user still runs";
    EXPECT_NE(*status, 0) << attempt;
    EXPECT_EQ(process.out(), "000") << attempt << ": " << process.err();
  }
  testsupport::ChildProcess own("/usr/bin/curl", curl);
  EXPECT_EQ(own.waitForExit(30s), 0) << own.err();
  EXPECT_EQ(own.out(), "GET /scoped200");
  // The first refusal is reported (before the next connection is accepted); the others within the
  // report interval are only counted.
  const auto seen = reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "<none>");
  EXPECT_EQ(seen[0].second,
            "refused a connection from another local user: its socket belongs to uid " +
                std::to_string(testsupport::kOtherLocalUid) + ", not to this process's user (uid " +
                std::to_string(::geteuid()) + ")");
  for (int attempt = 0; attempt < 3000 && released() < 1; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(released(), 1) << "only the own user's request ran";
}

TEST_F(HttpServerTest, HandlerFailureIsAnswered500AndReportedWithMaskedRequest) {
  const auto response =
      sendHttp(server_.port(), "POST", "/fail?q=1", {{"Cookie", "session=s3cret"}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_EQ(support::parseJson(response.body),
            support::parseJson(R"({"status":500,"message":"handler broke"})"));
  const auto seen = reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, "handler broke");
  EXPECT_NE(seen[0].first.find("POST /fail?q=1"), std::string::npos);
  EXPECT_EQ(seen[0].first.find("s3cret"), std::string::npos);
  EXPECT_EQ(sendHttp(server_.port(), "GET", "/next").status, 200);
}

TEST_F(HttpServerTest, StreamsChunksInOrder) {
  const auto response = sendHttp(server_.port(), "GET", "/stream");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(response.header("Content-Type"), "text/csv");
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.body, "ab");

  const auto empty = sendHttp(server_.port(), "GET", "/stream-empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.complete);
  EXPECT_EQ(empty.body, "");
}

TEST_F(HttpServerTest, StreamFailingMidwayIsCutOffWithoutFinalChunk) {
  const auto response = sendHttp(server_.port(), "GET", "/stream-cut");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "partial");
  EXPECT_FALSE(response.complete);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].second, "source broke");
}

// The kind of an escaping error chooses the status, and the message stays the error's text. Only
// a fault of the server's (5xx) is reported: a refusal of the request answered whole is the
// client's to mend, and its request (a long target) would fill the log for nothing.
TEST_F(HttpServerTest, AnEscapingErrorIsAnsweredWithTheStatusOfItsKindAndOnlyAFaultReported) {
  const struct {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {"/fail-bad-request", 400, "bad bid"},
      {"/fail-not-found", 404, "no such"},
      {"/fail-external", 500, "db down"},
  };
  for (const auto& c : cases) {
    const auto response = sendHttp(server_.port(), "GET", c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(support::parseJson(response.body),
              support::Json(support::JsonObject{{"status", c.status}, {"message", c.message}}))
        << c.path;
  }
  const auto seen = reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, "db down");
}

TEST(FailureStatusTest, EachKindHasItsStatus) {
  using support::ErrorKind;
  const std::pair<ErrorKind, int> cases[] = {
      {ErrorKind::BadRequest, 400}, {ErrorKind::Forbidden, 403}, {ErrorKind::NotFound, 404},
      {ErrorKind::Conflict, 409},   {ErrorKind::External, 500},  {ErrorKind::Internal, 500},
  };
  for (const auto& [kind, status] : cases) {
    EXPECT_EQ(statusOfFailure(support::Error(kind, "x")), status) << static_cast<int>(kind);
  }
  EXPECT_EQ(statusOfFailure(std::runtime_error("x")), 500);
  EXPECT_EQ(statusOfFailure(std::bad_alloc()), 500);
}

TEST_F(HttpServerTest, StreamFailingBeforeAnyByteIsAnswered500) {
  const auto response = sendHttp(server_.port(), "GET", "/stream-fail-at-once");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.complete);
}

TEST_F(HttpServerTest, RequestScopeIsClosedAfterTheResponse) {
  EXPECT_EQ(sendHttp(server_.port(), "GET", "/scoped").status, 200);
  // The release runs right after the answer went out; wait for it with a generous bound.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (released_ == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(released_, 1);
}

TEST_F(HttpServerTest, HeadAnswerCarriesNoBodySoTheConnectionStaysInStep) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  const std::string raw = testsupport::sendRaw(
      server_.port(), "HEAD /first HTTP/1.1\r\n" + host + "\r\nGET /second HTTP/1.1\r\n" + host +
                          "Connection: close\r\n\r\n");
  EXPECT_EQ(raw.find("HEAD /first"), std::string::npos) << raw;
  const std::size_t second = raw.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << raw;
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
  EXPECT_EQ(testsupport::parseHttpResponse(raw.substr(second)).body, "GET /second");
}

TEST_F(HttpServerTest, ListensOnlyOn127001) {
  // Every 127/8 address reaches this machine, so 127.0.0.2 shows the bind is to one address.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_.port());
  ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr), 1);
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(connected, -1);
  EXPECT_EQ(error, ECONNREFUSED);
}

// The limit is the lower of the server's and the one chosen for the request, whether the body
// declares its length or comes in chunks.
TEST(HttpServerLimitTest, OversizedBodyIsAnswered413) {
  HttpServer server(
      HttpServerSettings{0, 1000},
      [](const Request&, support::ResourceScope&) { return textResponse(200, {}, "handled"); }, {},
      [](const Request& request) -> std::size_t { return request.target == "/small" ? 16 : 5000; });
  server.start({});
  auto chunked = [](std::string_view body) {
    std::ostringstream out;
    out << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    return out.str();
  };
  const std::string big(100'000, 'x');
  const std::string mid(500, 'x');
  const struct {
    const char* target;
    std::string framing;  // the header lines that frame the body, then the body
    int status;
  } cases[] = {
      {"/small", "Content-Length: 17\r\n\r\n" + std::string(17, 'x'), 413},
      {"/small", "Transfer-Encoding: chunked\r\n\r\n" + chunked(mid), 413},
      {"/small", "Content-Length: 16\r\n\r\n" + std::string(16, 'x'), 200},
      {"/other", "Content-Length: 500\r\n\r\n" + mid, 200},
      {"/other", "Content-Length: 100000\r\n\r\n" + big, 413},
      {"/other", "Transfer-Encoding: chunked\r\n\r\n" + chunked(big), 413},
  };
  for (const auto& c : cases) {
    const std::string raw = testsupport::sendRaw(
        server.port(), std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\nConnection: close\r\n" + c.framing);
    const auto response = testsupport::parseHttpResponse(raw);
    EXPECT_EQ(response.status, c.status) << c.target << " " << c.framing.substr(0, 40);
    if (c.status == 413) {
      EXPECT_EQ(support::parseJson(response.body),
                support::parseJson(R"({"status":413,"message":"request body too large"})"));
    } else {
      EXPECT_EQ(response.body, "handled");
    }
  }
}

// The request target and the header lines have limits of their own: a target far longer than the
// header limit is served, and neither a long target nor long lines borrow the other's room.
TEST(HttpServerLimitTest, TargetAndHeaderLinesAreBoundedApart) {
  HttpServer server(HttpServerSettings{.headerLimit = 1000, .targetLimit = 100'000},
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {}, std::to_string(request.target.size()));
                    },
                    {});
  server.start({});
  const std::string lines = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const struct {
    const char* name;
    std::size_t target;  // the target's length
    std::size_t extra;   // the length of one more header line's value
    int status;
    const char* message;
  } cases[] = {
      {"a target at its limit", 100'000, 0, 200, ""},
      {"a target past its limit", 100'001, 0, 414, "request target too long"},
      {"a target past the whole header's room", 200'000, 0, 414, "request target too long"},
      {"lines past their limit beside a short target", 10, 1000, 431, "request header too large"},
      {"lines past their limit beside a long target", 90'000, 1000, 431,
       "request header too large"},
      {"lines past the whole header's room", 10, 200'000, 431, "request header too large"},
      {"one line longer than the parser holds", 10, 70'000, 431, "request header too large"},
      {"lines within their limit beside a long target", 90'000, 800, 200, ""},
  };
  for (const auto& c : cases) {
    const std::string target = "/" + std::string(c.target - 1, 'a');
    const std::string extra = c.extra == 0 ? "" : "X-Extra: " + std::string(c.extra, 'b') + "\r\n";
    const auto response = testsupport::parseHttpResponse(testsupport::sendRaw(
        server.port(),
        "GET " + target + " HTTP/1.1\r\n" + lines + extra + "Connection: close\r\n\r\n"));
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(response.body, std::to_string(c.target)) << c.name;
    } else {
      EXPECT_EQ(support::parseJson(response.body),
                support::Json(support::JsonObject{{"status", c.status}, {"message", c.message}}))
          << c.name;
    }
  }
}

// The header lines get headerLimit bytes (16 KiB) as sent, their line ends included: thousands of
// empty fields, one long line and values with blanks around them each fill it to the byte, and
// one byte more is answered 431.
TEST(HttpServerLimitTest, HeaderLinesAreCountedAsSentUpToTheirLimit) {
  const HttpServerSettings settings{0};
  ASSERT_EQ(settings.headerLimit, 16u * 1024);
  HttpServer server(settings,
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {}, std::to_string(request.headers.size()));
                    },
                    {});
  server.start({});
  const std::string fixed =
      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nConnection: close\r\n";
  // Lines of the given kind until the header lines are exactly `bytes` long, the last one padded.
  const auto linesOf = [&fixed](std::string_view line, std::size_t bytes) {
    std::string lines = fixed;
    while (!line.empty() && lines.size() + line.size() + 8 <= bytes) lines += line;
    return lines + "p:" + std::string(bytes - lines.size() - 4, 'x') + "\r\n";
  };
  const std::size_t limit = settings.headerLimit;
  const struct {
    const char* name;
    std::string lines;
    int status;
  } cases[] = {
      {"empty fields", linesOf("a:\r\n", limit), 200},
      {"empty fields and a byte", linesOf("a:\r\n", limit + 1), 431},
      {"one long line", linesOf("", limit), 200},
      {"one long line and a byte", linesOf("", limit + 1), 431},
      {"values with blanks around them", linesOf("a:   b   \r\n", limit), 200},
      {"values with blanks around them and a byte", linesOf("a:   b   \r\n", limit + 1), 431},
  };
  for (const auto& c : cases) {
    const std::string raw =
        testsupport::sendRaw(server.port(), "GET /lines HTTP/1.1\r\n" + c.lines + "\r\n");
    const auto response = testsupport::parseHttpResponse(raw);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << raw.substr(0, 200);
    if (c.status == 431) {
      EXPECT_EQ(support::parseJson(response.body),
                support::parseJson(R"({"status":431,"message":"request header too large"})"))
          << c.name;
    }
  }
}

// A target's path segments and query parameters together are bounded at their count: one of
// exactly the limit's pieces is served whole, one more is refused before it is split.
TEST(HttpServerLimitTest, TargetPiecesAreBoundedAtTheirCount) {
  HttpServer server(HttpServerSettings{},
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {},
                                          std::to_string(request.segments.size()) + " " +
                                              std::to_string(request.query.size()));
                    },
                    {});
  server.start({});
  const std::size_t limit = HttpServerSettings{}.targetPieceLimit;
  const struct {
    std::size_t segments;
    std::size_t parameters;
    int status;
  } cases[] = {
      {limit, 0, 200},         {limit - 400, 400, 200}, {limit + 1, 0, 414},
      {limit - 400, 401, 414}, {1, limit, 414},
  };
  for (const auto& c : cases) {
    std::string target;
    for (std::size_t i = 0; i < c.segments; ++i) target += "/s";
    for (std::size_t i = 0; i < c.parameters; ++i)
      target += (i == 0 ? "?p=" : "&p=") + std::to_string(i);
    const std::string named =
        std::to_string(c.segments) + " segments, " + std::to_string(c.parameters) + " parameters";
    const auto response = testsupport::parseHttpResponse(testsupport::sendRaw(
        server.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(response.status, c.status) << named;
    if (c.status == 200) {
      EXPECT_EQ(response.body, std::to_string(c.segments) + " " + std::to_string(c.parameters))
          << named;
    } else {
      EXPECT_EQ(
          support::parseJson(response.body),
          support::Json(support::JsonObject{
              {"status", 414},
              {"message", "request target too long: it has more than " + std::to_string(limit) +
                              " path segments and query parameters together"}}))
          << named;
    }
  }
}

// Yields count chunks of chunkBytes.
class RepeatSource final : public ChunkSource {
 public:
  RepeatSource(std::size_t count, std::size_t chunkBytes) : left_(count), chunk_(chunkBytes, 's') {}
  std::optional<StreamElement> next() override {
    if (left_ == 0) return std::nullopt;
    --left_;
    return StreamChunk{chunk_};
  }

 private:
  std::size_t left_;
  std::string chunk_;
};

// Answers larger than any socket buffer, to peers that read them slowly or not at all, with a
// short bound on writes that make no progress.
class HttpServerWriteStallTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kChunkBytes = 64u * 1024;
  static constexpr std::size_t kAnswerBytes = 256 * kChunkBytes;
  static constexpr std::chrono::milliseconds kStallBound = 1s;

  HttpServerWriteStallTest()
      : server_(HttpServerSettings{.writeStallTimeout = kStallBound},
                [this](const Request& r, support::ResourceScope& s) { return answer(r, s); }, {}) {
    server_.start({});
  }

  Response answer(const Request& request, support::ResourceScope& scope) {
    scope.registerRelease([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      changed_.notify_all();
    });
    if (request.target == "/buffered") return textResponse(200, {}, std::string(kAnswerBytes, 'b'));
    return streamResponse(
        200, {},
        StreamingResponse{{},
                          std::make_unique<RepeatSource>(kAnswerBytes / kChunkBytes, kChunkBytes)});
  }

  bool releasedWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [this] { return released_; });
  }

  std::string get(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
           "\r\nConnection: close\r\n\r\n";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;  // guarded by mutex_
  // Last, so its connections (whose scopes signal the members above) end first.
  HttpServer server_;
};

TEST_F(HttpServerWriteStallTest, APeerThatReadsNothingIsClosedAndTheRequestScopeReleased) {
  for (const char* target : {"/buffered", "/streamed"}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = false;
    }
    testsupport::RawConnection peer(server_.port(), 4096);
    ASSERT_TRUE(peer.send(get(target)));
    EXPECT_TRUE(releasedWithin(30 * kStallBound)) << target;
    // What the kernel had taken still arrives, then the end: the answer was cut short.
    EXPECT_TRUE(peer.closedWithin(30s)) << target;
    EXPECT_LT(peer.received().size(), kAnswerBytes) << target;
  }
}

// A peer that takes a little at a time never lets the send buffer drain far enough to report
// room, yet it is moving: it must get the whole answer.
TEST_F(HttpServerWriteStallTest, ASlowButMovingPeerGetsTheWholeAnswer) {
  testsupport::RawConnection peer(server_.port(), 4096);
  ASSERT_TRUE(peer.send(get("/streamed")));
  const auto slowUntil = std::chrono::steady_clock::now() + 3 * kStallBound;
  while (std::chrono::steady_clock::now() < slowUntil) {
    peer.readSome(2048, 100ms);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(peer.closedWithin(30s));
  const auto response = testsupport::parseHttpResponse(peer.received());
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.body.size(), kAnswerBytes);
}

// Bodies the server holds at once share one budget: a body that would pass it is answered 503
// whether its length is declared or it grows in chunks, and what a finished request held is free
// again.
TEST(HttpServerBudgetTest, ABodyPastTheSharedBudgetIsAnswered503) {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;  // guarded by mutex
  bool letGo = false;    // guarded by mutex
  HttpServer server(HttpServerSettings{.bodyBudget = 1000},
                    [&](const Request& request, support::ResourceScope&) {
                      if (request.target == "/hold") {
                        std::unique_lock<std::mutex> lock(mutex);
                        holding = true;
                        changed.notify_all();
                        (void)changed.wait_for(lock, testsupport::kWaitBound,
                                               [&] { return letGo; });
                      }
                      return textResponse(200, {}, "took " + std::to_string(request.body.size()));
                    },
                    {});
  server.start({});
  const std::string port = std::to_string(server.port());
  auto post = [&](const std::string& framing) {
    return testsupport::parseHttpResponse(testsupport::sendRaw(
        server.port(),
        "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n" + framing));
  };
  auto declared = [](std::size_t bytes) {
    return "Content-Length: " + std::to_string(bytes) + "\r\n\r\n" + std::string(bytes, 'd');
  };
  std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 10; ++i) chunked += "32\r\n" + std::string(50, 'c') + "\r\n";
  chunked += "0\r\n\r\n";

  std::thread holder([&] {
    EXPECT_EQ(sendHttp(server.port(), "POST", "/hold", {}, std::string(600, 'h')).body, "took 600");
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return holding; }));
  }
  const support::Json refused = support::parseJson(
      R"({"status":503,"message":"request body refused: the request bodies the server holds at once would pass its budget of 1000 bytes; try again once other requests are done"})");
  const struct {
    const char* name;
    std::string framing;
    int status;
  } cases[] = {
      {"declared past the budget", declared(500), 503},
      {"growing past the budget", chunked, 503},
      {"within what is left", declared(300), 200},
  };
  for (const auto& c : cases) {
    const auto response = post(c.framing);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 503 && response.status == 503) {
      EXPECT_EQ(support::parseJson(response.body), refused) << c.name;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    letGo = true;
  }
  changed.notify_all();
  testsupport::joinWithin(holder, "the holding thread to end");
  EXPECT_EQ(post(declared(500)).body, "took 500");
  EXPECT_EQ(post(chunked).body, "took 500");
}

// A body refused for the budget gives its claim back before its answer and the drain after it,
// which lasts while the sender goes on: a request meanwhile gets the whole budget.
TEST(HttpServerBudgetTest, ARefusedBodyGivesItsClaimBackBeforeItsDrain) {
  constexpr std::size_t kBudget = 1000;
  HttpServer server(HttpServerSettings{.bodyBudget = kBudget},
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {}, "took " + std::to_string(request.body.size()));
                    },
                    {});
  server.start({});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string chunk = "32\r\n" + std::string(50, 'c') + "\r\n";
  testsupport::RawConnection refused(server.port());
  ASSERT_TRUE(refused.send("POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"));
  // The body's memory grows by doubling, so it held more than half the budget when refused.
  for (std::size_t sent = 0; sent <= kBudget && refused.send(chunk); sent += 50) {
  }
  ASSERT_TRUE(refused.readUntil("\r\n\r\n", 30s).starts_with("HTTP/1.1 503")) << refused.received();
  std::jthread trickle([&refused, &chunk](std::stop_token stop) {
    while (!stop.stop_requested() && refused.send(chunk)) std::this_thread::sleep_for(50ms);
  });
  const auto meanwhile = testsupport::parseHttpResponse(
      testsupport::sendRaw(server.port(), "POST /x HTTP/1.1\r\n" + host +
                                              "Connection: close\r\nContent-Length: 600\r\n\r\n" +
                                              std::string(600, 'd')));
  EXPECT_EQ(meanwhile.status, 200) << meanwhile.body;
  EXPECT_EQ(meanwhile.body, "took 600");
  trickle.request_stop();
  testsupport::joinWithin(trickle, "the trickling thread to end");
}

TEST_F(HttpServerTest, PeerLeavingMidRequestIsNotReported) {
  testsupport::sendAndHangUp(
      server_.port(), "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nshort");
  EXPECT_EQ(sendHttp(server_.port(), "GET", "/after").status, 200);
  EXPECT_TRUE(reports().empty());
}

// Only a Content-Length or one "chunked" frames a body: under any other coding the server would
// read the body as a second request, so such a request is refused and nothing after it is served.
TEST(HttpServerFramingTest, ATransferEncodingOtherThanOneChunkedIsRefusedAndClosed) {
  std::mutex mutex;
  std::vector<std::string> handled;  // guarded by mutex
  HttpServer server(HttpServerSettings{0},
                    [&](const Request& request, support::ResourceScope&) {
                      std::lock_guard<std::mutex> lock(mutex);
                      handled.push_back(request.method + " " + request.target);
                      return textResponse(200, {}, "handled");
                    },
                    {});
  server.start({});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string smuggled = "DELETE /client/run/aaaaaaaaaaaaaaaa HTTP/1.1\r\n" + host + "\r\n";
  const struct {
    const char* name;
    std::string framing;  // header lines and the blank line
    int status;
  } cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n\r\n", 501},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      // The parser stops at a second field after "chunked": still ours to answer, as the others.
      {"chunked then gzip", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"chunked twice in two fields",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"identity", "Transfer-Encoding: identity\r\n\r\n", 501},
      {"beside a length", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a length after it", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {"gzip beside a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    testsupport::RawConnection connection(server.port());
    connection.send("POST /client/lexSql HTTP/1.1\r\n" + host + c.framing + smuggled);
    EXPECT_TRUE(connection.closedWithin(5s)) << c.name;
    const auto response = testsupport::parseHttpResponse(connection.received());
    EXPECT_EQ(response.status, c.status) << c.name << ": " << connection.received();
    const std::string message = c.status == 501
                                    ? R"(the only Transfer-Encoding served is a single \"chunked\")"
                                    : "a Transfer-Encoding beside a Content-Length";
    EXPECT_NE(response.body.find(message), std::string::npos) << c.name << ": " << response.body;
    EXPECT_EQ(connection.received().find("HTTP/1.1", 1), std::string::npos) << c.name;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(handled.empty()) << handled.front();
  }
  // One "chunked", in any case and with blanks around it, frames the body as before.
  const std::string raw = testsupport::sendRaw(
      server.port(),
      "POST /chunked HTTP/1.1\r\n" + host +
          "Connection: close\r\nTransfer-Encoding:  Chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(testsupport::parseHttpResponse(raw).status, 200) << raw;
}

// A line of a chunked body ends in CR LF: one that ends in a bare LF, wherever it is (a chunk's
// size line, with or without an extension, the end of its data, the last chunk, a trailer, the
// final empty line), is answered 400 at once, also when nothing follows it, while a bare LF or CR
// inside a chunk's data is data. Each body is sent whole, and cut right after its first bare LF.
TEST(HttpServerFramingTest, ABareLineFeedInTheFramingOfAChunkedBodyIsAnswered400AtOnce) {
  HttpServer server(HttpServerSettings{0},
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {}, "body " + request.body);
                    },
                    {});
  server.start({});
  const std::string head =
      "POST /chunked HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string body;
    const char* served;  // the body the application gets; nullptr for a 400
  } cases[] = {
      {"a size line", "4\nab\r\n\r\n0\r\n\r\n", nullptr},
      {"a size line with data of no CR LF", "4\nabcd", nullptr},
      {"a size line with an extension", "4;a=b\nabcd\r\n0\r\n\r\n", nullptr},
      {"the end of a chunk's data", "4\r\nabcd\n0\r\n\r\n", nullptr},
      {"the last chunk", "4\r\nabcd\r\n0\n\r\n", nullptr},
      {"a trailer", "4\r\nabcd\r\n0\r\nX-Trailer: t\n\r\n", nullptr},
      {"the final line", "4\r\nabcd\r\n0\r\n\n", nullptr},
      {"line feeds and carriage returns in the data", "6\r\na\nb\rc\n\r\n2\r\n\n\n\r\n0\r\n\r\n",
       "a\nb\rc\n\n\n"},
      {"a trailer in CR LF", "4\r\nabcd\r\n0\r\nX-Trailer: t\r\n\r\n", "abcd"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bodies{c.body};
    if (c.served == nullptr) {
      // Cut after the first LF that has no CR before it.
      std::size_t at = c.body.find('\n');
      while (at > 0 && c.body[at - 1] == '\r') at = c.body.find('\n', at + 1);
      bodies.push_back(c.body.substr(0, at + 1));
    }
    for (const std::string& body : bodies) {
      const std::string name = std::string(c.name) + (body.size() < c.body.size() ? ", cut" : "");
      testsupport::RawConnection connection(server.port());
      connection.send(head + body);
      EXPECT_TRUE(connection.closedWithin(10s)) << name;
      const auto response = testsupport::parseHttpResponse(connection.received());
      if (c.served == nullptr) {
        EXPECT_EQ(response.status, 400) << name << ": " << connection.received();
        EXPECT_EQ(support::parseJson(response.body),
                  support::parseJson(R"({"status":400,"message":"malformed request"})"))
            << name;
      } else {
        EXPECT_EQ(response.status, 200) << name << ": " << connection.received();
        EXPECT_EQ(response.body, std::string("body ") + c.served) << name;
      }
    }
  }
  // A CR LF that comes in two reads ends its line as any other.
  testsupport::RawConnection connection(server.port());
  connection.send(head + "4\r");
  ASSERT_TRUE(connection.waitUntilPeerHasRead(10s));
  connection.send("\nabcd\r");
  ASSERT_TRUE(connection.waitUntilPeerHasRead(10s));
  connection.send("\n0\r\n\r\n");
  EXPECT_TRUE(connection.closedWithin(10s));
  EXPECT_EQ(testsupport::parseHttpResponse(connection.received()).body, "body abcd");
}

// A connection waits for its next request as long as the idle time, however much shorter the
// header's time is: that bounds only the rest of a header once its first bytes have come.
TEST(HttpServerTimeoutTest, AConnectionWaitsTheIdleTimeForItsNextRequestAndTheHeaderTimeForItsEnd) {
  HttpServerSettings settings{0};
  settings.idleTimeout = 30s;
  settings.headerTimeout = 200ms;
  HttpServer server(settings,
                    [](const Request& request, support::ResourceScope&) {
                      return textResponse(200, {}, "served " + request.target);
                    },
                    {});
  server.start({});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  testsupport::RawConnection kept(server.port());
  kept.send("GET /first HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_NE(kept.readUntil("served /first", 10s).find("served /first"), std::string::npos);
  // Idle for five header times.
  std::this_thread::sleep_for(1s);
  kept.send("GET /second HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(kept.readUntil("served /second", 10s).find("served /second"), std::string::npos)
      << "the idle connection was closed before the idle time";

  testsupport::RawConnection unfinished(server.port());
  unfinished.send("GET /third HTTP/1.1\r\n" + host);
  EXPECT_TRUE(unfinished.closedWithin(10s)) << "a header left unfinished was waited for";
  EXPECT_EQ(unfinished.received().find("served"), std::string::npos);
}

// Every line of a header ends in CR LF. One that ends otherwise (a bare LF, the empty line's too,
// or a CR before anything but LF) can never parse, and is answered 400 as soon as it comes, with
// nothing sent after it and whatever the request's framing: the parser alone would wait to see
// the byte after it, until the header time-out, here far beyond the test's waits. Lines that end
// as they should are served, however the pieces fall, and a folded line (obs-fold) is unfolded.
TEST(HttpServerFramingTest, AHeaderLineEndOtherThanCrLfIsAnswered400AsSoonAsItComes) {
  HttpServerSettings settings{0};
  settings.headerTimeout = 120s;
  HttpServer server(settings,
                    [](const Request& request, support::ResourceScope&) {
                      const Header* folded = findHeader(request.headers, "X-Folded");
                      return textResponse(
                          200, {},
                          "body " + request.body + (folded ? " folded " + folded->value : ""));
                    },
                    {});
  server.start({});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  const std::string get = "GET /x HTTP/1.1\r\n" + host;
  const std::string post = "POST /x HTTP/1.1\r\n" + host;
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // each sent once the server has read the one before
    const char* served;               // the body the application answers; nullptr for a 400
  } cases[] = {
      {"the empty line a bare LF", {get + "\r\n\n"}, nullptr},
      {"the empty line a bare LF, right after the request line",
       {"GET /x HTTP/1.1\r\n\n"},
       nullptr},
      {"the empty line a bare LF, a body declared and not sent",
       {post + "\r\nContent-Length: 5\r\n\n"},
       nullptr},
      {"the empty line a bare LF, a body declared and sent",
       {post + "\r\nContent-Length: 5\r\n\nhello"},
       nullptr},
      {"the empty line a bare LF, a chunked body not sent",
       {post + "\r\nTransfer-Encoding: chunked\r\n\n"},
       nullptr},
      {"the empty line a bare LF, after lines sent apart",
       {get + "\r\n", "X-A: 1\r\n", "X-B: 2\r\n\n"},
       nullptr},
      {"a line ending in a bare LF", {get + "\n"}, nullptr},
      {"a line ending in a bare LF, sent apart", {get + "\r\n", "X-A: 1\n"}, nullptr},
      {"a CR before another byte", {get + "\rX"}, nullptr},
      {"a bare LF first", {"\n"}, nullptr},
      {"CR LF split between pieces",
       {"GET /x HTTP/1.1\r", "\n" + host + "\r", "\n\r", "\n"},
       "body "},
      {"a body after CR LF CR LF", {post + "\r\nContent-Length: 5\r\n\r\nhello"}, "body hello"},
      {"a folded line", {get + "\r\nX-Folded: a\r\n b\r\n\r\n"}, "body  folded a b"},
  };
  for (const auto& c : cases) {
    testsupport::RawConnection connection(server.port());
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(connection.waitUntilPeerHasRead(30s)) << c.name;
      connection.send(piece);
    }
    if (c.served == nullptr) {
      EXPECT_TRUE(connection.closedWithin(30s)) << c.name;
      const auto response = testsupport::parseHttpResponse(connection.received());
      EXPECT_EQ(response.status, 400) << c.name << ": " << connection.received();
      EXPECT_EQ(support::parseJson(response.body),
                support::parseJson(R"({"status":400,"message":"malformed request"})"))
          << c.name;
    } else {
      const std::string raw = connection.readUntil(c.served, 30s);
      const auto response = testsupport::parseHttpResponse(raw);
      EXPECT_EQ(response.status, 200) << c.name << ": " << raw;
      EXPECT_EQ(response.body, c.served) << c.name;
    }
  }
}

// A Content-Length is a decimal numeral of any length: one past what 64 bits hold names a body
// too large for any limit (413, as for a large one), not a malformed request; any other value
// that is no length is malformed (400). Either way the connection is closed.
TEST(HttpServerFramingTest, AContentLengthPast64BitsIsABodyTooLarge) {
  HttpServer server(
      HttpServerSettings{0},
      [](const Request&, support::ResourceScope&) { return textResponse(200, {}, "served"); }, {});
  server.start({});
  const std::string head =
      "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const struct {
    std::string lines;
    int status;
  } cases[] = {
      {"Content-Length: 18446744073709551615\r\n", 413},
      {"Content-Length: 18446744073709551616\r\n", 413},
      {"content-length:  000018446744073709551616 \r\n", 413},
      {"Content-Length: 100000000000000000000000000000000000000\r\n", 413},
      {"Content-Length: 18446744073709551616\r\nContent-Length: 18446744073709551616\r\n", 413},
      {"Content-Length: 5\r\nContent-Length: 18446744073709551616\r\n", 400},
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: 1e3\r\n", 400},
      {"Content-Length: 0x10\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 18446744073709551616\r\n", 400},
  };
  for (const auto& c : cases) {
    testsupport::RawConnection connection(server.port());
    connection.send(head + c.lines + "\r\n");
    EXPECT_TRUE(connection.closedWithin(30s)) << c.lines;
    const auto response = testsupport::parseHttpResponse(connection.received());
    EXPECT_EQ(response.status, c.status) << c.lines << connection.received();
    if (c.status == 413) {
      EXPECT_EQ(support::parseJson(response.body),
                support::parseJson(R"({"status":413,"message":"request body too large"})"))
          << c.lines;
    }
  }
}

// A server of two connections whose handler holds each request until the test lets it go.
class HttpServerFullTableTest : public ::testing::Test {
 protected:
  HttpServerFullTableTest()
      : server_(
            [] {
              HttpServerSettings settings{0};
              settings.maxConnections = 2;
              return settings;
            }(),
            [this](const Request& request, support::ResourceScope&) {
              if (request.target == "/hold") {
                std::unique_lock<std::mutex> lock(mutex_);
                ++held_;
                changed_.notify_all();
                (void)changed_.wait_for(lock, testsupport::kWaitBound,
                                        [this] { return released_; });
              }
              return textResponse(200, {}, "served " + request.target);
            },
            {}) {
    server_.start({});
  }
  ~HttpServerFullTableTest() override { release(); }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool waitHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_ >= count; });
  }
  std::string request(std::string_view target, std::string_view rest = "\r\n") const {
    return "GET " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n" +
           std::string(rest);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;           // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  HttpServer server_;
};

// While every connection has a request in the application, a newcomer is answered 503 at once,
// before it has sent anything and whatever it sends afterwards, and may come back later.
TEST_F(HttpServerFullTableTest, ANewcomerWhileEveryConnectionIsBusyIsAnswered503) {
  testsupport::RawConnection first(server_.port());
  testsupport::RawConnection second(server_.port());
  first.send(request("/hold"));
  second.send(request("/hold"));
  ASSERT_TRUE(waitHeld(2));
  for (const bool sendsRequest : {false, true}) {
    testsupport::RawConnection newcomer(server_.port());
    if (sendsRequest) newcomer.send(request("/new"));
    EXPECT_TRUE(newcomer.closedWithin(5s)) << sendsRequest;
    const auto answer = testsupport::parseHttpResponse(newcomer.received());
    EXPECT_EQ(answer.status, 503) << newcomer.received();
    EXPECT_NE(newcomer.received().find("\r\nRetry-After: 1\r\n"), std::string::npos);
    EXPECT_NE(newcomer.received().find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(support::parseJson(answer.body),
              support::parseJson(R"({"status":503,"message":"the back end is busy with as )"
                                 R"(many connections as it can hold; try again shortly"})"));
  }
  release();
  EXPECT_NE(first.readUntil("served /hold", 5s).find("served /hold"), std::string::npos);
  EXPECT_NE(second.readUntil("served /hold", 5s).find("served /hold"), std::string::npos);
  testsupport::RawConnection later(server_.port());
  later.send(request("/later", "Connection: close\r\n\r\n"));
  EXPECT_NE(later.readUntil("served /later", 5s).find("served /later"), std::string::npos);
}

// A connection whose body has stalled yields its place as an idle one does (and is told so: 503
// with Retry-After), while one whose body keeps coming, and one in the application, keep theirs.
TEST_F(HttpServerFullTableTest, AStalledBodyYieldsToANewcomerAndAMovingOneDoesNot) {
  testsupport::RawConnection busy(server_.port());
  busy.send(request("/hold"));
  ASSERT_TRUE(waitHeld(1));
  testsupport::RawConnection body(server_.port());
  body.send("POST /body HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
            "\r\nContent-Length: 1000\r\n\r\n");
  std::jthread trickle([&body](std::stop_token stop) {
    while (!stop.stop_requested() && body.send("x")) std::this_thread::sleep_for(100ms);
  });
  // Well past the stall time, a body that keeps coming keeps its place.
  std::this_thread::sleep_for(kStalledBody + 500ms);
  testsupport::RawConnection early(server_.port());
  EXPECT_TRUE(early.closedWithin(5s));
  EXPECT_EQ(testsupport::parseHttpResponse(early.received()).status, 503) << early.received();
  EXPECT_FALSE(body.closedWithin(100ms));
  // Once it stalls, it goes for a newcomer, which is served.
  trickle.request_stop();
  testsupport::joinWithin(trickle, "the trickling thread to end");
  const auto until = std::chrono::steady_clock::now() + 20s;
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < until) {
    testsupport::RawConnection newcomer(server_.port());
    newcomer.send(request("/new", "Connection: close\r\n\r\n"));
    newcomer.closedWithin(5s);
    served = newcomer.received().find("served /new") != std::string::npos;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(body.closedWithin(5s));
  const auto told = testsupport::parseHttpResponse(body.received());
  EXPECT_EQ(told.status, 503) << body.received();
  EXPECT_EQ(told.header("Retry-After"), "1") << body.received();
  EXPECT_FALSE(busy.closedWithin(100ms));
}

// The front end's files beside an API that echoes what it was asked for, as the back end serves
// them.
class HttpServerStaticTest : public ::testing::Test {
 protected:
  HttpServerStaticTest()
      : root_(makeRoot()),
        server_(HttpServerSettings{0},
                [this](const Request& request, support::ResourceScope&) -> Response {
                  if (!isApiRequest(request)) return staticFileResponse(root_, request);
                  std::string path;
                  for (const std::string& segment : request.segments) path += "/" + segment;
                  return textResponse(200, {},
                                      "api " + path + " " + std::to_string(request.query.size()));
                },
                {}) {
    server_.start({});
  }
  ~HttpServerStaticTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static std::filesystem::path makeRoot() {
    const auto root =
        std::filesystem::temp_directory_path() / testsupport::testFolderName("lumra-static-");
    std::filesystem::create_directories(root / "app");
    std::ofstream(root / "index.html") << kIndex;
    std::ofstream(root / "app" / "page.js") << "page";
    return root;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"; }

  static constexpr std::string_view kIndex = "<html>front end</html>";
  const std::filesystem::path root_;
  HttpServer server_;
};

// A file is read with GET or HEAD at a path, or at this server's own absolute http:// address;
// no other form of target names one, and no other method is answered with a page, which would read
// as done.
TEST_F(HttpServerStaticTest, OnlyReadsOfPathsOfThisServerAreAnsweredWithFiles) {
  const std::string port = std::to_string(server_.port());
  const struct {
    std::string requestLine;
    int status;
    std::string body;  // its start
  } cases[] = {
      {"GET /app/page.js", 200, "page"},
      {"GET /reports/7", 200, std::string(kIndex)},
      {"GET http://127.0.0.1:" + port + "/client/status", 200, "api /client/status 0"},
      {"GET HTTP://LOCALHOST:" + port + "/client/x?a=1&b", 200, "api /client/x 2"},
      {"GET http://[::1]:" + port + "?a=1", 200, std::string(kIndex)},
      {"GET http://127.0.0.1:" + port, 200, std::string(kIndex)},
      {"GET http://127.0.0.1:" + port + "/app/page.js", 200, "page"},
      {"GET http://evil.example/client/status", 403, R"({"status":403,"message":"request refused)"},
      {"GET http://127.0.0.1:1/", 403, R"({"status":403,"message":"request refused)"},
      {"GET https://127.0.0.1:" + port + "/client/status", 400, R"({"status":400,)"},
      {"GET client/status", 400, R"({"status":400,)"},
      {"OPTIONS *", 400, R"({"status":400,)"},
      {"CONNECT 127.0.0.1:" + port, 400, R"({"status":400,)"},
      {"HEAD /", 200, ""},
      {"POST /", 405, R"({"status":405,"message":"method not allowed)"},
      {"POST /app/page.js", 405, R"({"status":405,)"},
      {"PUT /index.html", 405, R"({"status":405,)"},
      {"DELETE /reports/7", 405, R"({"status":405,)"},
      {"OPTIONS /", 405, R"({"status":405,)"},
      {"CONNECT /", 405, R"({"status":405,)"},
      {"BREW /", 405, R"({"status":405,)"},
      {"POST http://127.0.0.1:" + port + "/app", 405, R"({"status":405,)"},
  };
  for (const auto& c : cases) {
    const auto response = testsupport::parseHttpResponse(
        testsupport::sendRaw(server_.port(), c.requestLine + " HTTP/1.1\r\n" + host() +
                                                 "Content-Length: 0\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(response.status, c.status) << c.requestLine;
    EXPECT_EQ(response.body.substr(0, c.body.size()), c.body) << c.requestLine;
    if (c.status == 405) {
      EXPECT_EQ(response.header("Allow"), "GET, HEAD") << c.requestLine;
    }
  }
}

// Every piece of a target costs memory of its own beyond its bytes (the joined file path of a
// static request one for each of its segments), so the pieces are bounded apart from the length:
// long targets, 1, 8 and 32 at once, served or refused, cost a small multiple of their length at
// their peak and give it back once they are answered, measured in this process, under a ceiling on
// its address space that a runaway request would hit. Every request of a round is in the server at
// the same time: all but their last byte are sent first.
TEST_F(HttpServerStaticTest, LongTargetsCostASmallMultipleOfTheirLengthAndGiveItBack) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string segment(1100, 'a');
  std::string fewLongSegments;
  while (fewLongSegments.size() + segment.size() + 1 < kMiB - 64) fewLongSegments += "/" + segment;
  std::string manySegments = "/";
  while (manySegments.size() < kMiB - 64) manySegments += "a/";
  std::string manyParameters = "/client/x?";
  while (manyParameters.size() < kMiB - 64) manyParameters += "a&";
  const std::string oneLongParameter = "/client/x?schema=" + std::string(kMiB - 128, 'a');
  std::string longParameters = "/client/x?";
  while (longParameters.size() + segment.size() + 3 < kMiB - 64) {
    longParameters += "p=" + segment + "&";
  }
  const struct {
    const char* name;
    const std::string& target;
    int status;
    std::string body;
  } kinds[] = {
      {"a path of long segments", fewLongSegments, 200, std::string(kIndex)},
      {"one long parameter", oneLongParameter, 200, "api /client/x 1"},
      {"a query of long parameters", longParameters, 200,
       "api /client/x " +
           std::to_string(std::count(longParameters.begin(), longParameters.end(), '&'))},
      {"a path of too many segments", manySegments, 414,
       R"({"status":414,"message":"request target too long: it has more)"},
      {"a query of too many parameters", manyParameters, 414,
       R"({"status":414,"message":"request target too long: it has more)"},
  };
  // The allocator is set up as lumra's own process sets it up.
  support::limitRetainedFreeMemory();
  for (const std::size_t atOnce : {1, 8, 32}) {
    for (const auto& kind : kinds) {
      const std::string round = std::to_string(atOnce) + " of " + kind.name;
      // Each connection is served once before it is measured, so its thread, stack and memory
      // arena are there before.
      std::vector<std::unique_ptr<testsupport::RawConnection>> connections;
      for (std::size_t i = 0; i < atOnce; ++i) {
        connections.push_back(std::make_unique<testsupport::RawConnection>(server_.port()));
        ASSERT_TRUE(connections.back()->send("GET / HTTP/1.1\r\n" + host() + "\r\n")) << round;
        ASSERT_NE(connections.back()->readUntil(kIndex, 10s).find(kIndex), std::string::npos)
            << round;
      }
      const std::string request =
          "GET " + kind.target + " HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n";
      const std::size_t sent = atOnce * request.size();
      const std::string_view allButLast = std::string_view(request).substr(0, request.size() - 1);
      const testsupport::PeakMeter meter(::getpid());
      {
        const testsupport::AddressSpaceCeiling ceiling(16 * sent + 128 * kMiB);
        for (const auto& connection : connections) ASSERT_TRUE(connection->send(allButLast));
        for (const auto& connection : connections) ASSERT_TRUE(connection->send("\n"));
        for (const auto& connection : connections) {
          EXPECT_TRUE(connection->closedWithin(30s)) << round;
          const std::string& raw = connection->received();
          const std::size_t second = raw.find("HTTP/1.1", 1);
          ASSERT_NE(second, std::string::npos) << round << ": " << raw.substr(0, 200);
          const auto response = testsupport::parseHttpResponse(raw.substr(second));
          EXPECT_EQ(response.status, kind.status) << round;
          EXPECT_EQ(response.body.substr(0, kind.body.size()), kind.body) << round;
        }
      }
      const std::size_t peak = meter.growth();
      // The connections' threads end after their answers: what they held is given back by then.
      const std::size_t keptBound = sent / 8 + kMiB;
      std::size_t kept = meter.residentGrowth();
      for (const auto until = std::chrono::steady_clock::now() + 10s;
           testsupport::kFreedMemoryReturns && kept >= keptBound &&
           std::chrono::steady_clock::now() < until;
           kept = meter.residentGrowth()) {
        std::this_thread::sleep_for(10ms);
      }
      std::cout << round << " (" << sent / kMiB << " MiB sent): peak grew " << peak / kMiB
                << " MiB, " << kept / kMiB << " MiB stayed\n";
      // A sanitizer's allocator does not reuse what a request freed within the round: its peak
      // is allowed twice as much.
      const std::size_t peakFactor = testsupport::kFreedMemoryReturns ? 4 : 8;
      if (testsupport::kPeakMeasurable) {
        EXPECT_LT(peak, peakFactor * sent + 4 * kMiB) << round;
      }
      if (testsupport::kFreedMemoryReturns) {
        EXPECT_LT(kept, keptBound) << round;
      }
    }
  }
}

}  // namespace
}  // namespace lumra::http
