// Work that races other work on the running executable, as a second window or a second start of
// the app makes it: reads of a result whose rows are still on their way, a run posted while
// another connection is being opened, a second back end on the same folders, a sorted page while
// an export of the same result waits for its client, a result's folder made read-only under it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stop_token>

#include "Cache/BinaryRow.hpp"
#include "Cache/ResultSource.hpp"
#include "Client/Routes/RunRouteFixture.hpp"
#include "Client/Routes/RunRoutes.hpp"
#include "Client/RunFlow.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/OwnedFd.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/RawConnection.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client::runtest {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A run's statement whose rows stop coming after the first batches for pauseSeconds, so that its
// dataset reads "streaming" meanwhile: 5000 rows of (g number, t text, s text).
std::string pausedRowsSql(int pauseSeconds) {
  return "select g, 'row ' || g as t, case when g = 3001 then pg_sleep(" +
         std::to_string(pauseSeconds) + ")::text end as s from generate_series(1, 5000) g";
}

class RacingWorkTest : public RunRouteTest {
 protected:
  Json dataset(const std::string& id) {
    const auto answer = sendHttp(port_, "GET", "/client/dataset/" + id);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return support::parseJson(answer.body);
  }
  // Waits until the run's first dataset streams with rows in its file; that dataset's id.
  std::string waitStreaming(const std::string& runId) {
    const auto until = Clock::now() + 60s;
    for (;;) {
      const Json statement = statements(getRun(runId)).at(0);
      const std::string id = text(member(statement, "datasetId"));
      std::error_code ec;
      if (text(member(dataset(id), "state")) == "streaming" &&
          fs::file_size(resultDir(statement) / "results.sqlite3", ec) > 0 && !ec) {
        return id;
      }
      if (Clock::now() > until) {
        ADD_FAILURE() << "the rows never streamed";
        return id;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string schemaOf(const std::string& id) {
    return support::writeJson(member(dataset(id), "schema"));
  }

  // A result of kWideRows rows of (g number, h text of 64 hex digits), about 7 MB of CSV: the run
  // once it is done.
  static constexpr int kWideRows = 100000;
  Json runWideResult() {
    return waitDone(text(member(postRun("select g, md5(g::text) || md5((-g)::text) as h from "
                                        "generate_series(1, " +
                                        std::to_string(kWideRows) + ") g"),
                                "id")),
                    120s);
  }
  // An export of result id whose client reads the header of its answer and then nothing: against
  // a small receive buffer, a wide result's export stops on a full socket and holds its read of
  // the result. Null (and a failure added) when the export is not answered 200.
  std::unique_ptr<testsupport::RawConnection> stalledExport(const std::string& id,
                                                            const std::string& schemaQuery) {
    auto client = std::make_unique<testsupport::RawConnection>(port_, 4096);
    const bool sent = client->send("GET /client/dataset/" + id + "/export?" + schemaQuery +
                                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                   "\r\nConnection: close\r\n\r\n");
    if (!sent || client->readUntil("\r\n\r\n", 30s).find(" 200 ") == std::string::npos) {
      ADD_FAILURE() << "the export was not answered 200: " << client->received();
      return nullptr;
    }
    return client;
  }
  // Reads the rest of a stalled export, which must come whole: its header line and every row.
  static void expectWholeExport(testsupport::RawConnection& client, std::size_t rows) {
    while (client.readSome(1 << 20, 30s) > 0) {
    }
    const testsupport::TestHttpResponse exported =
        testsupport::parseHttpResponse(client.received());
    EXPECT_TRUE(exported.complete);
    EXPECT_EQ(lineCount(exported.body), rows + 1);
  }
};

// The clipboard is a program that records what it is given; the remote service a stand-in.
class UnfinishedResultTest : public RacingWorkTest {
 protected:
  UnfinishedResultTest() {
    serverUrl_ = service_.url();
    clipDir_ = fs::temp_directory_path() / testsupport::testFolderName("lumra-clip-");
    fs::create_directories(clipDir_);
    const fs::path script = clipDir_ / "record-clipboard";
    std::ofstream(script) << "#!/bin/sh\ncat > \"" << clipboard().string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    serverEnvironment_ = {"LUMRA_CLIPBOARD_COMMAND=" + script.string()};
  }
  ~UnfinishedResultTest() override { fs::remove_all(clipDir_); }
  fs::path clipboard() const { return clipDir_ / "clipboard.txt"; }
  std::vector<std::string> uploads() {
    std::vector<std::string> bodies;
    for (auto& request : service_.waitForRequests(0, 0ms)) {
      if (request.target.starts_with("/api/shared-data/")) bodies.push_back(request.body);
    }
    return bodies;
  }

  // Export, copy, share and a page by row id of one result, in that order.
  std::vector<testsupport::TestHttpResponse> wholeReads(const std::string& id,
                                                        const std::string& schema) {
    const std::string path = "/client/dataset/" + id;
    const std::string schemaQuery = "?schema=" + urlEncode(schema);
    return {
        sendHttp(port_, "GET", path + "/export" + schemaQuery),
        sendHttp(port_, "GET", path + "/copy" + schemaQuery),
        sendHttp(port_, "POST", path + "/share", {}, R"({"cookie":"c","schema":)" + schema + "}"),
        sendHttp(port_, "GET",
                 path + "/data" + schemaQuery +
                     "&sortColumn=rowId&sortOrder=asc&nullOrder=last&limit=10&offset=0&"
                     "totalNumRows=5000")};
  }

  // The bodies of the uploads once there is one, within a generous bound.
  std::vector<std::string> waitForUploads() {
    std::vector<std::string> bodies;
    for (const auto until = Clock::now() + 30s; bodies.empty() && Clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
      bodies = uploads();
    }
    return bodies;
  }
  static std::size_t uploadedRows(const std::string& schema, const std::string& body) {
    cache::BinaryRowReader reader(
        entity::schemaFromJSON(support::JsonIn(support::parseJson(schema))));
    reader.feed(body);
    std::size_t rows = 0;
    while (auto row = reader.next(true)) {
      if (row->isFailure()) {
        ADD_FAILURE() << row->failure().message;
        break;
      }
      ++rows;
    }
    return rows;
  }

  testsupport::TestHttpServer service_{204};
  fs::path clipDir_;
};

TEST_F(UnfinishedResultTest, ExportCopyAndShareWaitUntilEveryRowIsStored) {
  connect();
  const std::string runId = text(member(postRun(pausedRowsSql(4)), "id"));
  const std::string id = waitStreaming(runId);
  const std::string schema = schemaOf(id);
  const auto calls = [&] { return wholeReads(id, schema); };

  const std::vector<testsupport::TestHttpResponse> early = calls();
  ASSERT_EQ(text(member(dataset(id), "state")), "streaming") << "the rows came too soon to tell";
  for (const auto& answer : early) {
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(support::parseJson(answer.body),
              support::parseJson(R"({"status":404,"message":"not found"})"));
  }
  EXPECT_FALSE(fs::exists(clipboard())) << "nothing read may reach the clipboard";

  waitDone(runId);
  ASSERT_EQ(text(member(dataset(id), "state")), "success");
  EXPECT_TRUE(uploads().empty()) << "the refused share uploaded nothing";
  const std::vector<testsupport::TestHttpResponse> done = calls();
  EXPECT_EQ(done[0].status, 200);
  EXPECT_EQ(lineCount(done[0].body), 5001u) << "the header and every row";
  EXPECT_EQ(support::parseJson(done[1].body), support::parseJson(R"({"rowsCopied":5000})"));
  EXPECT_EQ(lineCount(support::readWholeFile(clipboard())), 5001u);
  EXPECT_EQ(done[2].status, 204) << done[2].body;
  EXPECT_EQ(done[3].status, 200) << done[3].body;
  const std::vector<std::string> bodies = waitForUploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(uploadedRows(schema, bodies[0]), 5000u);
}

// A run forgotten while it streams goes on storing its rows, and no run says any more how far it
// got: the result's file does, and nothing reads the result as whole before it is.
TEST_F(UnfinishedResultTest, AForgottenRunsResultIsReadOnlyOnceEveryRowIsStored) {
  connect();
  const std::string runId = text(member(postRun(pausedRowsSql(4)), "id"));
  const std::string id = waitStreaming(runId);
  const std::string schema = schemaOf(id);
  const fs::path file = resultDir(statements(getRun(runId)).at(0)) / "results.sqlite3";
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + runId).status, 204);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + runId).status, 404);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/dataset/" + id).status, 404);

  const std::string path = "/client/dataset/" + id;
  const std::string schemaQuery = "?schema=" + urlEncode(schema);
  const auto calls = [&] {
    std::vector<testsupport::TestHttpResponse> answers = wholeReads(id, schema);
    answers.push_back(sendHttp(port_, "GET", path + "/data/head" + schemaQuery));
    answers.push_back(sendHttp(port_, "GET",
                               path + "/data" + schemaQuery +
                                   "&sortColumn=1&sortOrder=desc&nullOrder=last&limit=10&offset=0&"
                                   "totalNumRows=5000"));
    return answers;
  };
  // The header's user version, where the store leaves its mark: 2 once every row is stored.
  const auto storedMark = [&] {
    const std::string header = support::readWholeFile(file).substr(0, 100);
    return header.size() < 64 ? 0 : static_cast<unsigned char>(header[63]);
  };

  const std::vector<testsupport::TestHttpResponse> early = calls();
  ASSERT_NE(storedMark(), 2) << "the rows were stored too soon to tell";
  for (const auto& answer : early) {
    ASSERT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(support::parseJson(answer.body),
              support::parseJson(R"({"status":404,"message":"not found"})"));
  }
  EXPECT_FALSE(fs::exists(clipboard())) << "nothing read may reach the clipboard";

  for (const auto until = Clock::now() + 60s; storedMark() != 2 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(storedMark(), 2) << "the forgotten run never stored its rows";
  EXPECT_TRUE(uploads().empty()) << "the refused share uploaded nothing";
  const std::vector<testsupport::TestHttpResponse> done = calls();
  EXPECT_EQ(done[0].status, 200);
  EXPECT_EQ(lineCount(done[0].body), 5001u) << "the header and every row";
  EXPECT_EQ(support::parseJson(done[1].body), support::parseJson(R"({"rowsCopied":5000})"));
  EXPECT_EQ(lineCount(support::readWholeFile(clipboard())), 5001u);
  EXPECT_EQ(done[2].status, 204) << done[2].body;
  for (std::size_t page = 3; page < done.size(); ++page) {
    EXPECT_EQ(done[page].status, 200) << done[page].body;
    const bool holdsLastRow = done[page].body.find("\"row 5000\"") != std::string::npos;
    EXPECT_EQ(holdsLastRow, page == 5) << "only the descending page starts at the last row";
  }
  const std::vector<std::string> bodies = waitForUploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(uploadedRows(schema, bodies[0]), 5000u);
}

