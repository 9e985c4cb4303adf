// Runs posted one after another on one connection, over HTTP against the test servers and beside
// their own statement logs (PostgreSQL's log_statement, MariaDB's general log): they reach the
// database in the order their POSTs were answered, two to five back to back, behind a long read,
// behind a cancelled run and across a switch of the connection; and a run that waits for the
// connection shows no time of a stage until its statement is with the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Client/Routes/RunRouteFixture.hpp"
#include "Support/UtcTime.hpp"
#include "TestSupport/MariaDbClient.hpp"
#include "TestSupport/MariaDbInfo.hpp"

namespace lumra::client::runtest {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

enum class Server { Postgres, MariaDb };

std::ostream& operator<<(std::ostream& out, Server server) {
  return out << (server == Server::Postgres ? "Postgres" : "MariaDb");
}

// One statement as the server logged it: when it came, and its text.
struct Logged {
  support::UtcTime at;
  std::string text;
};

support::UtcTime utc(const std::string& text) {
  const auto parsed = support::parseUtcTime(text);
  if (const auto* failed = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << text << ": " << *failed;
    return {};
  }
  return std::get<support::UtcTime>(parsed);
}

double secondsBetween(support::UtcTime from, support::UtcTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// The ways a run meets the ones posted before it on the same connection.
enum class Scenario { BackToBack, BehindLongRead, BehindCancelledRun, AcrossSwitch };
constexpr Scenario kScenarios[] = {Scenario::BackToBack, Scenario::BehindLongRead,
                                   Scenario::BehindCancelledRun, Scenario::AcrossSwitch};

const std::string kOtherConnectionId = "oooooooooooooooo";
// MariaDB: how many tests use the general log, and how it was before the first of them.
const std::string kLogUsers = "lumra_test_general_log_users";

class RunOrderTest : public RunRouteTest, public ::testing::WithParamInterface<Server> {
 protected:
  RunOrderTest() {
    serverEnvironment_ = {"LUMRA_MYSQL_ODBC_DRIVER=" + env("LUMRA_TEST_ODBC_MARIADB_DRIVER")};
  }
  void SetUp() override {
    if (mariaDb() &&
        (env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() || env("LUMRA_TEST_MYSQL_HOST").empty())) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
    }
    RunRouteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tag_ = role_ + "_o";
    if (mariaDb()) {
      // The general log is the server's alone, and other tests may use it at the same time: the
      // first to need it switches it on, and the last to be done gives it back as it was.
      mariadb(
          "create table if not exists " + kLogUsers +
          " (id int primary key, users int, was_on int, was_output varchar(64)) engine = InnoDB;\n"
          "delimiter //\n"
          "begin not atomic\n"
          "  start transaction;\n"
          "  insert into " +
          kLogUsers +
          " values (1, 1, @@global.general_log, @@global.log_output) on duplicate key update\n"
          "    was_on = if(users = 0, values(was_on), was_on),\n"
          "    was_output = if(users = 0, values(was_output), was_output), users = users + 1;\n"
          "  set global log_output = 'TABLE';\n"
          "  set global general_log = ON;\n"
          "  commit;\n"
          "end//");
      usesGeneralLog_ = true;
    } else {
      // Every statement of the role's sessions goes to the server's log, whose file the
      // server's standard error is.
      exec("CREATE SCHEMA " + role_ + " AUTHORIZATION " + role_);
      exec("ALTER ROLE " + role_ + " SET log_statement = 'all'");
      logFrom_ = exec("SELECT (pg_stat_file('/proc/self/fd/2')).size");
      ASSERT_FALSE(logFrom_.empty()) << "the server's log cannot be read";
    }
    open(kConnectionId);
  }
  void TearDown() override {
    if (usesGeneralLog_) {
      if (!tables_.empty()) {
        std::string drop = "drop table if exists ";
        for (std::size_t i = 0; i < tables_.size(); ++i) drop += (i ? ", " : "") + tables_[i];
        waitDone(text(member(postRun(drop), "id")));
      }
      mariadb(
          "delimiter //\n"
          "begin not atomic\n"
          "  declare n int; declare was int; declare output varchar(64);\n"
          "  start transaction;\n"
          "  select users, was_on, was_output into n, was, output from " +
          kLogUsers +
          " where id = 1 for update;\n"
          "  update " +
          kLogUsers +
          " set users = users - 1 where id = 1;\n"
          "  if n = 1 then set global general_log = was; set global log_output = output; "
          "end if;\n"
          "  commit;\n"
          "end//");
    } else if (admin_ && !role_.empty()) {
      process_.reset();
      exec("DROP SCHEMA IF EXISTS " + role_ + " CASCADE");
    }
    RunRouteTest::TearDown();
  }

  bool mariaDb() const { return GetParam() == Server::MariaDb; }

  std::string connectionBody(const std::string& id) const {
    if (!mariaDb()) return newConnectionBody(id);
    return support::writeJson(
        JsonObject{{"id", id}, {"info", testsupport::mariaDbConnectionInfo("order")}});
  }
  void open(const std::string& id) {
    const auto answer = sendHttp(port_, "POST", "/client/connection", {}, connectionBody(id));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(text(member(member(support::parseJson(answer.body), "status"), "tag")), "Open")
        << answer.body;
  }

  // The name that marks statement k of round `round` in the log.
  std::string tag(int round, int k) const {
    return tag_ + "_" + std::to_string(round) + "_" + std::to_string(k);
  }
  std::string sleeping(int seconds, const std::string& tag) const {
    return (mariaDb() ? "select sleep(" : "select pg_sleep(") + std::to_string(seconds) + ") as " +
           tag;
  }
  std::string longRead(const std::string& tag) const {
    return mariaDb() ? "select seq as " + tag + " from seq_1_to_100000"
                     : "select g as " + tag + " from generate_series(1, 100000) g";
  }

  // What the mariadb client prints for sql: a row per line, its cells split at tabs.
  std::vector<std::vector<std::string>> mariadb(const std::string& sql) {
    std::vector<std::string> args = testsupport::mariadbCommand();
    args.insert(args.end(),
                {"--batch", "--skip-column-names", "-e", sql, env("LUMRA_TEST_MYSQL_DATABASE")});
    testsupport::ChildProcess client("/usr/bin/env", args);
    EXPECT_EQ(client.waitForExit(), 0) << sql << ": " << client.err();
    return testsupport::batchLines(client.out());
  }

  // The statements of this test the server has logged, in the order it received them.
  std::vector<Logged> logged() {
    std::vector<Logged> out;
    if (mariaDb()) {
      for (const auto& row :
           mariadb("set time_zone = '+00:00'; select event_time, argument from mysql.general_log "
                   "where command_type in ('Query', 'Execute') and argument like '%" +
                   tag_ + "%' and argument not like '%general_log%'")) {
        if (row.size() == 2) out.push_back({utc(row[0] + "Z"), row[1]});
      }
      return out;
    }
    const std::string log = exec("SELECT pg_read_file('/proc/self/fd/2', " + logFrom_ +
                                 ", (pg_stat_file('/proc/self/fd/2')).size - " + logFrom_ + ")");
    static const std::regex kEntry(
        R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) UTC \[\d+\] LOG:  (statement|execute [^:]*): (.*)$)");
    static const std::regex kOther(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ \S+ \[\d+\] )");
    std::istringstream lines(log);
    bool inStatement = false;
    for (std::string line; std::getline(lines, line);) {
      std::smatch entry;
      if (std::regex_match(line, entry, kEntry)) {
        out.push_back({utc(entry[1].str() + "Z"), entry[3].str()});
        inStatement = true;
      } else if (std::regex_search(line, kOther)) {
        inStatement = false;
      } else if (inStatement) {
        out.back().text += "\n" + line;
      }
    }
    std::erase_if(out, [&](const Logged& l) { return l.text.find(tag_) == std::string::npos; });
    return out;
  }

