// A database server that stops answering, as a frozen machine does: the running lumra executable
// against servers of the test's own, paused with SIGSTOP (their kernel still accepts connections
// and acknowledges data, so nothing ever fails by itself) and resumed with SIGCONT on every way
// out; and a server-wide setting that only a server of the test's own may take. Started by
// paused-server-test.sh, which starts the servers and resumes them again should the test itself
// be killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Client/Routes/ServerFixture.hpp"
#include "Run/DatasetTexts.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/JsonMembers.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/MariaDbInfo.hpp"
#include "TestSupport/PausedProcesses.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/SshServer.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using support::JsonObject;
using Clock = std::chrono::steady_clock;

// The cancel limit the server runs with, and the connect limit (both shortened for the test; the
// script may set others). The reconnect after a cut gets half the cancel limit, and through a
// new tunnel it logs in to the SSH server first, which can take most of a second.
std::string settingOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}
const std::string kCancelLimitMs = settingOr("LUMRA_CANCEL_TIME_LIMIT_MS", "2000");
const std::string kConnectLimitMs = settingOr("LUMRA_CONNECT_TIME_LIMIT_MS", "2000");
// The words of a statement the database had when its session was cut off.
constexpr std::string_view kOutcomeUnknown = run::kOutcomeUnknownText;
// Far beyond both limits, and far below a pause that nothing bounds: reaching it means a hang.
constexpr auto kHang = 60s;
// Far beyond the cancel limit and an open's limit together, the most a connection route may take
// during a statement on a paused server.
constexpr auto kBound = 20s;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

using testsupport::member;
using testsupport::text;

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The figure, for the record of how long each step takes.
void measured(const std::string& what, Clock::duration elapsed) {
  std::cout << "measured: " << what << ": " << seconds(elapsed) << " s" << std::endl;
}