// Relays loopback TCP connections to a target port, holding the first one back for a while
// before it reaches the target: a connect through it takes that long.
class DelayingRelay {
 public:
  DelayingRelay(std::uint16_t target, std::chrono::milliseconds delay)
      : target_(target), delay_(delay) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "relay: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  DelayingRelay(const DelayingRelay&) = delete;
  DelayingRelay& operator=(const DelayingRelay&) = delete;
  ~DelayingRelay() {
    thread_.request_stop();
    testsupport::joinWithin(thread_, "the relay thread to end");
    for (const auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    ::close(listen_);
  }

  std::uint16_t port() const noexcept { return port_; }
  // The next client is held back for the delay too, and then dropped instead of relayed when
  // drop is set (its connect fails); waitForClient then waits for it.
  void holdNextClient(bool drop) {
    drop_ = drop;
    arrived_ = false;
    holdNext_ = true;
  }
  // Whether a client has connected (and is being held back) within the wait.
  bool waitForClient(std::chrono::milliseconds wait) const {
    for (const auto until = Clock::now() + wait; !arrived_ && Clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    return arrived_;
  }

 private:
  static int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // One thread: accepts, holds the first client back, then copies bytes both ways.
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (const auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          bool dropped = false;
          if (holdNext_.exchange(false)) {
            arrived_ = true;
            for (const auto until = Clock::now() + delay_;
                 Clock::now() < until && !stop.stop_requested();) {
              std::this_thread::sleep_for(5ms);
            }
            dropped = drop_;
          }
          const int upstream = dropped ? -1 : connectTo(target_);
          if (upstream < 0) {
            ::close(client);
          } else {
            pairs_.emplace_back(client, upstream);
          }
        }
        continue;
      }
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          const pollfd& polled = fds[1 + 2 * i + side];
          if (polled.revents == 0) continue;
          const int from = side == 0 ? pairs_[i].first : pairs_[i].second;
          const int to = side == 0 ? pairs_[i].second : pairs_[i].first;
          char buffer[16384];
          const ssize_t n = ::read(from, buffer, sizeof(buffer));
          if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
            ::shutdown(to, SHUT_WR);
            ::shutdown(from, SHUT_RD);
          }
        }
      }
    }
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> holdNext_{true};  // the first client is held back
  std::atomic<bool> drop_{false};
  std::atomic<bool> arrived_{false};
  std::vector<std::pair<int, int>> pairs_;  // the serving thread's alone until it is joined
  std::jthread thread_;                     // last: stopped and joined before the rest goes
};