  // The round and number of each logged statement of this test, in the order logged: of the
  // last tag in its text (an insert names its table's tag first).
  std::vector<std::pair<int, int>> loggedTags() {
    const std::regex kTag(tag_ + R"(_(\d+)_(\d+))");
    std::vector<std::pair<int, int>> tags;
    for (const Logged& entry : logged()) {
      std::pair<int, int> last{-1, -1};
      for (auto it = std::sregex_iterator(entry.text.begin(), entry.text.end(), kTag);
           it != std::sregex_iterator(); ++it) {
        last = {std::stoi((*it)[1].str()), std::stoi((*it)[2].str())};
      }
      if (last.first >= 0) tags.push_back(last);
    }
    return tags;
  }

  Json datasetOf(const Json& statement) {
    const auto answer =
        sendHttp(port_, "GET", "/client/dataset/" + text(member(statement, "datasetId")));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return support::parseJson(answer.body);
  }
  std::string stateOfRun(const std::string& id) {
    return text(member(datasetOf(statements(waitDone(id)).at(0)), "state"));
  }
  // Waits until the run is over, as a client tells: every statement done or canceling (one the
  // cancel of a switch found done already stays so), every dataset final.
  void waitOver(const std::string& id) {
    const auto until = Clock::now() + 60s;
    for (;;) {
      bool over = true;
      const Json run = getRun(id);
      for (const Json& statement : statements(run)) {
        const std::string state = text(member(datasetOf(statement), "state"));
        over = over && (stageOf(statement) == "done" || stageOf(statement) == "canceling") &&
               state != "waiting" && state != "streaming";
      }
      if (over) return;
      ASSERT_LT(Clock::now(), until) << "run " << id << " is not over";
      std::this_thread::sleep_for(10ms);
    }
  }
  static std::string timeOf(const Json& statement, const std::string& stage) {
    const Json& at = member(member(member(statement, "statementState"), "timeState"), stage);
    return at.isNull() ? std::string() : text(at);
  }
  static bool untouched(const Json& run) {
    for (const Json& statement : statements(run)) {
      if (stageOf(statement) != "waiting" || !timeOf(statement, "executingAt").empty()) {
        return false;
      }
    }
    return true;
  }

