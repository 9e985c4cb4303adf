#pragma once
// The fixture of the executor's tests over a real server's driver: scripts run through the
// executor on a connection of the test's own, beside a second connection that reads what the
// server holds, with a table of the test's own ("T" in a text stands for it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Cache/ResultCache.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"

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
    services.cache = &cache_;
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