// PostgreSQL open, and the MariaDB test server reachable through its ODBC driver.
class SwitchedConnectionTest : public RacingWorkTest {
 protected:
  SwitchedConnectionTest() {
    serverEnvironment_ = {"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")};
  }
  void SetUp() override {
    if (env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() || env("LUMRA_TEST_MYSQL_HOST").empty()) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
    }
    RacingWorkTest::SetUp();
  }
  // The MariaDB test server through port, as the stored connection id.
  std::string mysqlConnection(std::uint16_t port, const std::string& id) const {
    const JsonObject info{{"nickname", "my"},
                          {"type", "mysql"},
                          {"host", "127.0.0.1"},
                          {"port", std::to_string(port)},
                          {"database", env("LUMRA_TEST_MYSQL_DATABASE")},
                          {"user", env("LUMRA_TEST_MYSQL_USER")},
                          {"password", env("LUMRA_TEST_MYSQL_PASSWORD")}};
    return support::writeJson(JsonObject{{"id", id}, {"info", info}});
  }
};

// A run split by PostgreSQL's lexer while a MariaDB connection is being opened in its place
// waits behind the switch, and then must not run there: nothing is sent, and each statement
// says why. That holds for another stored connection, and for the same stored connection edited
// to another kind of database: the run was written for the settings, not for the id alone. The
// next run is split and run for MariaDB.
TEST_F(SwitchedConnectionTest, ARunWrittenForOneConnectionIsNotSentToTheNext) {
  for (const std::string& id : {std::string("mmmmmmmmmmmmmmmm"), kConnectionId}) {
    connect();
    DelayingRelay relay(static_cast<std::uint16_t>(std::stoi(env("LUMRA_TEST_MYSQL_PORT"))),
                        1500ms);
    testsupport::TestHttpResponse switched;
    std::jthread switcher([&] {
      switched =
          sendHttp(port_, "POST", "/client/connection", {}, mysqlConnection(relay.port(), id));
    });
    // The switch holds the connection lock from here until MariaDB has answered.
    ASSERT_TRUE(relay.waitForClient(30s)) << id;
    const Json run = postRun("select version() as v # note; select 2 as b");
    ASSERT_EQ(statements(run).size(), 2u) << id << ": split where PostgreSQL ends a statement";
    testsupport::joinWithin(switcher, "the switch to end");
    ASSERT_EQ(switched.status, 200) << id << ": " << switched.body;
    ASSERT_EQ(text(member(member(support::parseJson(switched.body), "status"), "tag")), "Open")
        << id << ": " << switched.body;

    const Json done = waitDone(text(member(run, "id")));
    for (const Json& statement : statements(done)) {
      const Json record = dataset(text(member(statement, "datasetId")));
      EXPECT_EQ(text(member(record, "state")), "error") << id << ": " << support::writeJson(record);
      EXPECT_EQ(text(member(record, "message")), run::kConnectionChangedText) << id;
      EXPECT_FALSE(timeSet(statement, "executingAt"))
          << id << ": " << support::writeJson(statement);
      EXPECT_EQ(cachedRows(statement), -1) << id;
    }

    const Json next = waitDone(text(member(postRun("select 2 as b # note; "), "id")));
    ASSERT_EQ(statements(next).size(), 1u) << id << ": split where MariaDB ends a statement";
    EXPECT_EQ(text(member(dataset(text(member(statements(next)[0], "datasetId"))), "state")),
              "success")
        << id;
    EXPECT_EQ(cachedRows(statements(next)[0]), 1) << id;
  }
}

