#pragma once
// The fixture of the executor's tests over a real server's driver: scripts run through the
// executor on a connection of the test's own, beside a second connection that reads what the
// server holds, with a table of the test's own ("T" in a text stands for it), and runs whose
// cache meets a full disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/SmallFileSystem.hpp"

namespace lumra::run {

// The MariaDB test server and its ODBC driver (LUMRA_TEST_MYSQL_*, LUMRA_TEST_ODBC_MARIADB_DRIVER)
// as a connection's settings; nullopt when they are not there. Registers the driver as the one
// MySQL connections use.
inline std::optional<sql::ConnectionInfo> mariaDbInfoFromEnv() {
  const char* driver = std::getenv("LUMRA_TEST_ODBC_MARIADB_DRIVER");
  const char* host = std::getenv("LUMRA_TEST_MYSQL_HOST");
  if (driver == nullptr || host == nullptr) return std::nullopt;
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", driver, 1);
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBMySQL);
  info.ciHost = host;
  info.ciPort = std::getenv("LUMRA_TEST_MYSQL_PORT");
  info.ciDatabase = std::getenv("LUMRA_TEST_MYSQL_DATABASE");
  info.ciUser = std::getenv("LUMRA_TEST_MYSQL_USER");
  info.ciPassword = std::getenv("LUMRA_TEST_MYSQL_PASSWORD");
  return info;
}
inline constexpr std::string_view kNoMariaDbServer =
    "the MariaDB test server and its ODBC driver (LUMRA_TEST_MYSQL_*, "
    "LUMRA_TEST_ODBC_MARIADB_DRIVER)";

// What `mariadb --batch --force` prints for script on the MariaDB test server: its standard
// output, and its standard error (the errors it prints, "ERROR 1644 (HY000) at line 1: ...").
struct MariaDbBatch {
  std::string out;
  std::string err;
};
inline MariaDbBatch mariadbBatch(const std::string& script) {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  testsupport::ChildProcess client(
      "/usr/bin/env",
      {"mariadb", "--no-defaults", "--batch", "--force",
       "--host=" + variable("LUMRA_TEST_MYSQL_HOST"), "--port=" + variable("LUMRA_TEST_MYSQL_PORT"),
       "--user=" + variable("LUMRA_TEST_MYSQL_USER"),
       "--password=" + variable("LUMRA_TEST_MYSQL_PASSWORD"),
       variable("LUMRA_TEST_MYSQL_DATABASE")},
      script);
  EXPECT_TRUE(client.waitForExit()) << script;
  return {client.out(), client.err()};
}

class RealServerRunTest : public ::testing::Test {
 protected:
  // Opens both connections to the server of info and creates the table (dropTable drops it once
  // the test is over). Call from SetUp.
  void open(sql::ConnectionInfo info, const std::string& createTable, std::string dropTable) {
    info_ = std::move(info);
    connection_ = connect();
    admin_ = connect();
    ASSERT_TRUE(connection_ && admin_);
    onAdmin(createTable);
    dropTable_ = std::move(dropTable);
  }
  void TearDown() override {
    if (admin_ && !dropTable_.empty()) onAdmin(dropTable_);
    for (std::optional<sql::Connection>* each : {&connection_, &admin_}) {
      if (*each) (*each)->cClose();
    }
    std::filesystem::remove_all(root_);
  }