pid_t pidInFile(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

using Paused = testsupport::PausedProcesses;
using testsupport::descendants;

// The PostgreSQL server of paused-server-test.sh: its postmaster first, so that it forks no
// process the list would miss, then every process it started.
std::unique_ptr<Paused> pausePostgres() {
  const pid_t postmaster =
      pidInFile(fs::path(env("LUMRA_TEST_PG_SOCKET_DIR")) / "data" / "postmaster.pid");
  auto paused = std::make_unique<Paused>(std::vector<pid_t>{postmaster});
  paused->add(descendants(postmaster));
  return paused;
}

// A slow stream of rows: every fetch of 1000 rows waits half a second on the server, so the
// statement is waiting on it whenever the server is paused.
const std::string kSlowStream =
    "select n, pg_sleep(0.0005)::text as s from generate_series(1, 2000000) n";

JsonObject postgresInfo(const std::string& prefix) {
  return JsonObject{{"nickname", "paused"},
                    {"type", "postgres"},
                    {"host", env((prefix + "HOST").c_str())},
                    {"port", env((prefix + "PORT").c_str())},
                    {"database", env((prefix + "DATABASE").c_str())},
                    {"user", env((prefix + "USER").c_str())},
                    {"password", env((prefix + "PASSWORD").c_str())}};
}

class PausedServerTest : public ServerFixture {
 protected:
  void start(std::vector<std::string> environment = {}) {
    environment.push_back("LUMRA_CANCEL_TIME_LIMIT_MS=" + kCancelLimitMs);
    environment.push_back("LUMRA_CONNECT_TIME_LIMIT_MS=" + kConnectLimitMs);
    startServer(environment);
  }

  // The answer to a POST connection with info.
  struct Opened {
    std::string tag;      // of its status
    std::string message;  // of a status that has one
    Clock::duration took;
  };
  Opened connect(const JsonObject& info) {
    const auto asked = Clock::now();
    const Json answer =
        callJson("POST", "/client/connection", 200,
                 support::writeJson(JsonObject{{"id", "cccccccccccccccc"}, {"info", info}}));
    const auto took = Clock::now() - asked;
    const Json& status = member(answer, "status");
    const Json& message = member(status, "message");
    return {text(member(status, "tag")), message.isNull() ? "" : text(message), took};
  }
  // Opens info, failing the test with the reason when it does not open.
  void openConnection(const JsonObject& info) {
    const Opened opened = connect(info);
    ASSERT_EQ(opened.tag, "Open") << opened.message;
  }
  std::string startRun(const std::string& sql) {
    return text(member(
        callJson("POST", "/client/run", 200,
                 support::writeJson(JsonObject{
                     {"q", sql}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}})),
        "id"));
  }
  Json statement(const std::string& run) {
    const Json record = callJson("GET", "/client/run/" + run, 200);
    const Json& list = member(record, "statements");
    return list.asArray() && !list.asArray()->empty() ? list.asArray()->front() : Json();
  }
  std::string stageOf(const std::string& run) {
    return text(member(member(statement(run), "statementState"), "type"));
  }
  // Waits, at most kHang, until the run's first statement is in stage; how long that took.
  Clock::duration waitStage(const std::string& run, const std::string& stage) {
    const auto from = Clock::now();
    while (stageOf(run) != stage && Clock::now() - from < kHang) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stageOf(run), stage) << run;
    return Clock::now() - from;
  }
  Json datasetOf(const std::string& run) {
    return callJson("GET", "/client/dataset/" + text(member(statement(run), "datasetId")), 200);
  }
  int threads() const {
    int count = 0;
    for ([[maybe_unused]] const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/task")) {
      ++count;
    }
    return count;
  }
  // Waits until the schema load of the open connection has ended.
  void waitSchemaLoaded() {
    const auto until = Clock::now() + kHang;
    while (text(member(callJson("GET", "/client/table", 200), "type")) != "finished" &&
           Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // Waits until the thread count is back at baseline (abandoned connect attempts end once the
  // server answers again).
  void expectThreadsBackAt(int baseline) {
    const auto until = Clock::now() + kHang;
    while (threads() > baseline && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_LE(threads(), baseline);
  }
  // A route's answer status and how long it took.
  std::pair<int, Clock::duration> timed(const std::string& method, const std::string& body = "") {
    const auto asked = Clock::now();
    const int status = call(method, "/client/connection", body).status;
    return {status, Clock::now() - asked};
  }
  // Cancels the run and waits for its statement to end; how long that took.
  Clock::duration cancelAndWait(const std::string& run) {
    const auto asked = Clock::now();
    EXPECT_EQ(call("POST", "/client/run/" + run + "/cancel").status, 204);
    waitStage(run, "done");
    return Clock::now() - asked;
  }

  // With the server of info paused under the run, which holds the connection lock: the cancel
  // ends the statement lost within the bound, saying that the database had it then (so that
  // nobody can tell what became of it), and so does the wait of a check behind it; the client
  // disconnects at once and a new connect to the paused server fails within its limit.
  void cancelWhilePaused(const std::string& run, const JsonObject& info) {
    auto waiting = std::async(std::launch::async, [&] { return timed("GET"); });
    const Clock::duration ended = cancelAndWait(run);
    measured("paused: cancel to done", ended);
    EXPECT_LT(ended, kHang);
    const Json dataset = datasetOf(run);
    EXPECT_EQ(text(member(dataset, "state")), "error");
    EXPECT_EQ(
        text(member(dataset, "message")),
        "Database connection was lost. Lumra could not reconnect. " + std::string(kOutcomeUnknown));
    testsupport::readyWithin(waiting, "the check behind the cancelled run to answer", kHang);
    const auto [status, waited] = waiting.get();
    measured("paused: GET connection while the cancelled run holds it", waited);
    // Answered for the run, which holds the connection, or after it, without one.
    EXPECT_TRUE(status == 200 || status == 404) << status;
    const auto [deleted, deleteTook] = timed("DELETE");
    measured("paused: DELETE connection", deleteTook);
    EXPECT_EQ(deleted, 204);
    const Opened reopened = connect(info);
    measured("paused: POST connection to the paused server", reopened.took);
    EXPECT_EQ(reopened.tag, "Failed");
  }

  // One connection route during a statement whose server pause() has stopped.
  struct PausedRoute {
    const char* name;
    const char* method;
    std::optional<JsonObject> body;  // the connection a POST opens
    int status;
    const char* tag;  // of a POST or GET answer
    // The server stays paused after the answer until a kill of the statement has been tried on
    // it and given up (each try of a connection of its own, bounded by half the cancel limit), so
    // that only a later try can end the statement.
    bool outlastsAKillTry = false;
  };

  // How many connects of the back end have returned, as its log has them so far.
  std::size_t connectsReturned() const {
    std::ifstream log(dir_ / "cache" / "app_data" / "client.log");
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(R"({"tag":"Return","fn":"SQLDriverConnect"})") != std::string::npos) ++count;
    }
    return count;
  }

  // The route answers within the bound instead of waiting for the statement, which ends saying
  // that its outcome is not known (the database had it when its session was cut off); once the
  // server answers again, it runs no statement of the client any more
  // (active counts the sessions that still do, through a new connection to info).
  // running, when given: waits, at most kHang, until it (a check on a connection of the test's
  // own) finds the statement running on the server before the pause.
  void routeWhilePaused(const PausedRoute& route, const JsonObject& info, const std::string& sql,
                        const std::string& stage,
                        const std::function<std::unique_ptr<Paused>()>& pause,
                        const std::string& active, const std::function<bool()>& running = {}) {
    SCOPED_TRACE(route.name);
    ASSERT_NO_FATAL_FAILURE(openConnection(info));
    waitSchemaLoaded();
    const std::string run = startRun(sql);
    waitStage(run, stage);
    if (running) {
      const auto until = Clock::now() + kHang;
      while (!running() && Clock::now() < until) std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(running()) << sql << " never ran on the server";
    }
    {
      const auto stopped = pause();
      const auto asked = Clock::now();
      auto answer = std::async(std::launch::async, [&] {
        return call(route.method, "/client/connection",
                    route.body ? support::writeJson(
                                     JsonObject{{"id", "dddddddddddddddd"}, {"info", *route.body}})
                               : std::string());
      });
      if (answer.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << route.name << " did not answer within the bound";
        // A cancel of the run lets it answer.
        call("POST", "/client/run/" + run + "/cancel");
        testsupport::readyWithin(answer,
                                 std::string(route.name) + " to answer once its run was cancelled");
      }
      const testsupport::TestHttpResponse got = answer.get();
      measured(std::string("paused: ") + route.name, Clock::now() - asked);
      EXPECT_EQ(got.status, route.status) << got.body;
      if (route.status == 200) {
        EXPECT_EQ(text(member(member(support::parseJson(got.body), "status"), "tag")), route.tag)
            << got.body;
      }
      // A status check leaves the run alone; the close that follows it cancels it.
      if (std::string(route.method) == "GET") {
        EXPECT_EQ(stageOf(run), stage);
        EXPECT_EQ(timed("DELETE").first, 204);
      }
      waitStage(run, "done");
      const Json dataset = datasetOf(run);
      EXPECT_EQ(text(member(dataset, "state")), "error") << support::writeJson(dataset);
      EXPECT_TRUE(text(member(dataset, "message")).ends_with(kOutcomeUnknown))
          << support::writeJson(dataset);
      if (route.outlastsAKillTry) {
        // The tries began with the cut, before the answer; a connect that returns while the
        // server cannot answer has given up. Two of them after the answer: a try at the least,
        // besides the cancel's own connect that may have given up at the same time.
        const std::size_t gaveUp = connectsReturned() + 2;
        const auto until = Clock::now() + kBound;
        while (connectsReturned() < gaveUp && Clock::now() < until) {
          std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(connectsReturned(), gaveUp) << "the statement's kill was not tried again";
      }
    }
    const auto resumed = Clock::now();
    ASSERT_NO_FATAL_FAILURE(openConnection(info));
    waitSchemaLoaded();
    // The server ends the statement within the bound of its answering again.
    const auto until = Clock::now() + kBound;
    for (;;) {
      const std::string check = startRun(active);
      waitStage(check, "done");
      const Json dataset = datasetOf(check);
      ASSERT_EQ(text(member(dataset, "state")), "success") << support::writeJson(dataset);
      if (member(dataset, "rowCount") == Json(0) || Clock::now() > until) {
        EXPECT_EQ(support::writeJson(member(dataset, "rowCount")), "0")
            << "the server still runs the statement";
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    measured(std::string("resumed: the statement gone from the server after ") + route.name,
             Clock::now() - resumed);
  }
  // reopened: the tag of a POST of info itself (a tunnel whose session alone is paused opens
  // again through a new session); running as routeWhilePaused takes it.
  void routesWhilePaused(const JsonObject& info, const std::string& sql, const std::string& stage,
                         const std::function<std::unique_ptr<Paused>()>& pause,
                         const std::string& active, const char* reopened = "Failed",
                         const std::function<bool()>& running = {}) {
    std::vector<PausedRoute> routes{
        {"GET connection", "GET", std::nullopt, 200, "Open"},
        {"DELETE connection", "DELETE", std::nullopt, 204, ""},
        {"POST connection of the paused server", "POST", info, 200, reopened},
    };
    if (!env("LUMRA_TEST_OTHER_PG_HOST").empty()) {
      routes.push_back({"POST connection of a server that answers", "POST",
                        postgresInfo("LUMRA_TEST_OTHER_PG_"), 200, "Open"});
    }
    for (const PausedRoute& route : routes)
      routeWhilePaused(route, info, sql, stage, pause, active, running);
  }

  // The check of an open connection whose server pause() stops fails within the bound.
  void checkWhilePaused(const JsonObject& info,
                        const std::function<std::unique_ptr<Paused>()>& pause) {
    ASSERT_NO_FATAL_FAILURE(openConnection(info));
    measured("live: GET connection", timed("GET").second);
    const auto stopped = pause();
    const auto asked = Clock::now();
    const Json checked = callJson("GET", "/client/connection", 200);
    measured("paused: GET connection (its status probe)", Clock::now() - asked);
    EXPECT_EQ(member(checked, "status"),
              Json(JsonObject{{"tag", "Failed"},
                              {"message", "Connection failed status check. Try reconnecting."}}));
    EXPECT_EQ(timed("DELETE").first, 204);
  }

  // The first statement's dataset of a run of sql, once the run is done.
  Json ranDataset(const std::string& sql) {
    const std::string run = startRun(sql);
    waitStage(run, "done");
    return datasetOf(run);
  }

  // A write (into table's column v) that the server pause() stops has its run cancelled, or its
  // connection closed: cut off while the database has it, it never reads cancelled, which would
  // say that it changed nothing, but that its outcome is not known; once the server answers again
  // the table shows what became of it, which the dataset's words allow either way.
  // running, when given, tells (a check on a connection of the test's own) whether the server has
  // the write.
  void writeCutOffWhilePaused(const JsonObject& info, const std::string& table,
                              const std::string& write,
                              const std::function<std::unique_ptr<Paused>()>& pause,
                              const std::function<bool()>& running = {}) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(close ? "DELETE connection" : "cancel");
      ASSERT_EQ(connect(info).tag, "Open");
      waitSchemaLoaded();
      ASSERT_EQ(text(member(ranDataset("delete from " + table), "state")), "success");
      const std::string run = startRun(write);
      waitStage(run, "executing");
      // The server has the statement once it is under way; a pause earlier leaves it in the
      // socket's buffer for the server to read once it goes on, which is no better known.
      std::this_thread::sleep_for(300ms);
      for (const auto until = Clock::now() + kHang;
           running && !running() && Clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
      }
      {
        const auto stopped = pause();
        if (close) {
          EXPECT_EQ(timed("DELETE").first, 204);
        } else {
          EXPECT_EQ(call("POST", "/client/run/" + run + "/cancel").status, 204);
        }
        waitStage(run, "done");
        const Json dataset = datasetOf(run);
        EXPECT_EQ(text(member(dataset, "state")), "error") << support::writeJson(dataset);
        EXPECT_TRUE(text(member(dataset, "message")).ends_with(kOutcomeUnknown))
            << support::writeJson(dataset);
      }
      // The server takes connections again once it has caught up with what the pause held.
      for (const auto until = Clock::now() + kHang;
           connect(info).tag != "Open" && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
      }
      waitSchemaLoaded();
      // The statement ends on the server once it answers again (by its own end, or killed).
      std::this_thread::sleep_for(5s);
      const Json kept = ranDataset("select v from " + table);
      ASSERT_EQ(text(member(kept, "state")), "success") << support::writeJson(kept);
      std::cout << "measured: rows the cut-off write left (" << (close ? "DELETE" : "cancel")
                << "): " << support::writeJson(member(kept, "rowCount")) << std::endl;
    }
  }

  // Once the server answers again, a new connection runs as before and the threads the pause
  // held are gone.
  void worksAgain(const JsonObject& info, int baselineThreads) {
    ASSERT_NO_FATAL_FAILURE(openConnection(info));
    const std::string run = startRun("select 5 as five");
    waitStage(run, "done");
    EXPECT_EQ(text(member(datasetOf(run), "state")), "success");
    waitSchemaLoaded();
    expectThreadsBackAt(baselineThreads);
  }
};

bool inScript() { return !env("LUMRA_TEST_PAUSED_SERVERS").empty(); }

TEST_F(PausedServerTest, PostgresCancelEndsLostWithinTheBoundAndTheRoutesAnswer) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  start();
  const JsonObject paused = postgresInfo("LUMRA_TEST_PG_");
  ASSERT_NO_FATAL_FAILURE(openConnection(paused));
  waitSchemaLoaded();
  const int baseline = threads();

  // The same steps on a server that answers, for comparison.
  std::string run = startRun(kSlowStream);
  waitStage(run, "computing");
  measured("live: cancel to done", cancelAndWait(run));
  EXPECT_EQ(text(member(datasetOf(run), "state")), "canceled");
  EXPECT_TRUE(member(datasetOf(run), "message").isNull());
  measured("live: GET connection", timed("GET").second);

  run = startRun(kSlowStream);
  waitStage(run, "computing");
  {
    const auto stopped = pausePostgres();
    cancelWhilePaused(run, paused);
    if (!env("LUMRA_TEST_OTHER_PG_HOST").empty()) {
      const Opened switched = connect(postgresInfo("LUMRA_TEST_OTHER_PG_"));
      measured("paused: POST connection switching to a server that answers", switched.took);
      EXPECT_EQ(switched.tag, "Open") << switched.message;
    }
  }
  checkWhilePaused(paused, pausePostgres);
  routesWhilePaused(paused, kSlowStream, "computing", pausePostgres,
                    "select pid from pg_stat_activity where state = 'active' and backend_type = "
                    "'client backend' and pid <> pg_backend_pid()");
  worksAgain(paused, baseline);
}

