// The connection routes while a run holds the connection, over HTTP against the real servers:
// PostgreSQL directly and through the SSH test server, and MariaDB. A close or a switch cancels
// the running statement and the runs queued behind it instead of waiting for them, and a status
// check answers for the run's connection without queueing behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "Client/Routes/SshRouteFixture.hpp"
#include "TestSupport/MariaDbInfo.hpp"

namespace lumra::client::runtest {
namespace {

// Occupies a connection with a 60 s sleep, optionally queues a second one behind it, calls one
// connection route and checks that it answers within kBound. The test then follows the runs to
// their end: their datasets must be canceled, and the sleep must be gone from the database server
// as well. Each Case picks the server, the route and whether a run is queued; body(), sleeping()
// and runningOnServer() hide the differences between the servers. Statements are found on the
// server by a marker in their text, so the schema load has to finish before anything is counted.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Tunnel is the PostgreSQL server reached through SSH, so it shares the SQL and the session count
// with Postgres and differs only in the connection body.
enum class Server { Postgres, Tunnel, MariaDb };
// PostOther opens a connection under another id, a switch; PostSame posts the id that is already
// open.
enum class Route { Delete, PostOther, PostSame, Get };
enum class While { Running, Queued };

struct Case {
  const char* name;
  Server server;
  Route route;
  While during;
};

// GoogleTest prints parameters through this operator, so a failure shows the case's name instead
// of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Far below the 60 s statements, and far above the cancel limit plus an open.
constexpr auto kBound = 20s;
const std::string kOtherId = "oooooooooooooooo";

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

class BusyConnectionTest : public SshRouteTest, public ::testing::WithParamInterface<Case> {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the variable is in place by then.
  // It is set for the PostgreSQL cases too, with an empty value if there is no driver.
  BusyConnectionTest() {
    serverEnvironment_ = {"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")};
  }
  void SetUp() override {
    if (GetParam().server == Server::MariaDb &&
        (env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() || env("LUMRA_TEST_MYSQL_HOST").empty())) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
    }
    SshRouteTest::SetUp();
  }

  bool mariaDb() const { return GetParam().server == Server::MariaDb; }

  std::string body(const std::string& id) const {
    switch (GetParam().server) {
      case Server::Postgres:
        return newConnectionBody(id);
      case Server::Tunnel:
        return newConnectionBody(id, JsonObject{{"useSsh", true},
                                                {"sshHost", ssh_->host},
                                                {"sshPort", std::to_string(ssh_->port)},
                                                {"sshUser", ssh_->user},
                                                {"sshKeyFile", ssh_->dir + "/id_plain"}});
      // MariaDB has its own connection info, built after the switch; the other two return from
      // within it.
      case Server::MariaDb:
        break;
    }
    const JsonObject info = testsupport::mariaDbConnectionInfo("my");
    return support::writeJson(JsonObject{{"id", id}, {"info", info}});
  }
  // The statements' names, of this test alone: other tests use the same MariaDB server.
  std::string busy() const { return role_ + "_busy"; }
  std::string queued() const { return role_ + "_queued"; }
  // The marker becomes the column's alias, which puts it into the statement's text, where
  // runningOnServer() looks for it.
  std::string sleeping(const std::string& marker) const {
    return (mariaDb() ? "select sleep(60) as " : "select pg_sleep(60) as ") + marker;
  }

