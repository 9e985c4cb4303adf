// The executor over the real PostgreSQL driver: a session ended by the server is reported as a
// lost connection and replaced by one reconnect; no statement is sent once a folder the back end
// holds has moved, and one that ran before it was found moved says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Support/HeldFolder.hpp"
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

// Statistics that write a document for every result, as the server's do: a statement without
// rows has its stats.json too.
class DocumentStats final : public StatsSink {
 public:
  void push(std::span<const CellRow>) override {}
  std::optional<support::Json> finish() override { return support::JsonObject{{"count", 0}}; }
};

// The app folder or the cache's, renamed or deleted and made anew under a running back end: the
// statements of a run after it are not sent (the table holds nothing of them) and say so. One
// that was sent before the cache's folder moved, and ran, says that it ran and that only its
// result could not be kept (the table holds its row).
TEST(ExecuteRunPostgresTest, NoStatementIsSentOnceAFolderMovedAndOneThatRanSaysSo) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const sql::ConnectionInfo info = testsupport::postgresConnectionInfo(*server);
  const std::string table = testsupport::uniquePostgresName("lumra_moved_");
  auto admin = sql::PgConnection::open(sql::postgresConnInfo(
      {server->host, server->port, server->database, server->user, server->password}));
  const auto count = [&](const std::string& value) {
    auto result = admin->exec("select count(*) from " + table + " where v = '" + value + "'");
    EXPECT_TRUE(result.result) << result.connectionError;
    return result.result ? std::stoi(PQgetvalue(result.result.get(), 0, 0)) : -1;
  };
  ASSERT_TRUE(admin->exec("create table " + table + " (v text)").result);
  sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info);
  ASSERT_TRUE(std::holds_alternative<sql::Connection>(connected));
  sql::Connection connection = std::get<sql::Connection>(connected);

  const fs::path base = fs::temp_directory_path() / table;
  const fs::path app = base / "app";
  const fs::path cacheFolder = base / "cache";
  RunRegistry registry;
  // The datasets of a run of sql over fresh folders, moved as before says once the back end holds
  // them, and as during says while the run goes on.
  const auto runOverFolders = [&](const std::string& sql, const std::function<void()>& before,
                                  const std::function<void()>& during) {
    fs::remove_all(base);
    fs::create_directories(app);
    fs::create_directories(cacheFolder);
    const cache::ResultCache cache(
        cacheFolder / "result_cache", 20, [](support::Json) {},
        support::HeldFolder::open(cacheFolder));
    RunServices services{&cache};
    services.stats = [](std::span<const entity::Column>) {
      return std::unique_ptr<StatsSink>(std::make_unique<DocumentStats>());
    };
    services.heldFolders.push_back(support::HeldFolder::open(app));
    auto cell = registry.newCell(createRun({}, info.ciType, entity::UserId{entity::newRandomBid()},
                                           entity::QueryId{entity::newRandomBid()}, sql));
    before();
    auto running =
        std::async(std::launch::async, [&] { return executeRun(connection, {}, services, *cell); });
    during();
    EXPECT_EQ(running.wait_for(60s), std::future_status::ready);
    connection = *running.get().connection;
    std::vector<entity::Dataset> datasets;
    const auto state = cell->read();
    for (const entity::Statement& statement : state->rsRun.statements) {
      datasets.push_back(state->rsDatasets.at(datasetKey(statement)));
    }
    return datasets;
  };
  const auto renamed = [](const fs::path& folder) {
    fs::rename(folder, folder.string() + ".moved");
    fs::create_directories(folder);
  };
  const auto deleted = [](const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  };
  const auto nothing = [] {};

  const struct {
    std::string what;
    fs::path folder;
    std::function<void(const fs::path&)> move;
  } movedFirst[] = {
      {"cache renamed", cacheFolder, renamed},
      {"cache deleted", cacheFolder, deleted},
      {"app renamed", app, renamed},
  };
  for (const auto& c : movedFirst) {
    const std::vector<entity::Dataset> datasets = runOverFolders(
        "insert into " + table + " values ('" + c.what + "'); select v from " + table,
        [&] { c.move(c.folder); }, nothing);
    ASSERT_EQ(datasets.size(), 2u) << c.what;
    const std::string refused =
        support::FolderMovedError(c.folder).what() + std::string(". ") + std::string(kNotSentText);
    for (const entity::Dataset& dataset : datasets) {
      EXPECT_EQ(dataset.state, entity::DatasetState::DSError) << c.what;
      EXPECT_EQ(dataset.message, refused) << c.what;
    }
    EXPECT_EQ(count(c.what), 0) << c.what << ": sent all the same";
  }

  // The statement waits for a lock the test holds, and the cache's folder moves meanwhile.
  const std::string lock = std::to_string(::getpid() % 1000000 + 7600000);
  ASSERT_TRUE(admin->exec("select pg_advisory_lock(" + lock + ")").result);
  const std::vector<entity::Dataset> ran = runOverFolders(
      "insert into " + table + " select 'ran' from pg_advisory_xact_lock(" + lock + ")", nothing,
      [&] {
        const std::string waiting =
            "select count(*) from pg_locks where locktype = 'advisory' and not granted and "
            "objid = " +
            lock;
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < until;) {
          auto result = admin->exec(waiting);
          if (result.result && std::string(PQgetvalue(result.result.get(), 0, 0)) != "0") break;
          std::this_thread::sleep_for(5ms);
        }
        renamed(cacheFolder);
        admin->exec("select pg_advisory_unlock(" + lock + ")");
      });
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].state, entity::DatasetState::DSError);
  EXPECT_EQ(ran[0].message, support::FolderMovedError(cacheFolder).what() + std::string(". ") +
                                std::string(kRanResultNotKeptText));
  EXPECT_EQ(count("ran"), 1);

  connection.cClose();
  admin->exec("drop table " + table);
  fs::remove_all(base);
}

}  // namespace
}  // namespace lumra::run