// A reopen of the connection through a relay that holds it back, with the fixture's settings
// for both: the run posted while the reopen is under way was written for the same connection.
class ReopenTest : public RacingWorkTest {
 protected:
  void connectThroughRelay(DelayingRelay& relay) {
    const auto answer = sendHttp(port_, "POST", "/client/connection", {}, relayed(relay));
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  std::string relayed(const DelayingRelay& relay) const {
    return newConnectionBody(
        kConnectionId, JsonObject{{"host", "127.0.0.1"}, {"port", std::to_string(relay.port())}});
  }
  // Holds back the relay's next client, once the schema load of the open connection, which
  // connects through the relay too, is over: it must not be the client held back.
  void holdNextClient(DelayingRelay& relay, bool fail) {
    for (const auto until = Clock::now() + 60s;
         text(member(support::parseJson(sendHttp(port_, "GET", "/client/table").body), "type")) !=
             "finished" &&
         Clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    relay.holdNextClient(fail);
  }
  // The run's one dataset once it is done, after a reopen through the relay that ends in tag
  // (with the fixture's settings, or those of body).
  Json runDuringReopen(DelayingRelay& relay, bool fail, const std::string& tag,
                       std::optional<std::string> body = std::nullopt) {
    holdNextClient(relay, fail);
    testsupport::TestHttpResponse reopened;
    const std::string sent = body.value_or(relayed(relay));
    std::jthread reopener(
        [&] { reopened = sendHttp(port_, "POST", "/client/connection", {}, sent); });
    EXPECT_TRUE(relay.waitForClient(30s));
    const Json run = postRun("select 7 as seven");
    testsupport::joinWithin(reopener, "the reopen to end");
    EXPECT_EQ(reopened.status, 200) << reopened.body;
    EXPECT_EQ(text(member(member(support::parseJson(reopened.body), "status"), "tag")), tag)
        << reopened.body;
    const Json done = waitDone(text(member(run, "id")));
    return dataset(text(member(statements(done).at(0), "datasetId")));
  }
};

// A reconnect of the same stored connection with the same settings runs the query written while
// it waited; a reopen that fails says the connection did not open, not that it was lost, and so
// does one whose password was mistyped (it is a reopen of the same connection, not another).
TEST_F(ReopenTest, ARunWrittenDuringAReopenOfItsConnectionRunsOrSaysItDidNotOpen) {
  DelayingRelay relay(static_cast<std::uint16_t>(std::stoi(server_->port)), 1500ms);
  connectThroughRelay(relay);
  const Json ran = runDuringReopen(relay, false, "Open");
  EXPECT_EQ(text(member(ran, "state")), "success") << support::writeJson(ran);

  const Json mistyped = runDuringReopen(
      relay, false, "Failed",
      newConnectionBody(kConnectionId, JsonObject{{"host", "127.0.0.1"},
                                                  {"port", std::to_string(relay.port())},
                                                  {"password", "not-the-password"}}));
  EXPECT_EQ(text(member(mistyped, "state")), "error") << support::writeJson(mistyped);
  EXPECT_EQ(text(member(mistyped, "message")), run::kConnectionNotOpenedText);
  connectThroughRelay(relay);

  const Json refused = runDuringReopen(relay, true, "Failed");
  EXPECT_EQ(text(member(refused, "state")), "error") << support::writeJson(refused);
  EXPECT_EQ(text(member(refused, "message")), run::kConnectionNotOpenedText);
}

// A request that waits for the connection lock while the run it cancelled ends (its cancel
// request held back by the relay), and whose client leaves once the server has read it. An open
// is not carried out: its answer is what the client wanted. A close is: it is what the user asked
// for, and needs no answer.
TEST_F(ReopenTest, AnOpenItsClientGaveUpOnWhileItWaitedForTheConnectionIsNotCarriedOutButACloseIs) {
  DelayingRelay relay(static_cast<std::uint16_t>(std::stoi(server_->port)), 1500ms);
  connectThroughRelay(relay);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string otherOpen = newConnectionBody("dddddddddddddddd");
  const struct {
    std::string name;
    std::string request;
    int status;              // of GET client/connection afterwards
    std::string connection;  // the id it answers with
  } cases[] = {
      {"open",
       "POST /client/connection HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(otherOpen.size()) +
           "\r\n\r\n" + otherOpen,
       200, kConnectionId},
      {"close", "DELETE /client/connection HTTP/1.1\r\n" + host + "\r\n", 404, ""},
  };
  for (const auto& c : cases) {
    holdNextClient(relay, false);
    const std::string id = text(member(postRun("select pg_sleep(60)"), "id"));
    waitForQuery("%pg_sleep%");
    {
      testsupport::RawConnection peer(port_);
      ASSERT_TRUE(peer.send(c.request)) << c.name;
      ASSERT_TRUE(peer.waitUntilPeerHasRead(30s)) << c.name << ": the server never read it";
      peer.hangUp();
    }
    const Json done = waitDone(id);
    EXPECT_EQ(text(member(dataset(text(member(statements(done).at(0), "datasetId"))), "state")),
              "canceled")
        << c.name;
    // The close takes the lock once the run has freed it, which a status check asked for now
    // may take first: the check is asked again until it answers as expected or a bound passes.
    auto checked = sendHttp(port_, "GET", "/client/connection");
    for (const auto until = Clock::now() + 30s; checked.status != c.status && Clock::now() < until;
         checked = sendHttp(port_, "GET", "/client/connection")) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(checked.status, c.status) << c.name << ": " << checked.body;
    if (checked.status == 200) {
      EXPECT_EQ(text(member(support::parseJson(checked.body), "id")), c.connection) << c.name;
    }
  }
}

// A second back end started on the app folder or the cache folder of a running one stops at
// once, before it touches either: the first one's result still being stored and its saves made
// meanwhile stay whole.
TEST_F(RacingWorkTest, ASecondBackEndOnTheSameFoldersStopsAndLeavesTheFirstsWorkAlone) {
  connect();
  const std::string runId = text(member(postRun(pausedRowsSql(3)), "id"));
  waitStreaming(runId);

  std::atomic<int> saved{0};
  std::jthread saver([&] {
    for (int i = 0; i < 100; ++i) {
      const std::string entry = R"({"lastConnected":null,"info":{"nickname":"n)" +
                                std::to_string(i) + R"(","type":"postgres"}})";
      if (sendHttp(port_, "POST", "/client/storedconnection", {}, entry).status == 200) ++saved;
    }
  });
  const fs::path app = dir_ / "app";
  const fs::path cacheFolder = dir_ / "cache" / "app_data";
  const struct {
    fs::path appDir;
    fs::path cacheDir;
    fs::path named;  // the folder the message names
  } cases[] = {
      {app, dir_ / "cache", app},
      {app, dir_ / "cache2", app},
      {dir_ / "app2", dir_ / "cache", cacheFolder},
  };
  for (const auto& c : cases) {
    testsupport::ChildProcess second(
        testsupport::lumraExecutable(),
        {"--port", "0", "--appDir", c.appDir.string(), "--cacheDir", c.cacheDir.string(),
         "--staticRoot", (dir_ / "static").string(), "--serverUrl", serverUrl_});
    // A port line means it got in: the test ends there rather than wait for it to exit.
    const std::optional<std::string> listened = second.waitForLine("port: ", 30s);
    ASSERT_FALSE(listened) << c.appDir << " " << c.cacheDir << ": it listened (" << *listened
                           << ")";
    ASSERT_EQ(second.waitForExit(30s), 1) << c.appDir << " " << c.cacheDir;
    EXPECT_EQ(second.out(), "") << "it wrote to standard output";
    EXPECT_NE(second.err().find("another back end is running on the folder " + c.named.string()),
              std::string::npos)
        << second.err();
  }
  testsupport::joinWithin(saver, "the save to end");
  EXPECT_EQ(saved.load(), 100);

  const Json done = waitDone(runId);
  const Json statement = statements(done).at(0);
  EXPECT_EQ(text(member(dataset(text(member(statement, "datasetId"))), "state")), "success");
  EXPECT_EQ(cachedRows(statement), 5000);
  const auto list = sendHttp(port_, "GET", "/client/storedconnection");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(support::parseJson(list.body).asArray()->size(), 100u);
  const std::string log = support::readWholeFile(dir_ / "cache" / "app_data" / "client.log");
  EXPECT_EQ(log.find("Removed cached result"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "cache2" / "app_data" / "client.log"))
      << "the second opened no log";
}