  // How many sessions of the server run a statement that names marker.
  int runningOnServer(const std::string& marker) {
    // PostgreSQL goes on showing the last statement of an idle session, so without the state
    // condition a cancelled sleep would still be counted.
    if (!mariaDb()) {
      return std::stoi(
          exec(sessionsSql() + " AND state = 'active' AND query LIKE '%" + marker + "%'"));
    }
    // The counting query contains the marker itself and would find its own session; leaving out
    // statements that mention processlist prevents that. The -N option drops the column heading,
    // so the output starts with the number.
    const std::string command =
        "mariadb -N -h " + env("LUMRA_TEST_MYSQL_HOST") + " -P " + env("LUMRA_TEST_MYSQL_PORT") +
        " -u " + env("LUMRA_TEST_MYSQL_USER") + " -p" + env("LUMRA_TEST_MYSQL_PASSWORD") +
        " -e \"select count(*) from information_schema.processlist where info like '%" + marker +
        "%' and info not like '%processlist%'\"";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    // The -1 stays when the command or the parsing fails, and it equals no count that a caller
    // waits for.
    int count = -1;
    if (!out || std::fscanf(out.get(), "%d", &count) != 1) ADD_FAILURE() << command;
    return count;
  }
  // Waits, at most kBound, until as many sessions run marker's statement as wanted.
  void waitRunningOnServer(const std::string& marker, int wanted) {
    const auto until = Clock::now() + kBound;
    while (runningOnServer(marker) != wanted && Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    // Counts once more after the loop, so a change during the last pause still passes, and a
    // timeout is reported with the actual count.
    EXPECT_EQ(runningOnServer(marker), wanted) << marker;
  }

  // Waits, at most kBound, until the connection's schema load is over: its queries run under the
  // fixture's role too, and would be counted beside the statement.
  void waitSchemaLoaded() {
    const auto until = Clock::now() + kBound;
    for (;;) {
      const auto answer = sendHttp(port_, "GET", "/client/table/schema");
      const Json tree = support::parseJson(answer.body);
      // Only a 200 answer with Left and StillLoading means that the load goes on. Any other answer
      // ends the wait, an error status included.
      const bool loading = answer.status == 200 && text(member(tree, "tag")) == "Left" &&
                           text(member(member(tree, "left"), "tag")) == "StillLoading";
      if (!loading || Clock::now() >= until) {
        EXPECT_FALSE(loading) << "the schema load did not end";
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  Json datasetOf(const Json& run) {
    const auto answer = sendHttp(
        port_, "GET", "/client/dataset/" + text(member(statements(run).at(0), "datasetId")));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return support::parseJson(answer.body);
  }
};

// Runs in three steps: occupy the connection, time one route call, then check what became of the
// runs. Every case leaves through the same final checks, whichever route it called.
TEST_P(BusyConnectionTest, AnswersWithoutWaitingForTheStatement) {
  const Case& c = GetParam();
  {
    const auto answer = sendHttp(port_, "POST", "/client/connection", {}, body(kConnectionId));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(text(member(member(support::parseJson(answer.body), "status"), "tag")), "Open")
        << answer.body;
  }
  waitSchemaLoaded();
  const std::string running = text(member(postRun(sleeping(busy())), "id"));
  // The run has to be executing in the client and visible on the server before the route is
  // called; otherwise the test could cancel a statement that was never sent.
  waitExecuting(running, 0);
  waitRunningOnServer(busy(), 1);
  std::optional<std::string> behind;
  if (c.during == While::Queued) behind = text(member(postRun(sleeping(queued())), "id"));

  // The clock starts after all the preparation, so the measured time is that of the route call
  // alone.
  const auto asked = Clock::now();
  testsupport::TestHttpResponse answer;
  switch (c.route) {
    case Route::Delete:
      answer = sendHttp(port_, "DELETE", "/client/connection");
      break;
    case Route::PostOther:
      answer = sendHttp(port_, "POST", "/client/connection", {}, body(kOtherId));
      break;
    case Route::PostSame:
      answer = sendHttp(port_, "POST", "/client/connection", {}, body(kConnectionId));
      break;
    case Route::Get:
      answer = sendHttp(port_, "GET", "/client/connection");
      break;
  }
  const auto took = Clock::now() - asked;
  std::cout << "measured: " << c.name << ": " << seconds(took) << " s" << std::endl;
  // A route that waited for the sleep would need most of its 60 s and miss the 20 s bound.
  EXPECT_LT(took, kBound);

  if (c.route == Route::Delete) {
    EXPECT_EQ(answer.status, 204) << answer.body;
  } else {
    ASSERT_EQ(answer.status, 200) << answer.body;
    // This holds for the status check too: a connection busy with a statement still counts as
    // open.
    EXPECT_EQ(text(member(member(support::parseJson(answer.body), "status"), "tag")), "Open")
        << answer.body;
  }

  if (c.route == Route::Get) {
    // Nothing was queued behind the statement, which still runs.
    EXPECT_EQ(stageOf(statements(getRun(running)).at(0)), "executing");
    EXPECT_EQ(runningOnServer(busy()), 1);
    // The status check must leave the statement alone, so the connection is closed here to bring
    // this case to the point that the other routes have already reached.
    ASSERT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
  }
  const Json cancelled =
      waitDone(running, std::chrono::duration_cast<std::chrono::seconds>(kBound));
  EXPECT_EQ(text(member(datasetOf(cancelled), "state")), "canceled")
      << support::writeJson(datasetOf(cancelled));
  if (behind) {
    const Json unsent = waitDone(*behind, std::chrono::duration_cast<std::chrono::seconds>(kBound));
    EXPECT_EQ(text(member(datasetOf(unsent), "state")), "canceled")
        << support::writeJson(datasetOf(unsent));
    // Without an executing time the queued run was cancelled before it was sent, not started and
    // then stopped.
    EXPECT_FALSE(timeSet(statements(unsent).at(0), "executingAt")) << support::writeJson(unsent);
    if (mariaDb()) {
      EXPECT_EQ(runningOnServer(queued()), 0);
    }
  }
  // A run marked as canceled is not enough; the server must have stopped the sleep as well, which
  // can take a moment after the client's answer.
  waitRunningOnServer(busy(), 0);
}

// PostgreSQL covers all eight pairs of route and moment. The tunnel and MariaDB take a selection
// in which every route still occurs at least once.
constexpr Case kCases[] = {
    {"PostgresDeleteWhileRunning", Server::Postgres, Route::Delete, While::Running},
    {"PostgresPostOtherWhileRunning", Server::Postgres, Route::PostOther, While::Running},
    {"PostgresPostSameWhileRunning", Server::Postgres, Route::PostSame, While::Running},
    {"PostgresGetWhileRunning", Server::Postgres, Route::Get, While::Running},
    {"PostgresDeleteWhileQueued", Server::Postgres, Route::Delete, While::Queued},
    {"PostgresPostOtherWhileQueued", Server::Postgres, Route::PostOther, While::Queued},
    {"PostgresPostSameWhileQueued", Server::Postgres, Route::PostSame, While::Queued},
    {"PostgresGetWhileQueued", Server::Postgres, Route::Get, While::Queued},
    {"TunnelDeleteWhileRunning", Server::Tunnel, Route::Delete, While::Running},
    {"TunnelPostOtherWhileRunning", Server::Tunnel, Route::PostOther, While::Running},
    {"TunnelPostSameWhileQueued", Server::Tunnel, Route::PostSame, While::Queued},
    {"TunnelGetWhileQueued", Server::Tunnel, Route::Get, While::Queued},
    {"MariaDbDeleteWhileRunning", Server::MariaDb, Route::Delete, While::Running},
    {"MariaDbPostOtherWhileRunning", Server::MariaDb, Route::PostOther, While::Running},
    {"MariaDbPostSameWhileQueued", Server::MariaDb, Route::PostSame, While::Queued},
    {"MariaDbGetWhileRunning", Server::MariaDb, Route::Get, While::Running},
    {"MariaDbDeleteWhileQueued", Server::MariaDb, Route::Delete, While::Queued},
};

INSTANTIATE_TEST_SUITE_P(Routes, BusyConnectionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The name becomes the last part of the test's name, so names in kCases
                           // must be unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumra::client::runtest