// The lines `psql --no-align --tuples-only` prints for sql on the test's server.
std::vector<std::string> postgresRows(const std::string& sql) {
  testsupport::ChildProcess client(
      "/usr/bin/env",
      {"PGPASSWORD=" + env("LUMRA_TEST_PG_PASSWORD"), "psql", "--no-psqlrc", "--no-align",
       "--tuples-only", "--host=" + env("LUMRA_TEST_PG_HOST"),
       "--port=" + env("LUMRA_TEST_PG_PORT"), "--username=" + env("LUMRA_TEST_PG_USER"),
       "--dbname=" + env("LUMRA_TEST_PG_DATABASE"), "--command=" + sql});
  client.waitForExit();
  std::vector<std::string> rows;
  std::istringstream out(client.out());
  for (std::string line; std::getline(out, line);) rows.push_back(line);
  return rows;
}

TEST_F(PausedServerTest, PostgresAWriteCutOffWhilePausedSaysItsOutcomeIsUnknown) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  start();
  const JsonObject paused = postgresInfo("LUMRA_TEST_PG_");
  ASSERT_EQ(connect(paused).tag, "Open");
  waitSchemaLoaded();
  ASSERT_EQ(text(member(ranDataset("create table if not exists paused_write (v text)"), "state")),
            "success");
  // The write sleeps far longer than any pause could be late on a busy machine: the server has it
  // when it stops answering.
  writeCutOffWhilePaused(paused, "paused_write",
                         "insert into paused_write select 'x' from pg_sleep(30)", pausePostgres,
                         [] {
                           return postgresRows(
                                      "select pid from pg_stat_activity where query like "
                                      "'insert into paused_write%' and state = 'active'")
                                      .size() == 1;
                         });
}