  // One round of a scenario: posts its runs and waits for them. Which statements must reach the
  // server (numbers of the round), and which must not, go into the sets. Returns how many of
  // the runs that must reach it read executing before the one posted before them had ended.
  int playRound(Scenario scenario, int round, std::set<int>& sent, std::set<int>& unsent) {
    const int runs = 2 + round % 4;
    std::vector<std::string> ids;
    const auto post = [&](const std::string& sql) {
      ids.push_back(text(member(postRun(sql), "id")));
      return ids.back();
    };
    playScenario(scenario, round, runs, post, ids, sent, unsent);
    int early = 0;
    std::optional<Json> before;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!sent.count(static_cast<int>(k))) continue;
      const Json statement = statements(waitDone(ids[k])).at(0);
      if (before && utc(timeOf(statement, "executingAt")) < utc(timeOf(*before, "doneAt"))) {
        ++early;
        ADD_FAILURE() << "round " << round << ", run " << k << " executing from "
                      << timeOf(statement, "executingAt") << ", before the run posted before it "
                      << "ended at " << timeOf(*before, "doneAt");
      }
      before = statement;
    }
    return early;
  }

  template <class Post>
  void playScenario(Scenario scenario, int round, int runs, const Post& post,
                    const std::vector<std::string>& ids, std::set<int>& sent,
                    std::set<int>& unsent) {
    switch (scenario) {
      case Scenario::BackToBack: {
        // Each insert fails unless the runs before it ran first.
        const std::string table = tag(round, 0);
        tables_.push_back(table);
        post("create table " + table + " (a int)");
        for (int k = 1; k < runs; ++k) {
          post("insert into " + table + " select " + std::to_string(k) + " as " + tag(round, k));
        }
        for (int k = 0; k < runs; ++k) sent.insert(k);
        for (const std::string& id : ids) EXPECT_EQ(stateOfRun(id), "success") << round;
        break;
      }
      case Scenario::BehindLongRead:
        post(longRead(tag(round, 0)));
        for (int k = 1; k <= runs; ++k)
          post("select " + std::to_string(k) + " as " + tag(round, k));
        for (int k = 0; k <= runs; ++k) sent.insert(k);
        for (const std::string& id : ids) EXPECT_EQ(stateOfRun(id), "success") << round;
        break;
      case Scenario::BehindCancelledRun: {
        const std::string sleeper = post(sleeping(60, tag(round, 0)));
        for (int k = 1; k <= runs; ++k)
          post("select " + std::to_string(k) + " as " + tag(round, k));
        // One of those waiting is cancelled, then the run they all wait behind.
        EXPECT_EQ(cancel(ids[1]), 204);
        unsent.insert(1);
        EXPECT_EQ(cancel(sleeper), 204);
        for (int k = 2; k <= runs; ++k) sent.insert(k);
        EXPECT_EQ(stateOfRun(ids[1]), "canceled") << round;
        for (std::size_t k = 2; k < ids.size(); ++k) {
          EXPECT_EQ(stateOfRun(ids[k]), "success") << round;
        }
        waitDone(sleeper);
        break;
      }
      case Scenario::AcrossSwitch: {
        // Those posted before the switch may run on the connection they were written for, or
        // be cancelled by the switch; those after it run on the new one.
        for (int k = 0; k < runs; ++k) post("select " + std::to_string(k) + " as " + tag(round, k));
        open(round % 2 == 0 ? kOtherConnectionId : kConnectionId);
        for (int k = runs; k < 2 * runs; ++k) {
          post("select " + std::to_string(k) + " as " + tag(round, k));
          sent.insert(k);
        }
        for (int k = runs; k < 2 * runs; ++k) EXPECT_EQ(stateOfRun(ids[k]), "success") << round;
        for (int k = 0; k < runs; ++k) waitOver(ids[k]);
        break;
      }
    }
  }

  std::string tag_;
  std::string logFrom_;  // PostgreSQL: the log's size before the test
  bool usesGeneralLog_ = false;
  std::vector<std::string> tables_;  // MariaDB: the tables the test made
};

