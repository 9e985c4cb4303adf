// The "run" routes of the running lumra executable against the PostgreSQL test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Sql/Postgres/PgConnection.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using testsupport::sendHttp;
using Clock = std::chrono::steady_clock;

const std::string kUserId = "uuuuuuuuuuuuuuuu";
const std::string kQueryId = "qqqqqqqqqqqqqqqq";

const Json& member(const Json& object, const std::string& key) {
  static const Json missing;
  const Json* found = object.asObject() ? object.asObject()->find(key) : nullptr;
  return found ? *found : missing;
}
std::string text(const Json& value) { return value.asString() ? *value.asString() : "<not text>"; }

class RunRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::postgresServerFromEnv();
    if (!server_) {
      if (std::getenv("LUMRA_TEST_REQUIRE_ALL")) FAIL() << testsupport::kNoPostgresServer;
      GTEST_SKIP() << testsupport::kNoPostgresServer;
    }
    admin_ = sql::PgConnection::open(sql::postgresConnInfo(
        {server_->host, server_->port, server_->database, server_->user, server_->password}));
    role_ = testsupport::uniquePostgresName("lumra_run_");
    password_ = "pw-" + role_;
    exec("CREATE ROLE " + role_ + " LOGIN PASSWORD '" + password_ + "'");
    table_ = role_ + "_t";
    exec("CREATE TABLE " + table_ + " (v int)");
    exec("INSERT INTO " + table_ + " VALUES (1), (2)");
    exec("GRANT ALL ON " + table_ + " TO " + role_);

    dir_ = fs::temp_directory_path() / ("lumra-run-" + role_);
    fs::create_directories(dir_ / "static");
    process_ = std::make_unique<testsupport::ChildProcess>(
        testsupport::lumraExecutable(),
        std::vector<std::string>{"--port", "0", "--appDir", (dir_ / "app").string(), "--cacheDir",
                                 (dir_ / "cache").string(), "--staticRoot",
                                 (dir_ / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  void TearDown() override {
    process_.reset();
    if (admin_) {
      const auto until = Clock::now() + 30s;
      for (std::string count = exec(sessionsSql()); count != "0" && Clock::now() < until;
           count = exec(sessionsSql())) {
        std::this_thread::sleep_for(20ms);
      }
      exec("DROP TABLE IF EXISTS " + table_);
      exec("DROP ROLE IF EXISTS " + role_);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string sessionsSql() const {
    return "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role_ + "'";
  }
  std::string exec(const std::string& sql) {
    sql::PgConnection::ExecResult result = admin_->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
    if (!result.result || PQntuples(result.result.get()) == 0) return {};
    return PQgetvalue(result.result.get(), 0, 0);
  }

  void connect() {
    const JsonObject info{{"nickname", "test"},
                          {"type", "postgres"},
                          {"host", server_->host},
                          {"port", server_->port},
                          {"database", server_->database},
                          {"user", role_},
                          {"password", password_}};
    const auto answer =
        sendHttp(port_, "POST", "/client/connection", {},
                 support::writeJson(JsonObject{{"id", "cccccccccccccccc"}, {"info", info}}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(text(member(member(support::parseJson(answer.body), "status"), "tag")), "Open")
        << answer.body;
  }

  testsupport::TestHttpResponse postRunRaw(const std::string& sql) {
    return sendHttp(
        port_, "POST", "/client/run", {},
        support::writeJson(JsonObject{{"q", sql}, {"queryId", kQueryId}, {"userId", kUserId}}));
  }
  Json postRun(const std::string& sql) {
    const auto answer = postRunRaw(sql);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    return support::parseJson(answer.body);
  }
  Json getRun(const std::string& id) {
    const auto answer = sendHttp(port_, "GET", "/client/run/" + id);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return support::parseJson(answer.body);
  }
  int cancel(const std::string& id) {
    return sendHttp(port_, "POST", "/client/run/" + id + "/cancel").status;
  }

  static const support::JsonArray& statements(const Json& run) {
    static const support::JsonArray none;
    const Json& list = member(run, "statements");
    return list.asArray() ? *list.asArray() : none;
  }
  static std::string stageOf(const Json& statement) {
    return text(member(member(statement, "statementState"), "type"));
  }
  static bool timeSet(const Json& statement, const std::string& stage) {
    return !member(member(member(statement, "statementState"), "timeState"), stage).isNull();
  }
  static bool allDone(const Json& run) {
    for (const Json& statement : statements(run)) {
      if (stageOf(statement) != "done") return false;
    }
    return true;
  }
  // Polls until every statement is done; the last record read.
  Json waitDone(const std::string& id, std::chrono::seconds limit = 60s) {
    const auto until = Clock::now() + limit;
    Json run = getRun(id);
    while (!allDone(run) && Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      run = getRun(id);
    }
    EXPECT_TRUE(allDone(run)) << support::writeJson(run);
    return run;
  }
  void waitExecuting(const std::string& id, std::size_t index) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      const Json run = getRun(id);
      if (stageOf(statements(run).at(index)) == "executing") return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "statement " << index << " never executed";
  }
  // Waits until the role's session runs a statement matching pattern (a read runs as the
  // fetch from its cursor).
  void waitForQuery(const std::string& pattern) {
    const auto until = Clock::now() + 30s;
    while (std::stoi(exec(sessionsSql() + " AND state = 'active' AND (query LIKE '" + pattern +
                          "' OR query LIKE 'fetch forward%')")) == 0) {
      ASSERT_LT(Clock::now(), until) << "the query never reached the server";
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path resultDir(const Json& statement) const {
    return dir_ / "cache" / "app_data" / "result_cache" / text(member(statement, "datasetId"));
  }
  // The rows in the dataset's results.sqlite3; -1 without the file.
  long long cachedRows(const Json& statement) const {
    const fs::path file = resultDir(statement) / "results.sqlite3";
    if (!fs::exists(file)) return -1;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* count = nullptr;
    long long rows = -2;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cache", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }
  // The "count" of the dataset's stats.json, when the build writes statistics.
  std::optional<Json> statsCount(const Json& statement) const {
    const fs::path file = resultDir(statement) / "stats.json";
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    return member(support::parseJson(content), "count");
  }

  std::optional<testsupport::PostgresServer> server_;
  std::shared_ptr<sql::PgConnection> admin_;
  std::string role_;
  std::string password_;
  std::string table_;
  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

TEST_F(RunRouteTest, RunsEachStatementIntoTheCacheAndGoesOnAfterAFailure) {
  connect();
  const std::string sql = "select 1 as a, 'x' as b; update " + table_ +
                          " set v = v + 1;\n-- no such table\nselect * from " + table_ +
                          "_missing; select n, n * 2 as twice from generate_series(1, 100000) n";
  const Json started = postRun(sql);
  EXPECT_EQ(member(started, "userId"), Json(kUserId));
  EXPECT_EQ(member(started, "queryId"), Json(kQueryId));
  ASSERT_EQ(statements(started).size(), 4u);
  EXPECT_EQ(stageOf(statements(started)[0]), "executing");
  EXPECT_EQ(stageOf(statements(started)[1]), "waiting");
  EXPECT_EQ(text(member(statements(started)[1], "text")), " update " + table_ + " set v = v + 1;");

  const std::string id = text(member(started, "id"));
  const Json run = waitDone(id);
  const auto& done = statements(run);
  EXPECT_EQ(cachedRows(done[0]), 1);
  EXPECT_EQ(cachedRows(done[1]), -1) << "a statement without a result set stores nothing";
  EXPECT_EQ(exec("SELECT sum(v) FROM " + table_), "5");
  EXPECT_FALSE(fs::exists(resultDir(done[2]))) << "a failed statement keeps no result";
  EXPECT_FALSE(timeSet(done[2], "cachingAt"));
  EXPECT_EQ(cachedRows(done[3]), 100000);
  EXPECT_TRUE(timeSet(done[3], "computingAt"));
  for (std::size_t i : {0u, 3u}) {
    if (const auto count = statsCount(done[i])) {
      EXPECT_EQ(*count, Json(static_cast<long long>(i == 0 ? 1 : 100000)));
    }
  }
  EXPECT_EQ(getRun(id), run) << "a finished run stays as it ended";
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + id).status, 204);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + id).status, 404);
}

TEST_F(RunRouteTest, CancelsASleepingRunWithinASecond) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  const auto asked = Clock::now();
  EXPECT_EQ(cancel(id), 204);
  const Json run = waitDone(id, 5s);
  EXPECT_LT(Clock::now() - asked, 1s);
  for (const Json& statement : statements(run)) {
    EXPECT_TRUE(timeSet(statement, "cancelingAt"));
    EXPECT_EQ(cachedRows(statement), -1);
  }
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cancel(id), 204) << "a second cancel changes nothing";
  EXPECT_EQ(getRun(id), run);
}

TEST_F(RunRouteTest, ATerminatedSessionEndsTheRunAndTheNextRunWorksOnTheNewSession) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ +
       "' AND state = 'active'");
  const Json run = waitDone(id, 30s);
  // The second statement never reached the database.
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cachedRows(statements(run)[1]), -1);

  const Json next = waitDone(text(member(postRun("select 3 as x"), "id")));
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);
}

