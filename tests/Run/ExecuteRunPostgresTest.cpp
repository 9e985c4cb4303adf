// The executor over the real PostgreSQL driver: a session ended by the server is reported as a
// lost connection and replaced by one reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "Run/ExecuteRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ExecuteRunPostgresTest, ATerminatedSessionIsReportedAndReplacedByOneReconnect) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  // A role of the test's own, so its session can be told apart from other tests'.
  const std::string role = testsupport::uniquePostgresName("lumra_lost_");
  auto admin = sql::PgConnection::open(sql::postgresConnInfo(
      {server->host, server->port, server->database, server->user, server->password}));
  ASSERT_TRUE(admin->exec("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").result);
  sql::ConnectionInfo info = testsupport::postgresConnectionInfo(*server);
  info.ciUser = role;
  info.ciPassword = "pw";
  sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info);
  ASSERT_TRUE(std::holds_alternative<sql::Connection>(connected));
  sql::Connection connection = std::get<sql::Connection>(connected);

  const fs::path root = fs::temp_directory_path() / ("lumra-run-pg-" + role);
  const cache::ResultCache cache(root, 20, [](support::Json) {});
  RunRegistry registry;
  const entity::UtcTime now = support::utcNow();
  const entity::Bid runId = entity::newRandomBid();
  RunState state{entity::Run{runId, entity::UserId{runId}, entity::QueryId{runId}, {}, now},
                 std::make_shared<CancelSignal>(),
                 {},
                 {}};
  for (const std::string& text : {std::string("select pg_sleep(60)"), std::string("select 1")}) {
    entity::Statement statement{support::SharedText(text), {}, entity::newRandomBid()};
    state.rsDatasets.emplace(datasetKey(statement),
                             entity::Dataset{statement.datasetId,
                                             entity::RunId{runId},
                                             static_cast<std::int64_t>(state.rsDatasets.size()),
                                             entity::DatasetState::DSWaiting,
                                             std::nullopt,
                                             {},
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             now});
    state.rsRun.statements.push_back(std::move(statement));
  }
  auto cell = registry.newCell(std::move(state));
  int reconnects = 0;
  const ReconnectAction reconnect = [&](std::optional<std::chrono::milliseconds>) {
    ++reconnects;
    sql::ReconnectResult again = connection.cReconnect();
    if (auto* fresh = std::get_if<sql::Connection>(&again)) return Reconnected{*fresh};
    return Reconnected{};
  };
  auto running = std::async(std::launch::async, [&] {
    return executeRun(connection, reconnect, RunServices{&cache}, *cell);
  });

  const std::string terminate =
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '" + role +
      "' AND state = 'active'";
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto result = admin->exec(terminate);
    ASSERT_TRUE(result.result) << result.connectionError;
    if (std::string(PQgetvalue(result.result.get(), 0, 0)) != "0") break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the statement never started";
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  ExecuteResult result = running.get();

  EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
  ASSERT_TRUE(result.connection) << "the reconnect's connection is handed back";
  EXPECT_EQ(reconnects, 1);
  const auto finished = cell->read();
  EXPECT_EQ(finished->rsDatasets.at(datasetKey(finished->rsRun.statements[0])).message,
            "Database connection was lost. Lumra automatically reconnected (new session).");
  EXPECT_EQ(finished->rsDatasets.at(datasetKey(finished->rsRun.statements[1])).message,
            "Database connection was lost.");
  EXPECT_EQ(result.connection->cRaw.rcStatus(), sql::ConnectionStatus::ConnectionOk);
  result.connection->cClose();
  fs::remove_all(root);
  const auto gone = std::chrono::steady_clock::now() + 30s;
  while (!admin->exec("DROP ROLE " + role).result && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace
}  // namespace lumra::run