// Rounds of the four scenarios in turn, up to 100 or for as long as the bound allows, each
// checked beside the server's log: a round's statements came to the server in the order of
// their POSTs, each once, and none the user cancelled while it waited.
TEST_P(RunOrderTest, RunsReachTheDatabaseInTheOrderTheyWerePosted) {
  constexpr int kRounds = 100;
  const auto until = Clock::now() + 100s;
  std::map<int, std::pair<std::set<int>, std::set<int>>> expected;
  int rounds = 0;
  int early = 0;
  for (; rounds < kRounds && Clock::now() < until; ++rounds) {
    auto& [sent, unsent] = expected[rounds];
    early += playRound(kScenarios[rounds % 4], rounds, sent, unsent);
  }
  std::map<int, std::vector<int>> arrived;
  for (const auto& [round, k] : loggedTags()) arrived[round].push_back(k);
  int outOfOrder = 0;
  for (const auto& [round, sets] : expected) {
    const std::vector<int>& got = arrived[round];
    const bool ordered = std::is_sorted(got.begin(), got.end()) &&
                         std::adjacent_find(got.begin(), got.end()) == got.end();
    outOfOrder += ordered ? 0 : 1;
    EXPECT_TRUE(ordered) << "round " << round << ": " << testing::PrintToString(got);
    for (int k : sets.first) {
      EXPECT_EQ(std::count(got.begin(), got.end(), k), 1) << "round " << round << ", run " << k;
    }
    for (int k : sets.second) {
      EXPECT_EQ(std::count(got.begin(), got.end(), k), 0) << "round " << round << ", run " << k;
    }
  }
  EXPECT_EQ(outOfOrder, 0) << "of " << rounds << " rounds";
  EXPECT_EQ(early, 0) << "runs read executing while they waited, in " << rounds << " rounds";
  std::cout << outOfOrder << " of " << rounds << " rounds out of order, " << early
            << " runs executing early\n";
}