JsonObject mysqlInfo() { return testsupport::mariaDbConnectionInfo("paused"); }

// The lines `mariadb --batch --skip-column-names` prints for sql on the test's server.
std::vector<std::string> mariadbRows(const std::string& sql) {
  testsupport::ChildProcess client(
      "/usr/bin/env",
      {"mariadb", "--no-defaults", "--batch", "--skip-column-names",
       "--host=" + env("LUMRA_TEST_MYSQL_HOST"), "--port=" + env("LUMRA_TEST_MYSQL_PORT"),
       "--user=" + env("LUMRA_TEST_MYSQL_USER"), "--password=" + env("LUMRA_TEST_MYSQL_PASSWORD"),
       "-e", sql});
  client.waitForExit();
  std::vector<std::string> rows;
  std::istringstream out(client.out());
  for (std::string line; std::getline(out, line);) rows.push_back(line);
  return rows;
}

std::unique_ptr<Paused> pauseMariaDb() {
  const fs::path socket = env("LUMRA_TEST_MYSQL_SOCKET");
  return std::make_unique<Paused>(
      std::vector<pid_t>{pidInFile(socket.parent_path() / "mysqld.pid")});
}

TEST_F(PausedServerTest, MariaDbCancelEndsLostWithinTheBoundAndTheRoutesAnswer) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  start({"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")});
  ASSERT_NO_FATAL_FAILURE(openConnection(mysqlInfo()));
  waitSchemaLoaded();
  const int baseline = threads();

  std::string run = startRun("select sleep(60)");
  waitStage(run, "executing");
  // The server has the statement once its session is asleep; a cancel earlier is just as good.
  std::this_thread::sleep_for(200ms);
  measured("live: cancel to done", cancelAndWait(run));
  EXPECT_EQ(text(member(datasetOf(run), "state")), "canceled");
  measured("live: GET connection", timed("GET").second);

  run = startRun("select sleep(60)");
  waitStage(run, "executing");
  std::this_thread::sleep_for(200ms);
  {
    const auto stopped = pauseMariaDb();
    cancelWhilePaused(run, mysqlInfo());
  }
  checkWhilePaused(mysqlInfo(), pauseMariaDb);
  // The server has the statement, not only the driver's setting of its row limit before it.
  const std::string sleeping =
      "select id from information_schema.processlist where info like 'select sleep(60)%'";
  routesWhilePaused(mysqlInfo(), "select sleep(60)", "executing", pauseMariaDb, sleeping, "Failed",
                    [&sleeping] { return !mariadbRows(sleeping).empty(); });
  // A statement that only computes notices no closed connection: it ends once the server that
  // answers again is told to end it, also when the pause outlasted a try to tell it.
  const std::string computing =
      "select id from information_schema.processlist where info like 'select benchmark%'";
  for (const PausedRoute& route : {
           PausedRoute{"DELETE connection during a statement that computes", "DELETE", std::nullopt,
                       204, ""},
           PausedRoute{"DELETE connection during a statement that computes, paused past a kill",
                       "DELETE", std::nullopt, 204, "", true},
       }) {
    routeWhilePaused(route, mysqlInfo(), "select benchmark(2000000000, md5('x'))", "executing",
                     pauseMariaDb, computing,
                     [&computing] { return !mariadbRows(computing).empty(); });
  }
  worksAgain(mysqlInfo(), baseline);
}

