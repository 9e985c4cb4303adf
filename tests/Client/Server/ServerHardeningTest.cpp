// Hostile and faulty clients against the real lumra executable: idle and slow connections, too
// many of them, too few threads, bodies that must not be read, large bodies and the memory they
// cost, malformed requests, links out of the static root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PeakMemory.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::kPeakMeasurable;
using testsupport::measuredServerEnvironment;
using testsupport::PeakMeter;
using testsupport::sendHttp;

// One raw client connection to 127.0.0.1.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(fd_); }

  bool connected() const { return connected_; }

  // False once the peer no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the text holds `until` (or the peer closes, or the wait ends); returns what came.
  std::string readUntil(std::string_view until, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (received_.find(until) == std::string::npos && !closed_) {
      if (!readSome(deadline)) break;
    }
    return received_;
  }

  // Whether the peer closed the connection before the wait ended.
  bool closedWithin(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (!closed_ && readSome(deadline)) {
    }
    return closed_;
  }

  const std::string& received() const { return received_; }

 private:
  // False when the deadline passed with nothing to read.
  bool readSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
    } else {
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

class ServerHardeningTest : public ::testing::Test {
 protected:
  ServerHardeningTest() {
    dir_ = fs::temp_directory_path() /
           ("lumra-hardening-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "static");
    std::ofstream(dir_ / "static" / "index.html") << "<html>index</html>";
    std::ofstream(dir_ / "static" / "inside.txt") << "inside";
    std::ofstream(dir_ / "secret.txt") << "outside the root";
    fs::create_symlink("inside.txt", dir_ / "static" / "link-inside.txt");
    fs::create_symlink(dir_ / "secret.txt", dir_ / "static" / "link-out.txt");
    fs::create_directory_symlink(dir_, dir_ / "static" / "up");
  }
  ~ServerHardeningTest() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // Starts the server with the given environment (NAME=value) under the given wrapper command,
  // and returns the port it printed.
  std::uint16_t startServer(std::vector<std::string> environment,
                            std::vector<std::string> wrapper = {}) {
    std::vector<std::string> command = std::move(wrapper);
    command.push_back("/usr/bin/env");
    for (std::string& setting : environment) command.push_back(std::move(setting));
    for (std::string arg :
         {testsupport::lumraExecutable(), std::string("--port"), std::string("0"),
          std::string("--appDir"), (dir_ / "app").string(), std::string("--cacheDir"),
          (dir_ / "cache").string(), std::string("--staticRoot"), (dir_ / "static").string(),
          std::string("--serverUrl"), std::string("http://127.0.0.1:1")}) {
      command.push_back(std::move(arg));
    }
    const std::string program = command.front();
    command.erase(command.begin());
    server_ = std::make_unique<ChildProcess>(program, command);
    const auto line = server_->waitForLine("port: ");
    if (!line) {
      ADD_FAILURE() << "no port line; stderr: " << server_->err();
      return 0;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
    return port_;
  }

  std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // Whether /client/status is answered 200 within a few seconds (closed connections are counted
  // off by the server's own threads, a moment after the client sees them go).
  bool answersStatus() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (sendHttp(port_, "GET", "/client/status").status == 200) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerHardeningTest, IdleAndSlowClientsAreClosedAfterTheirTimeOuts) {
  startServer({"LUMRA_HTTP_IDLE_TIMEOUT_MS=500", "LUMRA_HTTP_HEADER_TIMEOUT_MS=500",
               "LUMRA_HTTP_BODY_TIMEOUT_MS=500"});
  const struct {
    const char* name;
    std::string bytes;
    const char* answerStart;  // what arrives before the close
  } cases[] = {
      {"sends nothing", "", ""},
      {"half a header", "GET /client/status HTTP/1.1\r\nHo", ""},
      {"half a body",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() + "Content-Length: 100\r\n\r\n{\"sql\"",
       ""},
      {"idle after an answer", "GET /client/status HTTP/1.1\r\n" + hostHeader() + "\r\n",
       "HTTP/1.1 200"},
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  const auto began = Clock::now();
  for (const auto& c : cases) {
    connections.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(connections.back()->connected());
    connections.back()->send(c.bytes);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    EXPECT_TRUE(connections[i]->closedWithin(10s)) << cases[i].name;
    EXPECT_TRUE(connections[i]->received().starts_with(cases[i].answerStart)) << cases[i].name;
  }
  EXPECT_GE(Clock::now() - began, 400ms);

  // A header dribbled a line at a time is bounded as a whole, not per line.
  RawConnection dribble(port_);
  dribble.send("GET /client/status HTTP/1.1\r\n" + hostHeader());
  const auto started = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - started < 10s) {
    closed = !dribble.send("X-Slow: 1\r\n") || dribble.closedWithin(100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(answersStatus());
}

TEST_F(ServerHardeningTest, ConnectionsPastTheCapAreClosedAtOnce) {
  startServer({"LUMRA_HTTP_MAX_CONNECTIONS=4"});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(port_));
  // Served connections stay open...
  EXPECT_FALSE(held.front()->closedWithin(300ms));
  // ...one more is turned away at once, without an answer.
  RawConnection extra(port_);
  EXPECT_TRUE(extra.closedWithin(5s));
  EXPECT_EQ(extra.received(), "");
  held.clear();
  EXPECT_TRUE(answersStatus());
}

// The threads (of all processes) of one user, from /proc.
int threadsOfUser(uid_t user) {
  int total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    bool mine = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:")) mine = std::stoul(line.substr(4)) == user;
      if (mine && line.starts_with("Threads:")) total += std::stoi(line.substr(8));
    }
  }
  return total;
}

TEST_F(ServerHardeningTest, RunningOutOfThreadsClosesThoseConnectionsOnly) {
  // The per-user thread limit binds no root process, so as root the server runs as nobody.
  std::vector<std::string> wrapper;
  uid_t user = ::getuid();
  if (user == 0) {
    user = 65534;
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(dir_ / "static", fs::perms::all);
  }
  const int limit = threadsOfUser(user) + 24;
  wrapper = {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "--"};
  if (::getuid() == 0) {
    for (const char* arg : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      wrapper.emplace_back(arg);
  }
  startServer({}, wrapper);
  ASSERT_NE(port_, 0);

  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 60; ++i) held.push_back(std::make_unique<RawConnection>(port_));
  int turnedAway = 0;
  for (auto& connection : held) turnedAway += connection->closedWithin(200ms) ? 1 : 0;
  EXPECT_GT(turnedAway, 0) << "the thread limit was never reached";
  EXPECT_LT(turnedAway, 60);
  EXPECT_FALSE(server_->waitForExit(0ms).has_value()) << server_->err();
  held.clear();
  EXPECT_TRUE(answersStatus());
  EXPECT_FALSE(server_->waitForExit(0ms).has_value()) << server_->err();
}

TEST_F(ServerHardeningTest, HeaderIsCheckedBeforeAnyBodyIsRead) {
  startServer({});
  const std::string port = std::to_string(port_);
  const std::string huge = "Content-Length: 209715200\r\n";
  const struct {
    const char* name;
    std::string header;
    const char* status;
  } cases[] = {
      {"foreign Origin",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() +
           "Origin: http://attacker.example\r\nContent-Type: text/plain\r\n" + huge +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 403"},
      {"foreign Host",
       "POST /client/lexSql HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n" + huge + "\r\n",
       "HTTP/1.1 403"},
      {"over the body limit",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() + "Content-Length: 300000000\r\n" +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.header);
    const std::string answer = connection.readUntil("\r\n\r\n", 5s);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.name << ": " << answer;
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.name;
  }

  // An admitted request is told to go on, then answered once its body arrives.
  RawConnection connection(port_);
  connection.send("POST /client/status HTTP/1.1\r\n" + hostHeader() +
                  "Content-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(connection.readUntil("\r\n\r\n", 5s).starts_with("HTTP/1.1 100 Continue\r\n\r\n"))
      << connection.received();
  connection.send("{}");
  EXPECT_TRUE(connection.closedWithin(5s));
  const std::string rest = connection.received().substr(connection.received().find("\r\n\r\n") + 4);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 404")) << rest;
}

// The memory a large request may cost the server beyond four times its body: the process's own
// working set (threads, buffers, allocator caches) while it serves one.
constexpr std::size_t kPerRequestAllowance = 32u * 1024 * 1024;

// Peak memory of large bodies stays under four times the body (plus a constant): the JSON value
// of a body of tiny values is refused once it outgrows the body, and a value quoted in a failure
// text is cut short.
TEST_F(ServerHardeningTest, LargeBodiesCostAtMostFourTimesTheirSize) {
  startServer(measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  std::string array = "[0";
  while (array.size() < 20u * 1024 * 1024) array += ",0";
  array += "]";
  const std::string id(100u * 1024 * 1024, '!');
  const struct {
    const char* name;
    const char* target;
    std::string body;
    int status;
  } cases[] = {
      {"a 20 MB array of numbers", "/client/lexSql", std::move(array), 413},
      {"a 100 MB id", "/client/run",
       R"({"q":"select 1","userId":"abcdefghijkmnpq2","queryId":")" + id + "\"}", 400},
  };
  for (const auto& c : cases) {
    const PeakMeter meter(server_->pid());
    const auto answer = sendHttp(port_, "POST", c.target, {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.substr(0, 200);
    EXPECT_LT(answer.body.size(), 8u * 1024) << c.name;
    const std::size_t growth = meter.growth();
    if (kPeakMeasurable) {
      EXPECT_LT(growth, 4 * c.body.size() + kPerRequestAllowance) << c.name;
    }
    std::cout << c.name << ": peak grew " << growth / (1024 * 1024) << " MiB for a body of "
              << c.body.size() / (1024 * 1024) << " MiB\n";
  }
  const auto answer = sendHttp(port_, "POST", "/client/run", {}, cases[1].body);
  EXPECT_EQ(support::parseJson(answer.body),
            support::Json(support::JsonObject{
                {"status", 400},
                {"message", "error decoding JSON body: Error in $: Invalid Bid: " +
                                id.substr(0, 4096) + "... (104857600 bytes)"}}));
}

// A 20 MB script of many short statements, lexed for an open PostgreSQL connection.
TEST_F(ServerHardeningTest, LexingALargeScriptCostsAtMostFourTimesItsSize) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  startServer(measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  const support::JsonObject info{{"nickname", "memory"},     {"type", "postgres"},
                                 {"host", pg->host},         {"port", pg->port},
                                 {"database", pg->database}, {"user", pg->user},
                                 {"password", pg->password}};
  const auto connected =
      sendHttp(port_, "POST", "/client/connection", {},
               support::writeJson(support::JsonObject{{"id", "abcdefghijkmnpq3"}, {"info", info}}));
  ASSERT_EQ(connected.status, 200) << connected.body;

  std::string script;
  std::size_t statements = 0;
  for (; script.size() < 20u * 1024 * 1024; ++statements) script += "select 1;\n";
  const std::string body = support::writeJson(support::JsonObject{{"sql", script}});
  const PeakMeter meter(server_->pid());
  const auto answer = sendHttp(port_, "POST", "/client/lexSql", {}, body);
  const std::size_t growth = meter.growth();
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_TRUE(answer.complete);
  std::size_t spans = 0;
  for (std::size_t at = answer.body.find("offsetStart"); at != std::string::npos;
       at = answer.body.find("offsetStart", at + 1)) {
    ++spans;
  }
  // Every statement, then the text after the last semicolon ("\n") as one more.
  EXPECT_EQ(spans, statements + 1);
  EXPECT_TRUE(answer.body.ends_with(",\"unrecognized\":null}")) << answer.body.substr(0, 200);
  if (kPeakMeasurable) {
    EXPECT_LT(growth, 4 * body.size() + kPerRequestAllowance);
  }
  std::cout << "a 20 MB script: peak grew " << growth / (1024 * 1024) << " MiB for a body of "
            << body.size() / (1024 * 1024) << " MiB\n";
}

TEST_F(ServerHardeningTest, MalformedRequestsAreAnsweredBeforeTheClose) {
  startServer({});
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"no request line", "garbage\r\n\r\n", 400},
      {"broken header line", "GET / HTTP/1.1\r\n" + hostHeader() + "No colon here\r\n\r\n", 400},
      {"two Host headers", "GET /client/status HTTP/1.1\r\n" + hostHeader() + hostHeader() + "\r\n",
       400},
      {"oversized header",
       "GET / HTTP/1.1\r\n" + hostHeader() + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    const auto answer = testsupport::parseHttpResponse(testsupport::sendRaw(port_, c.bytes));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(ServerHardeningTest, StaticFilesStayInsideTheRealRootAndRefuseFraming) {
  startServer({});
  const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/inside.txt", "inside"},
      {"/link-inside.txt", "inside"},
      {"/link-out.txt", "<html>index</html>"},
      {"/up/secret.txt", "<html>index</html>"},
  };
  for (const auto& c : cases) {
    const auto response = sendHttp(port_, "GET", c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
  const auto page = sendHttp(port_, "GET", "/");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Content-Security-Policy"), "frame-ancestors 'none'");
}

TEST_F(ServerHardeningTest, AppDataAndClientLogAreOwnerOnly) {
  startServer({});
  EXPECT_EQ(fs::status(dir_ / "cache" / "app_data").permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "cache" / "app_data" / "client.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A page of another loopback origin that tries what a hostile site could: read the API with and
// without credentials, post to it as a simple request and as a text/plain form, and frame the
// front end. It writes what it could read into its own DOM.
std::string hostilePage(std::uint16_t apiPort) {
  const std::string api = "http://127.0.0.1:" + std::to_string(apiPort);
  const std::string html = R"(<!doctype html><html><body><pre id="result">pending</pre>
<iframe name="sink"></iframe>
<form id="form" method="POST" action=")" +
                           api +
                           R"(/client/lexSql" enctype="text/plain" target="sink">
<input name='{"sql":"select 1","x":"' value='"}'></form>
<iframe id="front" src=")" +
                           api + R"(/"></iframe>
<script>
const api = ")" + api + R"(";
const out = [];
async function probe(name, request) {
  try {
    const response = await request();
    out.push(name + "=read " + response.status + " " + (await response.text()).slice(0, 30));
  } catch (e) {
    out.push(name + "=blocked");
  }
}
(async () => {
  await probe("get", () => fetch(api + "/client/status"));
  await probe("credentials", () => fetch(api + "/client/status", {credentials: "include"}));
  await probe("post", () => fetch(api + "/client/lexSql", {method: "POST",
      headers: {"Content-Type": "text/plain"}, body: '{"sql":"select 1"}'}));
  document.getElementById("form").submit();
  await new Promise(resolve => setTimeout(resolve, 500));
  let framed = "unreadable";
  try { framed = document.getElementById("front").contentDocument.body.innerHTML; } catch (e) {}
  out.push("frame=" + framed);
  document.getElementById("result").textContent = out.join(";");
})();
</script></body></html>)";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

TEST_F(ServerHardeningTest, CrossSitePageInARealBrowserReadsNothingAndCannotFrameTheFrontEnd) {
  const char* const browser = "/usr/bin/chromium";
  if (!fs::exists(browser)) LUMRA_COMPONENT_ABSENT("chromium is not installed");
  startServer({});
  testsupport::TestHttpServer site;
  site.setAnswer(hostilePage(port_));
  std::vector<std::string> args;
  if (::getuid() == 0) args.emplace_back("--no-sandbox");
  for (const char* arg :
       {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--enable-logging=stderr",
        "--virtual-time-budget=10000", "--dump-dom"}) {
    args.emplace_back(arg);
  }
  args.push_back("--user-data-dir=" + (dir_ / "browser-profile").string());
  args.push_back(site.url() + "/page.html");
  ChildProcess chromium(browser, args);
  ASSERT_TRUE(chromium.waitForExit(120s).has_value()) << chromium.err();
  const std::string& dom = chromium.out();
  const std::size_t start = dom.find("<pre id=\"result\">");
  ASSERT_NE(start, std::string::npos) << dom;
  const std::string result = dom.substr(start, dom.find("</pre>", start) - start);
  EXPECT_NE(result.find("get=blocked;credentials=blocked;post=blocked;frame=unreadable"),
            std::string::npos)
      << result;
  // The browser itself refused to show the front end inside the other site's frame.
  EXPECT_NE(chromium.err().find("frame-ancestors"), std::string::npos) << chromium.err();
}

}  // namespace
}  // namespace lumra::client