// Two runs posted at once: the one the server gets second waits with no stage time set, as GET
// shows it all the while the other's statement sleeps on the server, and each of its statements
// then reads executing from when the server logged it, after the other run ended.
TEST_P(RunOrderTest, AWaitingRunsTimesSayWhenItWasWithTheDatabase) {
  const auto script = [&](int run) {
    return sleeping(2, tag(run, 0)) + "; select 1 as " + tag(run, 1) + "; select 2 as " +
           tag(run, 2) + ";";
  };
  Json posted[2];
  {
    std::jthread other([&] { posted[1] = postRun(script(1)); });
    posted[0] = postRun(script(0));
  }
  const std::string ids[2] = {text(member(posted[0], "id")), text(member(posted[1], "id"))};
  // Each run read between two reads of the other, with the other not over at the second.
  std::vector<Json> whileOtherRan[2];
  for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
    const Json first = getRun(ids[0]);
    const Json second = getRun(ids[1]);
    const Json third = getRun(ids[0]);
    if (!allDone(second)) whileOtherRan[0].push_back(first);
    if (!allDone(third)) whileOtherRan[1].push_back(second);
    if (allDone(second) && allDone(third)) break;
    std::this_thread::sleep_for(20ms);
  }
  const Json done[2] = {waitDone(ids[0]), waitDone(ids[1])};
  std::map<std::pair<int, int>, support::UtcTime> loggedAt;
  const std::regex kTag(tag_ + R"(_(\d)_(\d))");
  for (const Logged& entry : logged()) {
    std::smatch found;
    if (std::regex_search(entry.text, found, kTag)) {
      loggedAt.emplace(std::pair{std::stoi(found[1]), std::stoi(found[2])}, entry.at);
    }
  }
  ASSERT_EQ(loggedAt.size(), 6u) << "not every statement is in the server's log";
  const int second = loggedAt[{0, 0}] < loggedAt[{1, 0}] ? 1 : 0;
  const int first = 1 - second;
  EXPECT_TRUE(untouched(posted[second])) << support::writeJson(posted[second]);
  EXPECT_FALSE(whileOtherRan[second].empty()) << "never read while the other ran";
  for (const Json& run : whileOtherRan[second]) {
    EXPECT_TRUE(untouched(run)) << support::writeJson(run);
  }
  const support::UtcTime firstEnd = utc(timeOf(statements(done[first]).at(2), "doneAt"));
  for (int k = 0; k < 3; ++k) {
    const Json& statement = statements(done[second]).at(k);
    const support::UtcTime logged = loggedAt[{second, k}];
    const support::UtcTime executing = utc(timeOf(statement, "executingAt"));
    const support::UtcTime finished = utc(timeOf(statement, "doneAt"));
    EXPECT_GE(executing, firstEnd) << k;
    EXPECT_LE(executing, finished) << k;
    // The server's log has milliseconds; the slack is for a machine too busy to record at once.
    EXPECT_GE(secondsBetween(logged, finished), -0.001) << k;
    EXPECT_GE(secondsBetween(logged, executing), -1.0)
        << k << ": executing from " << secondsBetween(executing, logged)
        << " s before the server had it";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RunOrderTest,
                         ::testing::Values(Server::Postgres, Server::MariaDb),
                         [](const auto& info) {
                           return info.param == Server::Postgres ? "Postgres" : "MariaDb";
                         });

}  // namespace
}  // namespace lumra::client::runtest