TEST_F(RunRouteTest, ASecondRunWaitsForTheLockAndCanBeCancelledWhileWaiting) {
  connect();
  const Json first = postRun("select pg_sleep(1)");
  waitForQuery("%pg_sleep%");
  const Json second = postRun("select 2 as y");
  EXPECT_EQ(stageOf(statements(second)[0]), "waiting") << "the lock was held";
  const Json third = postRun("select 3 as z");
  EXPECT_EQ(cancel(text(member(third, "id"))), 204);
  const Json cancelled = getRun(text(member(third, "id")));
  EXPECT_EQ(stageOf(statements(cancelled)[0]), "done") << "a waiting run ends at once";
  EXPECT_FALSE(timeSet(statements(cancelled)[0], "executingAt"));

  const Json firstDone = waitDone(text(member(first, "id")));
  const Json secondDone = waitDone(text(member(second, "id")));
  const auto at = [](const Json& statement, const std::string& stage) {
    return text(member(member(member(statement, "statementState"), "timeState"), stage));
  };
  EXPECT_GE(at(statements(secondDone)[0], "executingAt"), at(statements(firstDone)[0], "doneAt"));
  EXPECT_EQ(cachedRows(statements(secondDone)[0]), 1);
  EXPECT_EQ(cachedRows(statements(waitDone(text(member(third, "id"))))[0]), -1);
}

