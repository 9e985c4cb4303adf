// The executor over the real PostgreSQL driver across a slow path: a relay that holds each
// direction 5 ms (a 10 ms round trip), as a database in a data centre is, where loopback would
// hide every round trip. Scripts run as the run route runs them: split into statements, executed
// in order on one connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Relay/DelayRelay.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rows without end: a read of them ends only when the server is stopped. (In the select list
// the function hands its rows on one by one; in a from clause it would first store them all.)
constexpr std::string_view kEndless = "select generate_series(1, 1000000000000) as g";

class SlowPathRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = testsupport::postgresServerFromEnv();
    if (!found) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    server_ = *found;
    relay_ = std::make_unique<bench::DelayRelay>(
        bench::DelayRelaySettings{server_.host, std::stoi(server_.port), 5ms});
    sql::ConnectionInfo info = testsupport::postgresConnectionInfo(server_);
    info.ciHost = "127.0.0.1";
    info.ciPort = std::to_string(relay_->port());
    sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info);
    ASSERT_TRUE(std::holds_alternative<sql::Connection>(connected));
    connection_ = std::get<sql::Connection>(std::move(connected));
    watcher_ = sql::PgConnection::open(sql::postgresConnInfo(
        {server_.host, server_.port, server_.database, server_.user, server_.password}));
    root_ = fs::temp_directory_path() / testsupport::uniquePostgresName("lumra-slow-run-");
    cache_ = std::make_unique<cache::ResultCache>(root_, 20, [](support::Json) {});
  }
  void TearDown() override {
    if (connection_) connection_->cClose();
    cache_.reset();
    fs::remove_all(root_);
  }

  // The backend pid of the run's connection.
  std::string backendPid() {
    sql::ResourceScope scope;
    sql::Outcome<sql::QueryRows> pid =
        sql::collectConnectionRows(connection_->cRaw, "select pg_backend_pid()::text");
    EXPECT_TRUE(pid.isResult());
    return pid.isResult() ? std::get<sql::TextValue>(pid.result().rows.at(0).at(0)).text : "0";
  }
  // One cell of the watcher's query, as text.
  std::string watch(const std::string& sql) {
    auto result = watcher_->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
    if (!result.result || PQntuples(result.result.get()) == 0) return "";
    return PQgetvalue(result.result.get(), 0, 0);
  }
  // Waits, at most 30 s, until the session of pid is idle (its statement no longer runs).
  bool waitUntilIdle(const std::string& pid) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      if (watch("select state from pg_stat_activity where pid = " + pid) == "idle") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Runs the script on the connection through the relay, on a thread of its own; the cell
  // holds the run's state.
  std::future<ExecuteResult> start(const std::string& script, std::int64_t maxResultRows) {
    cell_ = registry_.newCell(createRun({}, entity::DBType::DBPostgres,
                                        entity::UserId{entity::newRandomBid()},
                                        entity::QueryId{entity::newRandomBid()}, script));
    services_ = RunServices{cache_.get()};
    services_.maxResultRows = maxResultRows;
    return std::async(std::launch::async,
                      [this] { return executeRun(connection_, {}, services_, *cell_); });
  }
  // The datasets of the run's statements, in statement order, once it is over (at most 60 s; a
  // run still going then is cancelled, which cuts its connection off when the driver does not
  // give the statement up, so that the test fails instead of hanging).
  std::vector<entity::Dataset> finish(std::future<ExecuteResult>& running) {
    if (running.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      cell_->read()->rsCancel->signal();
      testsupport::readyWithin(running, "the cancelled run to end");
      return {};
    }
    ExecuteResult result = running.get();
    EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionOk);
    std::vector<entity::Dataset> datasets;
    const auto state = cell_->read();
    for (const entity::Statement& statement : state->rsRun.statements) {
      datasets.push_back(state->rsDatasets.at(datasetKey(statement)));
    }
    return datasets;
  }

  testsupport::PostgresServer server_;
  std::unique_ptr<bench::DelayRelay> relay_;
  std::optional<sql::Connection> connection_;
  std::shared_ptr<sql::PgConnection> watcher_;
  fs::path root_;
  std::unique_ptr<cache::ResultCache> cache_;
  RunRegistry registry_;
  std::shared_ptr<RunCell> cell_;
  RunServices services_;
};

