#pragma once
// A running lumra executable connected to the PostgreSQL test server as a role of its own, with
// helpers to start, follow and cancel runs over HTTP and to look into the result cache.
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
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Sql/Postgres/PgConnection.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/JsonMembers.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client::runtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using testsupport::sendHttp;
using Clock = std::chrono::steady_clock;

inline const std::string kUserId = "uuuuuuuuuuuuuuuu";
inline const std::string kQueryId = "qqqqqqqqqqqqqqqq";
inline const std::string kConnectionId = "cccccccccccccccc";

using testsupport::member;
using testsupport::text;
using testsupport::urlEncode;

class RunRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::postgresServerFromEnv();
    if (!server_) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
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
    if (!knownHostsJson_.empty()) {
      fs::create_directories(dir_ / "app");
      std::ofstream(dir_ / "app" / "known_hosts.json") << knownHostsJson_;
    }
    startServer();
  }

  // Starts the server over the fixture's folders (kept from a server before it).
  void startServer() {
    // Started through env(1), so that the variables reach the server only.
    std::vector<std::string> args = serverEnvironment_;
    args.insert(args.end(),
                {testsupport::lumraExecutable(), "--port", "0", "--appDir", (dir_ / "app").string(),
                 "--cacheDir", (dir_ / "cache").string(), "--staticRoot",
                 (dir_ / "static").string(), "--serverUrl", serverUrl_});
    // A server still running holds the folders' lock: the new one would refuse to start.
    process_.reset();
    process_ = std::make_unique<testsupport::ChildProcess>("/usr/bin/env", args);
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  void TearDown() override {
    if (HasFailure() && process_) std::cerr << testsupport::standardErrorReport(*process_);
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

  // The rows of sql on the admin connection, each cell as text (nullopt for NULL).
  std::vector<std::vector<std::optional<std::string>>> rowsOf(const std::string& sql) {
    sql::PgConnection::ExecResult result = admin_->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result.result) return rows;
    PGresult* r = result.result.get();
    for (int row = 0; row < PQntuples(r); ++row) {
      auto& cells = rows.emplace_back();
      for (int col = 0; col < PQnfields(r); ++col) {
        if (PQgetisnull(r, row, col)) {
          cells.emplace_back();
        } else {
          cells.emplace_back(PQgetvalue(r, row, col));
        }
      }
    }
    return rows;
  }

  // The body of an open as the fixture's role; extra adds settings (an SSH tunnel's).
  std::string newConnectionBody(const std::string& id, const JsonObject& extra = {}) const {
    JsonObject info{{"nickname", "test"},
                    {"type", "postgres"},
                    {"host", server_->host},
                    {"port", server_->port},
                    {"database", server_->database},
                    {"user", role_},
                    {"password", password_}};
    for (const auto& [key, value] : extra) info.set(key, value);
    return support::writeJson(JsonObject{{"id", id}, {"info", info}});
  }

  // Opens the connection as the fixture's role; extra adds settings (an SSH tunnel's).
  void connect(const JsonObject& extra = {}) {
    const auto answer =
        sendHttp(port_, "POST", "/client/connection", {}, newConnectionBody(kConnectionId, extra));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(text(member(member(support::parseJson(answer.body), "status"), "tag")), "Open")
        << answer.body;
  }

  // A run's record carries its statements' whole texts, tens of MiB for the longest a test
  // posts: written and read beside a busy machine under a sanitizer, such an answer can take
  // longer than a request's usual wait, so these wait for it longer.
  static constexpr std::chrono::seconds kRunAnswerWait{120};
  testsupport::TestHttpResponse postRunRaw(const std::string& sql) {
    return sendHttp(
        port_, "POST", "/client/run", {},
        support::writeJson(JsonObject{{"q", sql}, {"queryId", kQueryId}, {"userId", kUserId}}),
        kRunAnswerWait);
  }
  Json postRun(const std::string& sql) {
    const auto answer = postRunRaw(sql);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    return wholeJson(answer);
  }
  Json getRun(const std::string& id) {
    const auto answer = sendHttp(port_, "GET", "/client/run/" + id, {}, "", kRunAnswerWait);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return wholeJson(answer);
  }
  static Json wholeJson(const testsupport::TestHttpResponse& answer) {
    if (!answer.complete) {
      ADD_FAILURE() << "the answer did not come whole within " << kRunAnswerWait.count()
                    << " s; it was cut after " << answer.body.size() << " bytes";
      return Json();
    }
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
  // Waits until the role's session runs a statement matching pattern.
  void waitForQuery(const std::string& pattern) {
    const auto until = Clock::now() + 30s;
    while (std::stoi(exec(sessionsSql() + " AND state = 'active' AND query LIKE '" + pattern +
                          "'")) == 0) {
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
  // The "count" of the dataset's stats.json; nullopt without the file.
  std::optional<Json> statsCount(const Json& statement) const {
    const fs::path file = resultDir(statement) / "stats.json";
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    return member(support::parseJson(content), "count");
  }

  // Set by a derived fixture's constructor: the remote service's URL, and what env(1) takes
  // before the command (options, NAME=VALUE variables for the server process).
  std::string serverUrl_ = "http://127.0.0.1:1";
  std::vector<std::string> serverEnvironment_;
  // Also set by a derived fixture's constructor: the known_hosts.json the server starts with
  // (none when empty).
  std::string knownHostsJson_;

  std::optional<testsupport::PostgresServer> server_;
  std::shared_ptr<sql::PgConnection> admin_;
  std::string role_;
  std::string password_;
  std::string table_;
  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace lumra::client::runtest