  std::optional<sql::Connection> connect() {
    sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info_);
    if (auto* failure = std::get_if<sql::ConnectException>(&connected)) {
      ADD_FAILURE() << sql::showConnectException(failure->failure());
      return std::nullopt;
    }
    return std::get<sql::Connection>(std::move(connected));
  }

  // The text with each "T" replaced by the test's table.
  std::string onTable(std::string text) const {
    for (std::size_t at = text.find('T'); at != std::string::npos; at = text.find('T', at)) {
      text.replace(at, 1, table_);
      at += table_.size();
    }
    return text;
  }

  // Runs sql on the second connection; the number its first row holds first, or -1.
  std::int64_t onAdmin(const std::string& sql) {
    sql::Outcome<sql::QueryRows> rows = sql::collectConnectionRows(admin_->cRaw, onTable(sql));
    EXPECT_FALSE(rows.isFailure())
        << sql << ": " << (rows.isFailure() ? rows.failure().message : "");
    if (rows.isFailure() || rows.result().rows.empty()) return -1;
    const auto* number = std::get_if<sql::IntValue>(&rows.result().rows[0].at(0));
    return number != nullptr ? number->value : -1;
  }

  // Runs the script (with T replaced) through the executor; the run once over. beside runs on the
  // test's thread while the run goes on.
  std::shared_ptr<const RunState> execute(const std::string& script, RunServices services = {},
                                          const std::function<void(RunCell&)>& beside = {}) {
    return executeCell(newRun(script), std::move(services), beside);
  }
  // The same for a run whose cancel came before it started.
  std::shared_ptr<const RunState> executeCancelled(const std::string& script) {
    std::shared_ptr<RunCell> cell = newRun(script);
    cell->read()->rsCancel->signal();
    return executeCell(std::move(cell), {}, {});
  }

  std::shared_ptr<RunCell> newRun(const std::string& script) {
    return registry_.newCell(createRun({}, info_.ciType, entity::UserId{entity::newRandomBid()},
                                       entity::QueryId{entity::newRandomBid()}, onTable(script)));
  }
  std::shared_ptr<const RunState> executeCell(std::shared_ptr<RunCell> cell, RunServices services,
                                              const std::function<void(RunCell&)>& beside) {
    using namespace std::chrono_literals;
    if (services.cache == nullptr) services.cache = &cache_;
    auto running = std::async(std::launch::async,
                              [&] { return executeRun(*connection_, {}, services, *cell); });
    if (beside) beside(*cell);
    // A run that does not end (a stopped read that never finishes) is cancelled, which cuts its
    // connection off when the driver does not give the statement up, so the test fails instead
    // of hanging.
    if (running.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end within 60 s";
      cell->read()->rsCancel->signal();
      testsupport::readyWithin(running, "the cancelled run to end");
    }
    ExecuteResult result = running.get();
    EXPECT_TRUE(result.connection);
    if (result.connection) connection_ = std::move(result.connection);
    return cell->read();
  }
  RunRegistry registry_;

  static const entity::Dataset& dataset(const RunState& state, std::size_t index) {
    return state.rsDatasets.at(datasetKey(state.rsRun.statements.at(index)));
  }

  // The end of the message of a statement that ran to its end whose result was not kept.
  inline static const std::string kNotKept = "Only its result could not be kept.";

  // A script run with its cache on a disk that is full, the messages its statements end with,
  // and what a count on the second connection then reads of the table.
  struct FullDiskCase {
    std::string script;
    std::vector<std::string> messages;
    std::string count;  // "select count(*) ... from T ..."
    std::int64_t counted;
  };
  // Runs each case with the cache on a small file system of its own, filled to its last block
  // before the first run, and expects every statement to end with an error of its message (the
  // statement ran, what stands of it, and why its result is not there) and the table to hold what
  // the messages say. Skips without a file system to mount (that needs root).
  void expectWritesOnAFullDisk(const std::vector<FullDiskCase>& cases) {
    const std::filesystem::path at = root_ / "small";
    const testsupport::SmallFileSystem disk(at, 1024 * 1024);
    if (!disk.mounted()) LUMRA_COMPONENT_ABSENT("cannot mount a small tmpfs (needs root)");
    const cache::ResultCache full{at / "results", 200, [](support::Json) {}};
    std::filesystem::create_directories(at / "results");
    ASSERT_TRUE(disk.fill(at / "filler"));
    // Statistics of their own, so that a statement without columns has its stats.json to write.
    struct RowCount {
      std::int64_t rows = 0;
      void push(std::span<const entity::Field>) { ++rows; }
      RowCount finish() && { return *this; }
    };
    RunServices services;
    services.cache = &full;
    services.stats = foldingStats(
        [](std::span<const entity::Column>) { return RowCount{}; },
        [](const RowCount& count) {
          return support::Json(support::JsonObject{{"count", static_cast<long long>(count.rows)}});
        });
    for (const FullDiskCase& c : cases) {
      SCOPED_TRACE(c.script);
      const std::shared_ptr<const RunState> state = execute(c.script, services);
      ASSERT_EQ(state->rsRun.statements.size(), c.messages.size());
      for (std::size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_EQ(dataset(*state, i).state, entity::DatasetState::DSError) << i;
        EXPECT_EQ(dataset(*state, i).message.value_or(""), c.messages[i]) << i;
      }
      EXPECT_EQ(onAdmin(c.count), c.counted);
      EXPECT_EQ(full.listResults(), std::vector<entity::Bid>{}) << "no result is left behind";
    }
    // Room again: the same write is kept and its result stored.
    std::filesystem::remove(at / "filler");
    const std::shared_ptr<const RunState> state = execute(cases.front().script, services);
    EXPECT_EQ(dataset(*state, 0).state, entity::DatasetState::DSSuccess);
  }

  sql::ConnectionInfo info_;
  std::optional<sql::Connection> connection_;
  std::optional<sql::Connection> admin_;
  std::string dropTable_;
  // No "T" in it but the one replaced.
  const std::string table_ = testsupport::uniquePostgresName("lumra_end_");
  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("lumra-run-end-" + table_);
  const cache::ResultCache cache_{root_, 200, [](support::Json) {}};
};

}  // namespace lumra::run