// An export whose client reads nothing keeps its read of the result open; a sorted page of the
// same result meanwhile is answered, and the export then still ends whole.
TEST_F(RacingWorkTest, ASortedPageIsAnsweredWhileAnExportOfTheSameResultWaitsForItsClient) {
  connect();
  const Json run = runWideResult();
  const std::string id = text(member(statements(run).at(0), "datasetId"));
  const std::string schemaQuery = "schema=" + urlEncode(schemaOf(id));

  const std::unique_ptr<testsupport::RawConnection> exportClient = stalledExport(id, schemaQuery);
  ASSERT_TRUE(exportClient);
  std::this_thread::sleep_for(300ms);  // until its writes back up

  const auto asked = Clock::now();
  const auto page = sendHttp(port_, "GET",
                             "/client/dataset/" + id +
                                 "/data?sortColumn=2&sortOrder=desc&nullOrder=last&limit=5&"
                                 "offset=0&totalNumRows=" +
                                 std::to_string(kWideRows) + "&" + schemaQuery);
  const auto took = Clock::now() - asked;
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_LT(took, 30s);
  const Json rows = member(support::parseJson(page.body), "rows");
  ASSERT_TRUE(rows.asArray()) << page.body;
  EXPECT_EQ(rows.asArray()->size(), 5u) << page.body;

  const std::size_t before = exportClient->received().size();
  expectWholeExport(*exportClient, kWideRows);
  EXPECT_LT(before, exportClient->received().size() / 2) << "the export was under way";
}