TEST_F(RunRouteTest, RefusesRunsWithoutAConnectionOrABodyAndIgnoresOtherPaths) {
  const auto unconnected = postRunRaw("select 1");
  EXPECT_EQ(unconnected.status, 400);
  EXPECT_EQ(support::parseJson(unconnected.body),
            support::parseJson(
                R"({"status":400,"message":"Must be connected to a database to run query."})"));
  const std::string typeName = "Lumra.Client.Resource.Run.NewRun";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "When parsing the constructor NewRun of type " + typeName +
                 " expected Object but got Array."},
      {R"({"userId":1})",
       "When parsing the record NewRun of type " + typeName + " the key q was not present."},
      {R"({"q":null,"queryId":"qqqqqqqqqqqqqqqq","userId":"uuuuuuuuuuuuuuuu"})",
       "expected Text, encountered Null"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqQ","userId":"uuuuuuuuuuuuuuuu"})",
       "Invalid Bid: qqqqqqqqqqqqqqqQ"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqq","userId":5})", "expected Bid, encountered Number"},
  };
  for (const auto& [body, reason] : cases) {
    const auto answer = sendHttp(port_, "POST", "/client/run", {}, body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(text(member(support::parseJson(answer.body), "message")),
              "error decoding JSON body: Error in $: " + reason);
  }
  const std::string unknown = "aaaaaaaaaaaaaaaa";
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + unknown).status, 404);
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + unknown).status, 204);
  EXPECT_EQ(cancel(unknown), 204);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/client/run"},
           {"PUT", "/client/run"},
           {"POST", "/client/run/" + unknown},
           {"POST", "/client/run/" + unknown + "/cancel/x"},
           {"GET", "/client/run/" + unknown + "/cancel"},
           {"GET", "/client/run/aaaaaaaaaaaaaaa"}}) {
    EXPECT_EQ(sendHttp(port_, method, target).status, 404) << method << " " << target;
  }

  connect();
  const Json vacuous = postRun("-- nothing to run\n;");
  ASSERT_EQ(statements(vacuous).size(), 1u);
  EXPECT_EQ(text(member(statements(vacuous)[0], "text")), "-- nothing to run\n;");
}