// A result past the row cap keeps the cap and says it was cut, and the server stops producing
// it (rows without end, so the run would never end otherwise); inside the user's transaction the
// cut leaves the transaction as it was, so the statements after it and its commit succeed.
TEST_F(SlowPathRunTest, AResultPastTheRowCapIsCutAndTheServerStops) {
  const std::string table = testsupport::uniquePostgresName("cut_");
  watch("create table " + table + " (a int)");
  std::future<ExecuteResult> running =
      start(std::string(kEndless) + ";\nbegin;\ninsert into " + table + " values (1);\n" +
                std::string(kEndless) + ";\nselect count(*) from " + table + ";\ncommit;\n",
            2500);
  const std::vector<entity::Dataset> datasets = finish(running);
  ASSERT_EQ(datasets.size(), 6u);
  for (const std::size_t cut : {0u, 3u}) {
    EXPECT_EQ(datasets[cut].state, entity::DatasetState::DSSuccess) << cut;
    EXPECT_EQ(datasets[cut].rowCount, 2500) << cut;
    EXPECT_EQ(datasets[cut].isTruncated, true) << cut;
  }
  for (const std::size_t after : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(datasets[after].state, entity::DatasetState::DSSuccess)
        << after << ": " << datasets[after].message.value_or("");
  }
  EXPECT_EQ(watch("select count(*) from " + table), "1");
  EXPECT_TRUE(waitUntilIdle(backendPid()));
  watch("drop table " + table);
}

// A cancel while rows stream ends the statement as cancelled, with the server's own cancel (the
// connection is not lost), and the server stops.
TEST_F(SlowPathRunTest, ACancelWhileRowsStreamStopsTheServer) {
  const std::string pid = backendPid();
  // Slow rows, so that the stream is under way long before the cap.
  std::future<ExecuteResult> running =
      start("select generate_series(1, 100000000) as g, pg_sleep(0.0005);\nselect 1;\n", 1'000'000);
  const auto until = Clock::now() + 60s;
  for (;;) {
    const auto state = cell_->read();
    const entity::StatementStage stage = state->rsRun.statements.at(0).statementState.stage;
    if (stage == entity::StatementStage::CachingStatementState ||
        stage == entity::StatementStage::ComputingStatementState) {
      break;
    }
    ASSERT_LT(Clock::now(), until) << "the rows never came";
    std::this_thread::sleep_for(10ms);
  }
  markRunCanceling(*cell_);
  cell_->read()->rsCancel->signal();
  const std::vector<entity::Dataset> datasets = finish(running);
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].state, entity::DatasetState::DSCanceled);
  EXPECT_EQ(datasets[0].message, std::nullopt);
  EXPECT_EQ(datasets[1].state, entity::DatasetState::DSCanceled);
  EXPECT_TRUE(waitUntilIdle(pid));
}

// An error in the third of five statements inside the user's own transaction fails it as psql
// sees it: the fourth is refused, the commit rolls back, and nothing of the transaction is kept.
// A statement that fails in the middle of its rows keeps none of them, and the connection goes
// on.
TEST_F(SlowPathRunTest, AFailedStatementEndsAsTheServerSaysAndTheConnectionGoesOn) {
  const std::string table = testsupport::uniquePostgresName("failed_");
  watch("create table " + table + " (a int)");
  std::future<ExecuteResult> running =
      start("begin;\ninsert into " + table + " values (1);\nselect 1 / 0;\nselect count(*) from " +
                table + ";\ncommit;\nselect 1 / (g - 5000) from generate_series(1, 10000) g;\n" +
                "select count(*) from " + table + ";\n",
            1'000'000);
  const std::vector<entity::Dataset> datasets = finish(running);
  ASSERT_EQ(datasets.size(), 7u);
  const auto failure = [&](std::size_t i) { return datasets[i].message.value_or(""); };
  for (const std::size_t ok : {0u, 1u, 4u, 6u}) {
    EXPECT_EQ(datasets[ok].state, entity::DatasetState::DSSuccess) << ok << ": " << failure(ok);
  }
  for (const std::size_t failed : {2u, 3u, 5u}) {
    EXPECT_EQ(datasets[failed].state, entity::DatasetState::DSError) << failed;
  }
  EXPECT_NE(failure(2).find("division by zero"), std::string::npos) << failure(2);
  EXPECT_NE(failure(3).find("current transaction is aborted"), std::string::npos) << failure(3);
  EXPECT_NE(failure(5).find("division by zero"), std::string::npos) << failure(5);
  EXPECT_EQ(watch("select count(*) from " + table), "0");
  watch("drop table " + table);
}

}  // namespace
}  // namespace lumra::run