// A folder made read-only while the back end runs, and undone when the test ends whatever
// happened: the immutable attribute (chattr +i) or a read-only bind mount over the folder.
class ReadOnlyFolder {
 public:
  enum class How { Immutable, ReadOnlyMount };
  ReadOnlyFolder(fs::path dir, How how) : dir_(std::move(dir)), how_(how) {
    if (how_ == How::Immutable) {
      made_ = setImmutable(true);
      if (!made_) why_ = std::string("chattr +i: ") + std::strerror(errno);
      return;
    }
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("mount --bind: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    made_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!made_) why_ = std::string("remount read-only: ") + std::strerror(errno);
  }
  ~ReadOnlyFolder() {
    if (how_ == How::Immutable && made_) setImmutable(false);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }

 private:
  bool setImmutable(bool on) const {
    const support::OwnedFd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  fs::path dir_;
  How how_;
  bool made_ = false;
  bool mounted_ = false;
  std::string why_;
};

class ReadOnlyResultTest : public UnfinishedResultTest,
                           public ::testing::WithParamInterface<ReadOnlyFolder::How> {};

// A finished result whose folder can no longer be written is still read whole: its pages, a page
// sorted by a column indexed before, its export, copy and share. Only a sort that needs a new index
// is refused, saying why, and nothing is made in the folder.
TEST_P(ReadOnlyResultTest, AFinishedResultIsReadFromAFolderThatCannotBeWritten) {
  connect();
  const std::string runId =
      text(member(postRun("select g, 'row ' || lpad(((g * 7919) % 5000)::text, 4, '0') as t "
                          "from generate_series(1, 5000) g"),
                  "id"));
  const Json run = waitDone(runId);
  const Json statement = statements(run).at(0);
  const std::string id = text(member(statement, "datasetId"));
  const std::string schema = schemaOf(id);
  const fs::path dir = resultDir(statement);
  {
    // The column indexed before the folder turns read-only, by a connection that is then closed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "results.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE INDEX c2_index_ASC ON cache (c2 COLLATE NOCASE ASC);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  ReadOnlyFolder readOnly(dir, GetParam());
  if (!readOnly.made()) {
    GTEST_SKIP() << "the folder cannot be made read-only here (" << readOnly.why() << ")";
  }

  const std::string path = "/client/dataset/" + id;
  const std::string schemaQuery = "?schema=" + urlEncode(schema);
  const auto page = [&](const std::string& sort) {
    return sendHttp(port_, "GET",
                    path + "/data" + schemaQuery + "&" + sort +
                        "&nullOrder=last&limit=3&offset=0&totalNumRows=5000");
  };
  const auto rowOrder = page("sortColumn=rowId&sortOrder=asc");
  EXPECT_EQ(rowOrder.status, 200) << rowOrder.body;
  EXPECT_NE(rowOrder.body.find("row 2919"), std::string::npos) << rowOrder.body;  // g = 1
  const auto sorted = page("sortColumn=2&sortOrder=desc");
  EXPECT_EQ(sorted.status, 200) << sorted.body;
  EXPECT_NE(sorted.body.find("row 4999"), std::string::npos) << sorted.body;
  const std::vector<testsupport::TestHttpResponse> whole = wholeReads(id, schema);
  EXPECT_EQ(whole[0].status, 200) << whole[0].body;
  EXPECT_EQ(lineCount(whole[0].body), 5001u) << "the export's header and every row";
  EXPECT_EQ(support::parseJson(whole[1].body), support::parseJson(R"({"rowsCopied":5000})"));
  EXPECT_EQ(lineCount(support::readWholeFile(clipboard())), 5001u);
  EXPECT_EQ(whole[2].status, 204) << "share: " << whole[2].body;
  EXPECT_EQ(whole[3].status, 200) << "page by row id: " << whole[3].body;
  const std::vector<std::string> bodies = waitForUploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(uploadedRows(schema, bodies[0]), 5000u);

  const auto newSort = page("sortColumn=1&sortOrder=asc");
  EXPECT_EQ(newSort.status, 409) << newSort.body;
  EXPECT_NE(newSort.body.find("read-only"), std::string::npos) << newSort.body;
  EXPECT_EQ(listing(), before) << "nothing may be made in the folder";
}

// A folder that turns read-only while a result's log holds its sort index (the connection that
// built it is kept, and an export whose client reads nothing holds it): a page sorted by that
// column is still served, from the log, by a connection of its own; a sort that needs a new
// index is refused, saying why. The export then ends whole.
TEST_P(ReadOnlyResultTest, ASortIndexInTheLogIsServedOnceTheFolderIsReadOnly) {
  connect();
  const Json statement = statements(runWideResult()).at(0);
  const std::string id = text(member(statement, "datasetId"));
  const std::string schemaQuery = "schema=" + urlEncode(schemaOf(id));
  const auto page = [&](const std::string& column, std::int64_t offset = 0) {
    return sendHttp(port_, "GET",
                    "/client/dataset/" + id + "/data?sortColumn=" + column +
                        "&sortOrder=desc&nullOrder=last&limit=3&offset=" + std::to_string(offset) +
                        "&totalNumRows=" + std::to_string(kWideRows) + "&" + schemaQuery);
  };
  // A page further in than a scan reads makes the column's index before it answers.
  ASSERT_EQ(page("2", cache::kScanPageRows).status, 200);
  const auto sorted = page("2");
  ASSERT_EQ(sorted.status, 200) << sorted.body;
  const fs::path dir = resultDir(statement);
  ASSERT_TRUE(fs::exists(dir / "results.sqlite3-wal")) << "the index is not in the log";
  const std::unique_ptr<testsupport::RawConnection> exportClient = stalledExport(id, schemaQuery);
  ASSERT_TRUE(exportClient);

  ReadOnlyFolder readOnly(dir, GetParam());
  if (!readOnly.made()) {
    GTEST_SKIP() << "the folder cannot be made read-only here (" << readOnly.why() << ")";
  }
  const auto again = page("2");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, sorted.body);
  // An immutable folder still lets its files be written: there the new index may go into the
  // log that is already beside the file.
  const auto newSort = page("1");
  if (GetParam() == ReadOnlyFolder::How::Immutable && newSort.status == 200) {
    EXPECT_NE(newSort.body.find("[[100000,"), std::string::npos) << newSort.body;
  } else {
    EXPECT_EQ(newSort.status, 409) << newSort.body;
    EXPECT_NE(newSort.body.find("read-only"), std::string::npos) << newSort.body;
  }
  expectWholeExport(*exportClient, kWideRows);
}

// A finished result kept with its rollback journal, read before its folder turns read-only (the
// connection of that read is kept, and can write): a sort that needs a new index cannot make its
// journal beside the file, and is refused as read-only, not failed.
TEST_P(ReadOnlyResultTest, ANewSortOfAResultWithARollbackJournalIsRefusedAsReadOnly) {
  connect();
  const Json run = waitDone(
      text(member(postRun("select g, 'row ' || g as t from generate_series(1, 5000) g"), "id")));
  const Json statement = statements(run).at(0);
  const std::string id = text(member(statement, "datasetId"));
  const fs::path dir = resultDir(statement);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "results.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  ASSERT_FALSE(fs::exists(dir / "results.sqlite3-wal"));
  const std::string schemaQuery = "schema=" + urlEncode(schemaOf(id));
  const auto page = [&](const std::string& sort) {
    return sendHttp(port_, "GET",
                    "/client/dataset/" + id + "/data?" + sort +
                        "&nullOrder=last&limit=3&offset=0&totalNumRows=5000&" + schemaQuery);
  };
  const auto byRow = page("sortColumn=rowId&sortOrder=asc");
  ASSERT_EQ(byRow.status, 200) << byRow.body;

  ReadOnlyFolder readOnly(dir, GetParam());
  if (!readOnly.made()) {
    GTEST_SKIP() << "the folder cannot be made read-only here (" << readOnly.why() << ")";
  }
  const auto newSort = page("sortColumn=2&sortOrder=desc");
  EXPECT_EQ(newSort.status, 409) << newSort.body;
  EXPECT_NE(newSort.body.find("read-only"), std::string::npos) << newSort.body;
  EXPECT_EQ(page("sortColumn=rowId&sortOrder=asc").body, byRow.body);
}

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyResultTest,
                         ::testing::Values(ReadOnlyFolder::How::Immutable,
                                           ReadOnlyFolder::How::ReadOnlyMount),
                         [](const ::testing::TestParamInfo<ReadOnlyFolder::How>& info) {
                           return info.param == ReadOnlyFolder::How::Immutable ? "Immutable"
                                                                               : "ReadOnlyMount";
                         });

}  // namespace
}  // namespace lumra::client::runtest