// Started by dead-network-test.sh inside a private network namespace of its own, where the test
// may drop the PostgreSQL server's packets with nftables.
class DeadNetworkPathTest : public RunRouteTest {
 protected:
  void SetUp() override {
    if (std::getenv("LUMRA_TEST_NETNS") == nullptr) {
      GTEST_SKIP() << "runs only inside its network namespace (tests/Client/Routes/"
                      "dead-network-test.sh)";
    }
    RunRouteTest::SetUp();
  }
  void TearDown() override {
    if (dropping_) nft("delete table inet lumra_dead_path");
    RunRouteTest::TearDown();
  }

  static void nft(const std::string& command) {
    ASSERT_EQ(std::system(("nft " + command).c_str()), 0) << command;
  }
  // Every packet to or from the server's port disappears, as on a path that stopped answering.
  void dropServerPackets() {
    nft("add table inet lumra_dead_path");
    nft("add chain inet lumra_dead_path out '{ type filter hook output priority 0; }'");
    nft("add rule inet lumra_dead_path out tcp dport " + server_->port + " drop");
    nft("add rule inet lumra_dead_path out tcp sport " + server_->port + " drop");
    dropping_ = true;
  }
  void restorePath() {
    nft("delete table inet lumra_dead_path");
    dropping_ = false;
    // The idle administration session died on the dead path too.
    admin_ = sql::PgConnection::open(sql::postgresConnInfo(
        {server_->host, server_->port, server_->database, server_->user, server_->password}));
  }

  // A GET on a kept-alive connection, read only until its response is complete: the server
  // closes a connection only after the request's resources are released.
  testsupport::TestHttpResponse getKeptAlive(const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    testsupport::TestHttpResponse response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request =
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
      ::send(fd, request.data(), request.size(), 0);
      std::string raw;
      char buffer[4096];
      while (!response.complete) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(got));
        response = testsupport::parseHttpResponse(raw);
      }
    }
    ::close(fd);
    return response;
  }

  bool dropping_ = false;
};

TEST_F(DeadNetworkPathTest, ARunOnADeadPathEndsLostWhileTheRoutesKeepAnswering) {
  connect();
  const Json started = postRun("select pg_sleep(300); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  dropServerPackets();
  const auto dropped = Clock::now();

  // The run holds the connection lock; the routes that do not need it answer at once.
  const Json waiting = postRun("select 3");
  auto asked = Clock::now();
  EXPECT_EQ(cancel(text(member(waiting, "id"))), 204);
  EXPECT_EQ(stageOf(statements(getRun(text(member(waiting, "id"))))[0]), "done");
  EXPECT_EQ(stageOf(statements(getRun(id))[0]), "executing");
  EXPECT_LT(Clock::now() - asked, 1s);

  const Json run = waitDone(id, 90s);
  EXPECT_LT(Clock::now() - dropped, 60s) << "keepalives end the statement";
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_FALSE(timeSet(statements(run)[0], "cancelingAt"));

  restorePath();
  // The reconnect on the dead path failed, so the client is disconnected until it connects anew.
  if (postRunRaw("select 4").status == 400) connect();
  const Json next = waitDone(text(member(postRun("select 5 as five"), "id")));
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);

  // The status check of an open connection gives up on a dead path instead of hanging.
  dropServerPackets();
  asked = Clock::now();
  const auto checked = getKeptAlive("/client/connection");
  EXPECT_LT(Clock::now() - asked, 10s);
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(text(member(member(support::parseJson(checked.body), "status"), "tag")), "Failed");
  restorePath();
}

}  // namespace
}  // namespace lumra::client