TEST_F(PausedServerTest, MariaDbAWriteCutOffWhilePausedSaysItsOutcomeIsUnknown) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  start({"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")});
  ASSERT_EQ(connect(mysqlInfo()).tag, "Open");
  waitSchemaLoaded();
  ASSERT_EQ(
      text(member(ranDataset("create or replace table paused_write (v text, s int)"), "state")),
      "success");
  writeCutOffWhilePaused(mysqlInfo(), "paused_write",
                         "insert into paused_write select 'x', sleep(30)", pauseMariaDb, [] {
                           return !mariadbRows(
                                       "select id from information_schema.processlist "
                                       "where info like 'insert into paused_write%'")
                                       .empty();
                         });
}

// With every prepared statement of the server taken (a global setting, so on the test's own
// server), a statement the driver prepares fails naming the server's refusal, while the session
// still answers: its check and a new connection find it open, and a statement the driver sends as
// text runs, the one that gives the prepared statements back above all.
TEST_F(PausedServerTest,
       MariaDbOutOfPreparedStatementsAnswersAndTakesTheStatementThatRestoresThem) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  start({"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")});
  ASSERT_NO_FATAL_FAILURE(openConnection(mysqlInfo()));
  waitSchemaLoaded();
  const auto states = [&](const std::string& sql) {
    const std::string run = startRun(sql);
    const auto until = Clock::now() + kHang;
    std::vector<std::pair<std::string, std::string>> ended;  // state and message of each
    for (;;) {
      const Json record = callJson("GET", "/client/run/" + run, 200);
      bool done = true;
      for (const Json& s : *member(record, "statements").asArray()) {
        done = done && text(member(member(s, "statementState"), "type")) == "done";
      }
      if (done || Clock::now() > until) {
        for (const Json& s : *member(record, "statements").asArray()) {
          const Json dataset =
              callJson("GET", "/client/dataset/" + text(member(s, "datasetId")), 200);
          const Json& message = member(dataset, "message");
          ended.emplace_back(text(member(dataset, "state")), message.isNull() ? "" : text(message));
        }
        return ended;
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  ASSERT_EQ(states("set global max_prepared_stmt_count = 0")[0].first, "success");
  const auto exhausted = states("select 1; set @a = 2; select @a");
  ASSERT_EQ(exhausted.size(), 3u);
  EXPECT_EQ(exhausted[0].first, "error");
  EXPECT_TRUE(exhausted[0].second.starts_with(
      "ERROR 1461: Can't create more than max_prepared_stmt_count statements"))
      << exhausted[0].second;
  EXPECT_NE(exhausted[0].second.find("max_prepared_stmt_count = 16382"), std::string::npos);
  EXPECT_EQ(exhausted[1].first, "success") << exhausted[1].second;
  EXPECT_EQ(exhausted[2].first, "error") << "a select still needs a prepared statement";
  EXPECT_EQ(text(member(member(callJson("GET", "/client/connection", 200), "status"), "tag")),
            "Open");
  ASSERT_NO_FATAL_FAILURE(openConnection(mysqlInfo()));
  const auto restored = states("set global max_prepared_stmt_count = 16382; select 3");
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].first, "success") << restored[0].second;
  EXPECT_EQ(restored[1].first, "success") << restored[1].second;
}

