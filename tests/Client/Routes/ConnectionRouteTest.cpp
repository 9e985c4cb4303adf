// The "connection" routes of the running lumra executable against the PostgreSQL test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Sql/Postgres/PgConnection.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using testsupport::sendHttp;

// A TCP listener on 127.0.0.1 that accepts connections and never sends a byte.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // Closing the listener also drops the connections still queued on it.
  ~SilentServer() { ::close(fd_); }
  std::uint16_t port() const noexcept { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ConnectionRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::postgresServerFromEnv();
    if (!server_) LUMRA_COMPONENT_ABSENT(testsupport::kNoPostgresServer);
    admin_ = sql::PgConnection::open(conninfo(server_->user, server_->password));
    // A role of this test's own, so its sessions can be counted apart from other tests'.
    role_ = testsupport::uniquePostgresName("lumra_conn_");
    password_ = "pw-" + role_;
    exec("CREATE ROLE " + role_ + " LOGIN PASSWORD '" + password_ + "'");

    dir_ = fs::temp_directory_path() / ("lumra-connection-" + role_);
    fs::create_directories(dir_ / "static");
    startLumra({});
  }

  // Starts the executable (ending the one running), with extra environment settings.
  void startLumra(const std::vector<std::string>& environment) {
    process_.reset();
    std::vector<std::string> args = environment;
    for (std::string arg :
         {testsupport::lumraExecutable(), std::string("--port"), std::string("0"),
          std::string("--appDir"), (dir_ / "app").string(), std::string("--cacheDir"),
          (dir_ / "cache").string(), std::string("--staticRoot"), (dir_ / "static").string(),
          std::string("--serverUrl"), std::string("http://127.0.0.1:1")}) {
      args.push_back(std::move(arg));
    }
    // A server still running holds the folders' lock: the new one would refuse to start.
    process_.reset();
    process_ = std::make_unique<testsupport::ChildProcess>("/usr/bin/env", args);
    const auto line = process_->waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process_->err();
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  void TearDown() override {
    process_.reset();
    if (admin_) {
      // The killed process's sessions end with it; wait for them before dropping the role.
      waitForSessions(0);
      exec("DROP ROLE IF EXISTS " + role_);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string conninfo(const std::string& user, const std::string& password) const {
    return sql::postgresConnInfo({server_->host, server_->port, server_->database, user, password});
  }

  std::string exec(const std::string& sql) {
    sql::PgConnection::ExecResult result = admin_->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
    if (!result.result || PQntuples(result.result.get()) == 0) return {};
    return PQgetvalue(result.result.get(), 0, 0);
  }

  int sessions() {
    return std::stoi(exec("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role_ + "'"));
  }

  // Waits (with a generous bound) until the role has exactly count sessions.
  bool waitForSessions(int count) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (sessions() != count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  JsonObject info(const std::string& password, const std::string& port) const {
    return JsonObject{{"nickname", "test"},
                      {"type", "postgres"},
                      {"host", server_->host},
                      {"port", port},
                      {"database", server_->database},
                      {"user", role_},
                      {"password", password}};
  }
  JsonObject goodInfo() const { return info(password_, server_->port); }

  Json post(const std::string& id, const JsonObject& settings, int expectedStatus = 200) {
    const std::string body = support::writeJson(JsonObject{{"id", id}, {"info", settings}});
    const auto answer = sendHttp(port_, "POST", "/client/connection", {}, body);
    EXPECT_EQ(answer.status, expectedStatus) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    return support::parseJson(answer.body);
  }

  static Json statusOf(const Json& response) { return *response.asObject()->find("status"); }
  static Json failed(const std::string& message) {
    return JsonObject{{"tag", "Failed"}, {"message", message}};
  }
  static Json open() { return JsonObject{{"tag", "Open"}, {"contents", support::JsonArray{}}}; }
  std::string failureMessage(const Json& response) const {
    const Json status = statusOf(response);
    const Json* message = status.asObject()->find("message");
    return message ? *message->asString() : "<" + support::writeJson(status) + ">";
  }

  void expectNoConnection() {
    const auto answer = sendHttp(port_, "GET", "/client/connection");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(support::parseJson(answer.body),
              support::parseJson(R"({"status":404,"message":"not found"})"));
  }

  std::optional<testsupport::PostgresServer> server_;
  std::shared_ptr<sql::PgConnection> admin_;
  std::string role_;
  std::string password_;
  fs::path dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

const std::string kFirstId = "aaaaaaaaaaaaaaaa";
const std::string kSecondId = "bbbbbbbbbbbbbbbb";

TEST_F(ConnectionRouteTest, OpensChecksReplacesAndClosesWithoutLeavingSessions) {
  expectNoConnection();

  const Json first = post(kFirstId, goodInfo());
  EXPECT_EQ(statusOf(first), open());
  EXPECT_EQ(*first.asObject()->find("id"), Json(kFirstId));
  const Json* echoed = first.asObject()->find("info");
  ASSERT_NE(echoed, nullptr);
  EXPECT_EQ(*echoed->asObject()->find("user"), Json(role_));
  EXPECT_EQ(*echoed->asObject()->find("sshHost"), Json());

  const auto checked = sendHttp(port_, "GET", "/client/connection");
  EXPECT_EQ(checked.status, 200);
  const Json checkedBody = support::parseJson(checked.body);
  EXPECT_EQ(statusOf(checkedBody), open());
  EXPECT_EQ(*checkedBody.asObject()->find("id"), Json(kFirstId));

  // The replacement closes the first connection; once the schema loads are done only the
  // second connection is left.
  const Json second = post(kSecondId, goodInfo());
  EXPECT_EQ(statusOf(second), open());
  EXPECT_TRUE(waitForSessions(1)) << sessions() << " sessions";
  const Json again = support::parseJson(sendHttp(port_, "GET", "/client/connection").body);
  EXPECT_EQ(*again.asObject()->find("id"), Json(kSecondId));

  for (int round = 0; round < 2; ++round) {
    const auto closed = sendHttp(port_, "DELETE", "/client/connection");
    EXPECT_EQ(closed.status, 204);
    EXPECT_EQ(closed.body, "");
    expectNoConnection();
  }
  EXPECT_TRUE(waitForSessions(0)) << sessions() << " sessions";
}

TEST_F(ConnectionRouteTest, FailedConnectsReportTheReasonAndDropThePreviousConnection) {
  EXPECT_EQ(statusOf(post(kFirstId, goodInfo())), open());

  const Json badPassword = post(kSecondId, info("wrong", server_->port));
  EXPECT_NE(failureMessage(badPassword).find("password authentication failed"), std::string::npos)
      << failureMessage(badPassword);
  expectNoConnection();
  EXPECT_TRUE(waitForSessions(0)) << "the previous connection was not closed";

  const testsupport::ClosedLoopbackPort closedPort;
  const Json refused = post(kSecondId, info(password_, std::to_string(closedPort.port())));
  EXPECT_NE(failureMessage(refused).find("refused"), std::string::npos) << failureMessage(refused);
  EXPECT_EQ(*refused.asObject()->find("id"), Json(kSecondId));
  expectNoConnection();
}

TEST_F(ConnectionRouteTest, ALostSessionFailsTheCheckButStaysStored) {
  EXPECT_EQ(statusOf(post(kFirstId, goodInfo())), open());
  // Once the schema load has closed its own session, only the stored one is left to end.
  ASSERT_TRUE(waitForSessions(1)) << sessions() << " sessions";
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ + "'");
  ASSERT_TRUE(waitForSessions(0));

  // The probe finds the session gone and reports the driver's own text; libpq then knows the
  // connection is bad, and the next check says so without a probe.
  const Json probed = support::parseJson(sendHttp(port_, "GET", "/client/connection").body);
  EXPECT_EQ(*probed.asObject()->find("id"), Json(kFirstId));
  const std::string reason = failureMessage(probed);
  EXPECT_EQ(statusOf(probed), failed(reason));
  EXPECT_NE(reason, "Connection failed status check. Try reconnecting.");
  const auto checked = sendHttp(port_, "GET", "/client/connection");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(statusOf(support::parseJson(checked.body)),
            failed("Connection failed status check. Try reconnecting."));

  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
  expectNoConnection();
}

TEST_F(ConnectionRouteTest, AServerThatNeverAnswersTimesOut) {
  // The limit shortened to a quarter second; the message names the limit that applied.
  startLumra({"LUMRA_CONNECT_TIME_LIMIT_MS=250"});
  SilentServer silent;
  const Json answer = post(kFirstId, info(password_, std::to_string(silent.port())));
  EXPECT_EQ(statusOf(answer), failed("Timed out after 0.25s while connecting to your database."));
  expectNoConnection();
  // The process still serves connections after an abandoned attempt.
  EXPECT_EQ(statusOf(post(kSecondId, goodInfo())), open());
}

TEST_F(ConnectionRouteTest, RejectsBodiesThatAreNotNewConnectionsAndOtherRequests) {
  const std::string typeName = "Lumra.Client.Resource.Connection.NewConnection";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "When parsing the constructor NewConnection of type " + typeName +
                 " expected Object but got Array."},
      {R"({"info":{}})", "When parsing the record NewConnection of type " + typeName +
                             " the key id was not present."},
      {"{", ""},
  };
  for (const auto& [body, reason] : cases) {
    const auto answer = sendHttp(port_, "POST", "/client/connection", {}, body);
    EXPECT_EQ(answer.status, 400) << body;
    const std::string message =
        *support::parseJson(answer.body).asObject()->find("message")->asString();
    EXPECT_EQ(message.rfind("error decoding JSON body: Error in $: " + reason, 0), 0u) << message;
  }
  EXPECT_EQ(sendHttp(port_, "PUT", "/client/connection").status, 404);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/connection/more").status, 404);
  expectNoConnection();
}

}  // namespace
}  // namespace lumra::client