TEST_F(PausedServerTest, ATunnelWhoseSshSessionStopsAnsweringIsCutOffAndReplaced) {
  if (!inScript()) GTEST_SKIP() << "runs under paused-server-test.sh, with servers of its own";
  const std::optional<testsupport::SshServer> ssh = testsupport::sshServerFromEnv();
  ASSERT_TRUE(ssh) << testsupport::kNoSshServer;
  fs::create_directories(appDir());
  std::ofstream(appDir() / "known_hosts.json")
      << support::writeJson(support::JsonArray{support::JsonArray{
             JsonObject{{"host", ssh->host}, {"port", ssh->port}},
             JsonObject{
                 {"method", "aes128-ctr"},
                 {"pubkey", testsupport::publicKeyBase64OfFile(ssh->dir + "/host_ed25519.pub")}}}});
  start();
  JsonObject info = postgresInfo("LUMRA_TEST_PG_");
  info.set("useSsh", true);
  info.set("sshHost", ssh->host);
  info.set("sshPort", std::to_string(ssh->port));
  info.set("sshUser", ssh->user);
  info.set("sshKeyFile", ssh->dir + "/id_plain");
  ASSERT_NO_FATAL_FAILURE(openConnection(info));
  waitSchemaLoaded();
  const int baseline = threads();

  std::string run = startRun(kSlowStream);
  waitStage(run, "computing");
  measured("live (tunnel): cancel to done", cancelAndWait(run));

  run = startRun(kSlowStream);
  waitStage(run, "computing");
  {
    // The tunnel's session, not the SSH server's listener, which lets the reconnect in.
    Paused stopped(descendants(pidInFile(fs::path(ssh->dir) / "sshd.pid")));
    const Clock::duration ended = cancelAndWait(run);
    measured("paused session (tunnel): cancel to done", ended);
    EXPECT_LT(ended, kHang);
    const Json dataset = datasetOf(run);
    EXPECT_EQ(text(member(dataset, "state")), "error");
    EXPECT_EQ(text(member(dataset, "message")),
              "Database connection was lost. Lumra automatically reconnected (new session). " +
                  std::string(kOutcomeUnknown));
    // The reconnect went through a new tunnel, so the next run works at once.
    const auto [checked, checkTook] = timed("GET");
    measured("paused session (tunnel): GET connection", checkTook);
    EXPECT_EQ(checked, 200);
    run = startRun("select 5 as five");
    waitStage(run, "done");
    EXPECT_EQ(text(member(datasetOf(run), "state")), "success");
  }
  routesWhilePaused(
      info, kSlowStream, "computing",
      [&] {
        return std::make_unique<Paused>(descendants(pidInFile(fs::path(ssh->dir) / "sshd.pid")));
      },
      "select pid from pg_stat_activity where state = 'active' and backend_type = 'client "
      "backend' and pid <> pg_backend_pid()",
      "Open");
  waitSchemaLoaded();
  expectThreadsBackAt(baseline);
}

}  // namespace
}  // namespace lumra::client
