// The MySQL driver end to end against the MariaDB test server, through the registered MariaDB
// ODBC driver (scripts/test-mariadb.sh and scripts/test-odbc.sh), alone and under the run
// executor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "Cache/ResultCache.hpp"
#include "Relay/DelayRelay.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Sql/MySql/MySqlDriver.hpp"
#include "Sql/MySql/MySqlSchemaSql.hpp"
#include "Sql/MySql/MySqlSessionRules.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"
#include "Sql/OdbcDriver/OdbcRawConnection.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;

// Per process: ctest runs the tests of this suite side by side.
const std::string kDatabase = "lumra_mysql_driver_" + std::to_string(::getpid());
// With LIKE, the "_" of kDatabase would match this one's "X" too.
const std::string kDecoyDatabase = "lumraXmysql_driver_" + std::to_string(::getpid());
const std::string kDigits =
    "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
    "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
    "SELECT 9)";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct Settings {
  std::optional<std::string> host, port, database, user, password;
};

class MySqlDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string driver = env("LUMRA_TEST_ODBC_MARIADB_DRIVER");
    if (driver.empty() || env("LUMRA_TEST_MYSQL_HOST").empty()) return;
    ::setenv("LUMRA_MYSQL_ODBC_DRIVER", driver.c_str(), 1);
    available_ = true;
    RawConnection admin = open(std::nullopt);
    for (const std::string& sql : {
             std::string("DROP DATABASE IF EXISTS ") + kDatabase,
             std::string("DROP DATABASE IF EXISTS ") + kDecoyDatabase,
             std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET utf8mb4",
             std::string("CREATE DATABASE ") + kDecoyDatabase,
             std::string("CREATE TABLE ") + kDecoyDatabase + ".decoy (x int)",
             std::string("CREATE TABLE ") + kDatabase +
                 ".parent (id int PRIMARY KEY, code varchar(10) UNIQUE, note text, "
                 "d datetime(6), amount decimal(10,2))",
             std::string("CREATE TABLE ") + kDatabase +
                 ".child (id bigint PRIMARY KEY, parent_id int, tag char(3), INDEX by_tag (tag), "
                 "CONSTRAINT child_parent FOREIGN KEY (parent_id) REFERENCES parent (id))",
             std::string("CREATE TABLE ") + kDatabase + ".`we``ird.name` (n int, INDEX by_tag (n))",
             std::string("INSERT INTO ") + kDatabase +
                 ".`we``ird.name` SELECT a.d * 1000 + b.d * 100 + c.d * 10 + e.d + 1 FROM "
                 "(SELECT 0 d UNION ALL SELECT 1) a, " +
                 kDigits + " b, " + kDigits + " c, " + kDigits +
                 " e WHERE a.d * 1000 + b.d * 100 + c.d * 10 + e.d < 1500",
         }) {
      const std::optional<std::string> failure = runFailure(admin, sql);
      ASSERT_FALSE(failure.has_value()) << sql << ": " << *failure;
    }
    admin.rcClose();
  }

  static void TearDownTestSuite() {
    if (!available_) return;
    RawConnection admin = open(std::nullopt);
    (void)runFailure(admin, std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    (void)runFailure(admin, std::string("DROP DATABASE IF EXISTS ") + kDecoyDatabase);
    admin.rcClose();
  }

  void SetUp() override {
    if (!available_) {
      LUMRA_COMPONENT_ABSENT(
          "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
          "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
    }
  }

  static Settings settings(std::optional<std::string> database) {
    return {env("LUMRA_TEST_MYSQL_HOST"), env("LUMRA_TEST_MYSQL_PORT"), std::move(database),
            env("LUMRA_TEST_MYSQL_USER"), env("LUMRA_TEST_MYSQL_PASSWORD")};
  }

  static RawConnection open(std::optional<std::string> database = kDatabase,
                            const logging::LogFn& log = {},
                            std::optional<std::string> port = std::nullopt) {
    const Settings s = settings(std::move(database));
    return connectMySql(log, "test", DBType::DBMySQL, s.host, port ? port : s.port, s.database,
                        s.user, s.password);
  }

  // The session's connection id.
  static std::int64_t connectionId(const RawConnection& conn) {
    Outcome<QueryRows> id = collectConnectionRows(conn, "SELECT CONNECTION_ID()");
    EXPECT_FALSE(id.isFailure()) << (id.isFailure() ? id.failure().message : "");
    return id.isFailure() ? -1 : std::get<IntValue>(id.result().rows.at(0).at(0)).value;
  }

  // Runs text as a run through the executor on connection, which becomes the one the run leaves
  // (as a client keeps it from run to run); the dataset of each statement.
  static std::vector<entity::Dataset> runScript(Connection& connection, const std::string& text) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / (kDatabase + "_script_cache");
    const cache::ResultCache cache(root, 20, [](support::Json) {});
    run::RunRegistry registry;
    auto cell =
        registry.newCell(run::createRun({}, DBType::DBMySQL, entity::UserId{entity::newRandomBid()},
                                        entity::QueryId{entity::newRandomBid()}, text));
    run::ExecuteResult result = run::executeRun(connection, {}, run::RunServices{&cache}, *cell);
    if (result.connection) connection = std::move(*result.connection);
    const auto state = cell->read();
    std::vector<entity::Dataset> datasets;
    for (const entity::Statement& statement : state->rsRun.statements) {
      datasets.push_back(state->rsDatasets.at(run::datasetKey(statement)));
    }
    std::filesystem::remove_all(root);
    return datasets;
  }

  // Runs sql through query to its end: the rows, or the failure, and what its end says.
  static std::pair<Outcome<QueryRows>, StatementEnd> runWithEnd(
      const std::function<QueryStart(const std::string&)>& query, const std::string& sql) {
    QueryStart start = query(sql);
    Outcome<QueryRows> rows = runScoped([&](ResourceScope& scope) -> Outcome<QueryRows> {
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result(), start.end);
    });
    return {std::move(rows), start.end()};
  }

  // Runs sql to its end; the failure message, if any.
  static std::optional<std::string> runFailure(const RawConnection& conn, const std::string& sql) {
    Outcome<QueryRows> rows = collectConnectionRows(conn, sql);
    if (rows.isFailure()) return rows.failure().message;
    return std::nullopt;
  }

  // The session's sql_select_limit as text ("18446744073709551615" when unlimited).
  static std::string selectLimit(const RawConnection& conn) {
    Outcome<QueryRows> rows =
        collectConnectionRows(conn, "SELECT CAST(@@SESSION.sql_select_limit AS CHAR)");
    if (rows.isFailure()) return rows.failure().message;
    return std::get<TextValue>(rows.result().rows.at(0).at(0)).text;
  }

  // How long a SELECT SLEEP(30) takes when another thread cancels it after half a second, as
  // many times as cancels says.
  static std::chrono::steady_clock::duration cancelledSleep(const RawConnection& conn,
                                                            int cancels) {
    QueryStart start = conn.rcQuery("SELECT SLEEP(30)");
    const auto began = std::chrono::steady_clock::now();
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int i = 0; i < cancels; ++i) start.cancel();
    });
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    if (!result.isFailure()) {
      while (true) {
        auto batch = result.result().rows->next();
        if (batch.isFailure() || !batch.result()) break;
      }
    }
    testsupport::joinWithin(canceller, "the cancelling thread to end");
    return std::chrono::steady_clock::now() - began;
  }

  template <class T>
  static std::vector<T> drain(const Listing<T>& listing) {
    ResourceScope scope;
    auto stream = listing(scope);
    std::vector<T> items;
    for (;;) {
      auto batch = stream->next();
      EXPECT_FALSE(batch.isFailure()) << (batch.isFailure() ? batch.failure().message : "");
      if (batch.isFailure() || !batch.result()) break;
      for (T& item : *batch.result()) items.push_back(std::move(item));
    }
    return items;
  }

  static inline bool available_ = false;
};

TEST_F(MySqlDriverTest, ListsTablesAndColumnsOfTheCurrentDatabaseOnly) {
  RawConnection conn = open();
  const std::vector<TableItem> tables = drain(conn.rcTables);
  EXPECT_EQ(tables, (std::vector<TableItem>{
                        {kDatabase, "child"}, {kDatabase, "parent"}, {kDatabase, "we`ird.name"}}));
  std::map<std::string, ColumnType> parent;
  for (const ColumnItem& c : drain(conn.rcColumns)) {
    EXPECT_EQ(c.tableNamespace, kDatabase);
    if (c.tableName == "parent") parent[c.columnName] = c.columnType;
  }
  EXPECT_EQ(parent, (std::map<std::string, ColumnType>{{"id", ColumnType::IntType},
                                                       {"code", ColumnType::TextType},
                                                       {"note", ColumnType::TextType},
                                                       {"d", ColumnType::DateType},
                                                       {"amount", ColumnType::DoubleType}}));
  conn.rcClose();
}

TEST_F(MySqlDriverTest, MetadataHoldsKeysAndIndexes) {
  RawConnection conn = open();
  ResourceScope scope;
  Outcome<Metadata> metadata = conn.rcMetadata(scope);
  ASSERT_FALSE(metadata.isFailure()) << metadata.failure().message;
  const Metadata& m = metadata.result();
  EXPECT_EQ(m.mPrimaryKeys.at(SchemaPath{kDatabase, "parent"}).pkColumnSet,
            std::set<std::string>{"id"});
  EXPECT_EQ(m.mPrimaryKeys.at(SchemaPath{kDatabase, "child"}).pkColumnSet,
            std::set<std::string>{"id"});
  const ForeignKey& fk = m.mForeignKeys.at(SchemaPath{kDatabase, "child_parent"});
  EXPECT_EQ(fk.fkTable, (SchemaPath{kDatabase, "child"}));
  EXPECT_EQ(fk.fkReferencedTable, (SchemaPath{kDatabase, "parent"}));
  EXPECT_EQ(fk.fkColumnPairs, (std::set<FKColPair>{{"parent_id", "id"}}));
  const Index& unique = m.mIndexes.at(SchemaPath{kDatabase, "code"});
  EXPECT_TRUE(unique.iUniqueIdx);
  // Index names are unique per table only: the two tables' by_tag indexes stay apart.
  std::map<SchemaPath, std::set<std::string>> byTag;
  for (const auto& [key, index] : m.mIndexes) {
    // The listing covers every schema, those of tests running beside this one included.
    if (key.spNamespace != kDatabase || !key.spPathedName.ends_with("by_tag")) continue;
    EXPECT_FALSE(index.iUniqueIdx);
    byTag[index.iIndexedTable] = index.iIndexedColumns;
  }
  EXPECT_EQ(byTag, (std::map<SchemaPath, std::set<std::string>>{
                       {{kDatabase, "child"}, {"tag"}}, {{kDatabase, "we`ird.name"}, {"n"}}}));
  conn.rcClose();
}

TEST_F(MySqlDriverTest, PreviewOfAQuotedNameStopsAtOneThousandRows) {
  RawConnection conn = open();
  ResourceScope scope;
  Outcome<QueryRows> preview = conn.rcPreview(SchemaPath{kDatabase, "we`ird.name"})(scope);
  ASSERT_FALSE(preview.isFailure()) << preview.failure().message;
  EXPECT_EQ(preview.result().header, (QueryHeader{{"n", ColumnType::IntType}}));
  EXPECT_EQ(preview.result().rows.size(), 1000U);
  Outcome<QueryRows> missing = conn.rcPreview(SchemaPath{kDatabase, "absent"})(scope);
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.failure().message.rfind("ERROR 1146: ", 0), 0U) << missing.failure().message;
  conn.rcClose();
}

// A plain statement goes to the driver as one SQLExecDirect: prepared and then executed apart, it
// would cost a round trip more.
TEST_F(MySqlDriverTest, QueryDecodesValuesAndLogsCallEvents) {
  std::vector<logging::RawLogEvent> events;
  std::mutex eventsMutex;
  RawConnection conn = open(kDatabase, [&](logging::RawLogEvent e) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(std::move(e));
  });
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
  }
  Outcome<QueryRows> rows = collectConnectionRows(
      conn, "SELECT 'é😀', CAST(1.50 AS DECIMAL(5,2)), NULL, CAST('12:30:05' AS TIME), ''");
  ASSERT_FALSE(rows.isFailure()) << rows.failure().message;
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    std::vector<std::string> calls;
    for (const logging::RawLogEvent& e : events) {
      const auto* object = e.rawEventData.asObject();
      const auto* fn = object ? object->find("fn") : nullptr;
      if (e.rawEventType == "OdbcEvent_Call" && fn && fn->asString()) {
        calls.push_back(*fn->asString());
      }
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SQLExecDirect"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SQLPrepare"), 0)
        << testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SQLExecute"), 0)
        << testing::PrintToString(calls);
  }
  ASSERT_EQ(rows.result().rows.size(), 1U);
  const Row& row = rows.result().rows[0];
  ASSERT_EQ(row.size(), 5U);
  EXPECT_EQ(row[0], SqlValue(TextValue{"é😀"}));
  EXPECT_EQ(row[1], SqlValue(NumericValue{*Decimal::fromText("1.5")}));
  EXPECT_EQ(row[2], SqlValue(NullValue{}));
  EXPECT_EQ(row[3], SqlValue(TimeValue{12, 30, 5 * kPicosPerSecond}));
  EXPECT_EQ(rows.result().header[4].name, "") << "an unnamed column keeps its empty name";
  // A TIME that is no time of day (a day or more, or below zero) reads as MySQL writes it.
  for (const std::string time : {"838:59:59", "24:00:00", "-00:00:01", "-838:59:59"}) {
    Outcome<QueryRows> other = collectConnectionRows(conn, "SELECT CAST('" + time + "' AS TIME)");
    ASSERT_FALSE(other.isFailure()) << time << ": " << other.failure().message;
    EXPECT_EQ(other.result().rows.at(0).at(0), SqlValue(TextValue{time}));
  }
  // A statement without a result set opens no cursor: none is closed, and nothing logs the driver
  // manager's refusal of a close (24000).
  ASSERT_FALSE(collectConnectionRows(conn, "SET @lumra_none = 1").isFailure());
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  conn.rcClose();
  std::lock_guard<std::mutex> lock(eventsMutex);
  EXPECT_FALSE(events.empty());
  for (const logging::RawLogEvent& e : events) {
    EXPECT_NE(e.rawEventType, "OdbcEvent_IgnoredError") << support::writeJson(e.rawEventData);
  }
}

// CHAR loses the spaces the server pads it with, and only those; every other text type, ENUM
// included, reads as the server sends it.
TEST_F(MySqlDriverTest, CharAndEnumKeepWhiteSpaceButThePadding) {
  RawConnection conn = open();
  const std::string table = "padding_" + std::to_string(::getpid());
  ASSERT_FALSE(runFailure(conn, "CREATE TEMPORARY TABLE " + table +
                                    " (id int, c char(8), e enum(' a', '\tb', 'c', 'd e'),"
                                    " v varchar(8))"));
  struct Case {
    std::string c, e, v;  // as inserted
    std::string cRead;    // the CHAR as read; e and v read as inserted
  };
  const std::vector<Case> cases{
      {"  lead", " a", "  lead", "  lead"},
      {"\tx", "\tb", "\tx", "\tx"},
      {"trail  ", "c", "trail  ", "trail"},
      {" both\t ", "d e", " both\t ", " both\t"},
      {"\n", "c", " ", "\n"},
      {"", "c", "", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_FALSE(runFailure(conn, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", '" +
                                      c.c + "', '" + c.e + "', '" + c.v + "')"));
  }
  Outcome<QueryRows> rows =
      collectConnectionRows(conn, "SELECT c, e, v FROM " + table + " ORDER BY id");
  ASSERT_FALSE(rows.isFailure()) << rows.failure().message;
  ASSERT_EQ(rows.result().rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(rows.result().rows[i], (Row{TextValue{c.cRead}, TextValue{c.e}, TextValue{c.v}}))
        << "case " << i;
  }
  conn.rcClose();
}

TEST_F(MySqlDriverTest, StatusProbeAndConnectFailures) {
  RawConnection conn = open();
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  conn.rcClose();
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionBad);

  Settings s = settings(kDatabase);
  auto connectError = [&](const std::optional<std::string>& password) -> std::string {
    try {
      connectMySql({}, "t", DBType::DBMySQL, s.host, s.port, s.database, s.user, password);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "connected";
  };
  const std::string denied = connectError("wrong-password");
  EXPECT_EQ(denied.rfind("ERROR 1045: Access denied for user", 0), 0U) << denied;
  EXPECT_EQ(denied.find("wrong-password"), std::string::npos);

  const std::string driver = env("LUMRA_MYSQL_ODBC_DRIVER");
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", "No Such Driver", 1);
  const std::string missing = connectError(s.password);
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", driver.c_str(), 1);
  // unixODBC answers an unregistered driver name with 01000 "Can't open lib".
  EXPECT_EQ(missing.rfind("ERROR 0: ", 0), 0U) << missing;
  EXPECT_NE(missing.find("No Such Driver"), std::string::npos) << missing;
}

TEST_F(MySqlDriverTest, CancelBeforeAndDuringASleep) {
  RawConnection conn = open();
  {
    QueryStart start = conn.rcQuery("SELECT SLEEP(30)");
    start.cancel();
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_FALSE(result.isFailure()) << result.failure().message;
    EXPECT_TRUE(result.result().header.empty());
    EXPECT_EQ(start.end().unsent, Unsent::Canceled);
    EXPECT_FALSE(start.end().ranToEnd);
  }
  EXPECT_LT(cancelledSleep(conn, 2), std::chrono::seconds(20));
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  conn.rcClose();
}

// A cancel that meets a statement as it starts (before the driver prepares it, while it does, or
// as it runs) either stops it or comes too late: the statement is not sent or fails cancelled, and
// its row is not there, or its end says it ran to its end, and its row is. A statement the
// database never ran does not read as one that ran. The relay's round trips widen the prepare that
// a cancel may meet.
TEST_F(MySqlDriverTest, ACancelAsAStatementStartsStopsItOrFindsItDone) {
  const std::string table = "cancel_start_" + std::to_string(::getpid());
  RawConnection admin = open();
  ASSERT_FALSE(runFailure(admin, "CREATE TABLE " + table + " (a int PRIMARY KEY)"));
  bench::DelayRelay relay(bench::DelayRelaySettings{env("LUMRA_TEST_MYSQL_HOST"),
                                                    std::stoi(env("LUMRA_TEST_MYSQL_PORT")),
                                                    std::chrono::milliseconds(3)});
  RawConnection conn = open(kDatabase, {}, std::to_string(relay.port()));
  std::set<std::int64_t> succeeded;
  for (std::int64_t i = 0; i < 60; ++i) {
    QueryStart start =
        conn.rcQuery("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ") RETURNING a");
    std::jthread canceller([&start, i] {
      std::this_thread::sleep_for(std::chrono::microseconds(i * 500));
      start.cancel();
    });
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    bool ok = !result.isFailure();
    if (ok) {
      for (;;) {
        auto batch = result.result().rows->next();
        if (batch.isFailure() || !batch.result()) break;
      }
      ok = !result.result().rows->close().isFailure();
    }
    testsupport::joinWithin(canceller, "the cancelling thread to end");
    if (ok && start.end().ranToEnd) succeeded.insert(i);
  }
  Outcome<QueryRows> rows = collectConnectionRows(admin, "SELECT a FROM " + table + " ORDER BY a");
  ASSERT_FALSE(rows.isFailure()) << rows.failure().message;
  std::set<std::int64_t> stored;
  for (const Row& row : rows.result().rows) stored.insert(std::get<IntValue>(row.at(0)).value);
  EXPECT_EQ(succeeded, stored) << "read as run: the first set; run on the server: the second";
  conn.rcClose();
  EXPECT_FALSE(runFailure(admin, "DROP TABLE " + table));
  admin.rcClose();
}

// A statement the session prepares before it runs (a text holding a parameter marker, one after a
// statement sent as plain text) that a cancel meets while the driver prepares it fails cancelled:
// the driver is never asked to execute it, and its write is not there.
TEST_F(MySqlDriverTest, ACancelDuringThePrepareEndsTheStatementCancelledUnrun) {
  std::mutex mutex;
  // Guarded by mutex:
  std::vector<std::string> calls;
  std::function<void()> onPrepared;
  RawConnection conn = open(kDatabase, [&](logging::RawLogEvent e) {
    const auto* object = e.rawEventData.asObject();
    const auto* fn = object ? object->find("fn") : nullptr;
    if (fn == nullptr || !fn->asString()) return;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(e.rawEventType + " " + *fn->asString());
      if (e.rawEventType == "OdbcEvent_Return" && *fn->asString() == "SQLPrepare") {
        hook = std::exchange(onPrepared, {});
      }
    }
    if (hook) hook();
  });
  ASSERT_FALSE(runFailure(conn, "CREATE TEMPORARY TABLE prepare_cancel (a int)"));
  const struct {
    std::string before;  // run first, to its end
    std::string sql;     // prepared, and cancelled as it is
  } cases[] = {
      {"", "INSERT INTO prepare_cancel SELECT 9 FROM DUAL WHERE ? IS NULL"},
      {"INSERT INTO prepare_cancel VALUES (1)", "INSERT INTO prepare_cancel VALUES (2)"},
  };
  for (const auto& c : cases) {
    if (!c.before.empty()) {
      ASSERT_FALSE(runFailure(conn, c.before)) << c.before;
    }
    QueryStart start = conn.rcQuery(c.sql);
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.clear();
      onPrepared = [&start] { start.cancel(); };
    }
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_FALSE(result.isFailure()) << c.sql << ": " << result.failure().message;
    EXPECT_TRUE(result.result().header.empty()) << c.sql;
    EXPECT_EQ(start.end().unsent, Unsent::Canceled) << c.sql;
    EXPECT_FALSE(start.end().ranToEnd) << c.sql;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(onPrepared) << c.sql << " was not prepared";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OdbcEvent_Call SQLExecute"), 0) << c.sql;
  }
  Outcome<QueryRows> rows = collectConnectionRows(conn, "SELECT a FROM prepare_cancel");
  ASSERT_FALSE(rows.isFailure()) << rows.failure().message;
  EXPECT_EQ(rows.result().rows, (std::vector<Row>{{IntValue{1}}}));
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  conn.rcClose();
}

// A session killed from another connection while it waited for its next statement fails that
// statement as a lost session: nothing more reaches it, and the run says the connection was lost.
TEST_F(MySqlDriverTest, ASessionKilledWhileIdleIsLost) {
  RawConnection conn = open();
  RawConnection admin = open();
  ASSERT_FALSE(runFailure(admin, "KILL CONNECTION " + std::to_string(connectionId(conn))));
  Connection connection{{}, conn.rcClose, conn};
  const std::vector<entity::Dataset> datasets = runScript(connection, "select 1; select 2");
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].state, entity::DatasetState::DSError);
  EXPECT_EQ(datasets[0].message,
            std::string(run::kConnectionLostPrefix) + std::string(run::kNotReconnectedText));
  EXPECT_EQ(datasets[1].message, std::string(run::kLostNotSentText));
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionBad);
  admin.rcClose();
}

// The preview of a table whose reading sleeps is stopped from another thread by the table query
// cancel (the server ends the sleep), and the connection takes the next statement.
TEST_F(MySqlDriverTest, TheTableQueryCancelStopsAPreviewOnTheServer) {
  RawConnection conn = open();
  ASSERT_TRUE(conn.rcCancelTableQuery);
  ASSERT_FALSE(runFailure(conn, "CREATE OR REPLACE VIEW slow AS SELECT SLEEP(60) AS s"));
  const auto began = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    conn.rcCancelTableQuery();
  });
  ResourceScope scope;
  (void)conn.rcPreview(SchemaPath{kDatabase, "slow"})(scope);
  testsupport::joinWithin(canceller, "the cancelling thread to end");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  EXPECT_FALSE(runFailure(conn, "DROP VIEW slow"));
  conn.rcClose();
}

TEST_F(MySqlDriverTest, ACutOffFreesAStatementWaitingOnTheServerAtOnce) {
  RawConnection conn = open();
  ASSERT_TRUE(conn.rcCutOff) << "the driver's socket was not found";
  QueryStart start = conn.rcQuery("SELECT SLEEP(30)");
  const auto began = std::chrono::steady_clock::now();
  std::jthread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    conn.rcCutOff();
  });
  ResourceScope scope;
  Outcome<QueryResult> result = start.result(scope);
  testsupport::joinWithin(cutter, "the cutting thread to end");
  EXPECT_TRUE(result.isFailure());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionBad);
  conn.rcClose();
}

// A batch whose server goes on after its first result set (here it sleeps), a CALL and a
// compound IF the driver splits itself: the connection cut once the rows have come, while the
// server still has the batch, fails its further results, and the statement does not read as run
// to its end.
TEST_F(MySqlDriverTest, ABatchCutBeforeItsFurtherResultsDidNotRunToItsEnd) {
  const std::string procedure = "cut_" + std::to_string(::getpid());
  {
    RawConnection admin = open();
    // More rows than the server's buffer holds, so that they come before the sleep ends.
    ASSERT_FALSE(runFailure(admin, "CREATE OR REPLACE PROCEDURE " + procedure +
                                       "() BEGIN SELECT seq FROM seq_1_to_100000; DO SLEEP(30); "
                                       "END"));
    admin.rcClose();
  }
  for (const std::string& text :
       {"CALL " + procedure + "()",
        std::string("IF 1 = 1 THEN SELECT seq FROM seq_1_to_100000; DO SLEEP(30); END IF")}) {
    SCOPED_TRACE(text);
    RawConnection conn = open();
    ASSERT_TRUE(conn.rcCutOff) << "the driver's socket was not found";
    QueryStart start = conn.rcQuery(text);
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_FALSE(result.isFailure()) << result.failure().message;
    Outcome<std::optional<RowBatch>> first = result.result().rows->next();
    ASSERT_FALSE(first.isFailure()) << first.failure().message;
    ASSERT_TRUE(first.result());
    conn.rcCutOff();
    const auto began = std::chrono::steady_clock::now();
    for (Outcome<std::optional<RowBatch>> more = result.result().rows->next();
         !more.isFailure() && more.result();) {
      more = result.result().rows->next();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    (void)result.result().rows->close();
    scope.cleanup();
    EXPECT_FALSE(start.end().ranToEnd);
    EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionBad);
    conn.rcClose();
  }
  RawConnection admin = open();
  EXPECT_FALSE(runFailure(admin, "DROP PROCEDURE " + procedure));
  admin.rcClose();
}

TEST_F(MySqlDriverTest, StreamClosedEarlyLeavesTheConnectionUsable) {
  RawConnection conn = open();
  {
    QueryStart start = conn.rcQuery("SELECT a.n FROM `we``ird.name` a, `we``ird.name` b");
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_FALSE(result.isFailure()) << result.failure().message;
    auto batch = result.result().rows->next();
    ASSERT_FALSE(batch.isFailure());
    EXPECT_FALSE(batch.result()->empty());
    EXPECT_FALSE(result.result().rows->close().isFailure());
  }
  Outcome<QueryRows> next = collectConnectionRows(conn, "SELECT 2");
  ASSERT_FALSE(next.isFailure()) << next.failure().message;
  EXPECT_EQ(next.result().rows, (std::vector<Row>{{IntValue{2}}}));
  conn.rcClose();
}

// The cap is the session's: set once, before the first bounded statement, and again after a
// statement of the user's that set it, so that nothing is sent between the user's statements and
// their counts and warnings stay theirs.
TEST_F(MySqlDriverTest, RowLimitCapsSelectResultsOnTheServerForTheSession) {
  RawConnection conn = open();
  ASSERT_TRUE(conn.rcQueryAtMost) << "the driver stores whole results; it must bound them";
  const auto atMost = queryAtMost(conn, 1001);
  struct Case {
    std::string sql;
    std::size_t rows;
  };
  for (const Case& c : {
           Case{"SELECT seq FROM seq_1_to_50000", 1001},
           Case{"SELECT seq FROM seq_1_to_1001", 1001},
           Case{"SELECT seq FROM seq_1_to_1000", 1000},
           // The statement's own LIMIT wins, and no second LIMIT is appended to the text.
           Case{"SELECT seq FROM seq_1_to_50000 LIMIT 5", 5},
           Case{"SELECT seq FROM seq_1_to_50000 LIMIT 3000", 3000},
           Case{"SELECT seq FROM seq_1_to_50000 -- a comment at the end", 1001},
           Case{"SELECT seq FROM seq_1_to_700 UNION ALL SELECT seq FROM seq_1_to_700", 1001},
           Case{"WITH t AS (SELECT seq FROM seq_1_to_50000) SELECT seq FROM t", 1001},
       }) {
    Outcome<QueryRows> rows = collectQueryRows(atMost, c.sql);
    ASSERT_FALSE(rows.isFailure()) << c.sql << ": " << rows.failure().message;
    EXPECT_EQ(rows.result().rows.size(), c.rows) << c.sql;
  }
  EXPECT_EQ(selectLimit(conn), "1001");
  // Subqueries are not cut: the count sees every row.
  Outcome<QueryRows> counted =
      collectQueryRows(atMost, "SELECT COUNT(*) FROM (SELECT seq FROM seq_1_to_50000) t");
  ASSERT_FALSE(counted.isFailure()) << counted.failure().message;
  EXPECT_EQ(counted.result().rows.at(0).at(0), SqlValue(IntValue{50000}));

  // The counts a statement leaves are the next one's to read.
  const std::string table = "counts_" + std::to_string(::getpid());
  ASSERT_FALSE(runFailure(
      conn, "CREATE TEMPORARY TABLE " + table + " (id int AUTO_INCREMENT PRIMARY KEY, b int)"));
  struct Count {
    std::string statement;
    std::string read;
    std::int64_t value;
  };
  for (const Count& c : {
           Count{"INSERT INTO " + table + " (b) VALUES (1), (2), (3)", "SELECT ROW_COUNT()", 3},
           Count{"UPDATE " + table + " SET b = b + 1 WHERE b > 1", "SELECT ROW_COUNT()", 2},
           Count{"DELETE FROM " + table + " WHERE b = 4", "SELECT ROW_COUNT()", 1},
           Count{"INSERT INTO " + table + " (b) VALUES (9)",
                 "SELECT CAST(LAST_INSERT_ID() AS SIGNED)", 4},
           Count{"SELECT SQL_CALC_FOUND_ROWS seq FROM seq_1_to_30 LIMIT 2", "SELECT FOUND_ROWS()",
                 30},
       }) {
    Outcome<QueryRows> done = collectQueryRows(atMost, c.statement);
    ASSERT_FALSE(done.isFailure()) << c.statement << ": " << done.failure().message;
    Outcome<QueryRows> read = collectQueryRows(atMost, c.read);
    ASSERT_FALSE(read.isFailure()) << c.read << ": " << read.failure().message;
    EXPECT_EQ(read.result().rows.at(0).at(0), SqlValue(IntValue{c.value})) << c.statement;
  }

  // A smaller cap of the session's own stays; a larger one, or the default, is capped again, and
  // the user's SET leaves its warning for SHOW WARNINGS.
  for (const auto& [set, cap] : std::vector<std::pair<std::string, std::string>>{
           {"SET SESSION sql_select_limit = 10", "10"},
           {"SET @@sql_select_limit = DEFAULT", "1001"},
           {"SET @@session.sql_select_limit = 5000", "1001"},
           {"SET sql_select_limit = 20", "20"},
       }) {
    ASSERT_FALSE(collectQueryRows(atMost, set).isFailure()) << set;
    EXPECT_EQ(selectLimit(conn), cap) << set;
  }
  ASSERT_FALSE(collectQueryRows(atMost, "SET sql_select_limit = -1").isFailure());
  Outcome<QueryRows> warnings = collectQueryRows(atMost, "SHOW WARNINGS");
  ASSERT_FALSE(warnings.isFailure()) << warnings.failure().message;
  ASSERT_EQ(warnings.result().rows.size(), 1U);
  EXPECT_EQ(warnings.result().rows[0][1], SqlValue(IntValue{1292}));
  ASSERT_FALSE(collectQueryRows(atMost, "SET sql_select_limit = DEFAULT").isFailure());
  Outcome<QueryRows> whole = collectConnectionRows(conn, "SELECT seq FROM seq_1_to_5000");
  ASSERT_FALSE(whole.isFailure()) << whole.failure().message;
  EXPECT_EQ(whole.result().rows.size(), 1001U) << "the cap is the session's, for every statement";
  conn.rcClose();

  // On a session the cap was never asked for, rcQuery is not bounded.
  RawConnection fresh = open();
  Outcome<QueryRows> unbounded = collectConnectionRows(fresh, "SELECT seq FROM seq_1_to_5000");
  ASSERT_FALSE(unbounded.isFailure()) << unbounded.failure().message;
  EXPECT_EQ(unbounded.result().rows.size(), 5000U);
  fresh.rcClose();
}

// A statement whose rows the driver would leave unread on its connection is read by a road that
// hands them over, in the same session: its variables and temporary tables stay, and so does its
// cap. One the server runs by no such road (HANDLER ... READ) is not sent, and the session goes
// on as it was.
TEST_F(MySqlDriverTest, RowsTheDriverWouldDropAreReadAndTheSessionStays) {
  RawConnection conn = open();
  const auto atMost = queryAtMost(conn, 1001);
  const std::string table = "dropped_" + std::to_string(::getpid());
  ASSERT_FALSE(runFailure(conn, "CREATE TABLE " + table + " (a int)"));
  ASSERT_FALSE(runFailure(conn, "CREATE TEMPORARY TABLE kept_rows (a int)"));
  ASSERT_FALSE(runFailure(conn, "HANDLER " + table + " OPEN"));
  struct Case {
    std::string sql;
    std::size_t rows;  // 0: not run
  };
  for (const Case& c : {
           Case{"OPTIMIZE TABLE " + table, 2},
           Case{"OPTIMIZE TABLE kept_rows", 2},  // the session's own temporary table
           Case{"SET STATEMENT max_statement_time=10 FOR SELECT 3 AS z", 1},
           Case{"values (1), (2), (3);", 3},
           Case{"/*!40101 REPAIR TABLE " + table + " */ -- a trailing comment", 1},
           Case{"help 'contents'", 0},  // counted below: the server's help has its own size
           Case{"HANDLER " + table + " READ FIRST", 0},
       }) {
    ASSERT_FALSE(collectQueryRows(atMost, "SET @kept = 1").isFailure());
    const auto [rows, end] = runWithEnd(atMost, c.sql);
    EXPECT_FALSE(end.sessionReplaced) << c.sql;
    // Each gives one result set: those its road adds are the road's own.
    EXPECT_EQ(end.furtherResultSets, 0u) << c.sql;
    if (c.sql.starts_with("HANDLER")) {
      ASSERT_TRUE(rows.isFailure()) << c.sql;
      EXPECT_EQ(rows.failure().message, "ERROR 1314: HANDLER is not allowed in stored procedures");
      EXPECT_EQ(end.unsent, Unsent::RowsUnreadable);
    } else {
      ASSERT_FALSE(rows.isFailure()) << c.sql << ": " << rows.failure().message;
      EXPECT_TRUE(end.ranToEnd) << c.sql;
      if (c.rows > 0) {
        EXPECT_EQ(rows.result().rows.size(), c.rows) << c.sql;
      } else {
        EXPECT_GT(rows.result().rows.size(), 10u) << c.sql;
      }
    }
    EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk) << c.sql;
    Outcome<QueryRows> kept = collectQueryRows(atMost, "SELECT @kept, COUNT(*) FROM kept_rows");
    ASSERT_FALSE(kept.isFailure()) << c.sql << ": " << kept.failure().message;
    EXPECT_EQ(kept.result().rows, (std::vector<Row>{{IntValue{1}, IntValue{0}}})) << c.sql;
    EXPECT_EQ(selectLimit(conn), "1001") << c.sql;
  }
  EXPECT_LT(cancelledSleep(conn, 1), std::chrono::seconds(20));
  EXPECT_FALSE(runFailure(conn, "DROP TABLE " + table));
  conn.rcClose();
}

// Without a road, a statement whose rows the driver leaves unread is sent itself: it fails saying
// so, and its session is replaced by a new one. No later statement of its run reaches that one
// (each ends "Not run"); the next run's first statement runs there, noting the new session.
TEST_F(MySqlDriverTest, AfterTheSessionMovesTheRestOfTheRunIsNotRunAndTheNextNotesIt) {
  const Settings s = settings(kDatabase);
  std::shared_ptr<OdbcSession> session = OdbcSession::connect(
      {}, "test", DBType::DBMySQL, s.host, s.port, s.database, s.user, s.password);
  OdbcSessionRules roadless = mysqlSessionRules();
  roadless.rowsRoadOf = nullptr;
  session->follow(std::move(roadless));
  OdbcDialect dialect;
  dialect.probeSql = "select 1";
  dialect.columnType = mysqlColumnType;
  RawConnection raw = odbcRawConnection(session, std::move(dialect));
  const std::string table = "moved_" + std::to_string(::getpid());
  ASSERT_FALSE(runFailure(raw, "CREATE TABLE " + table + " (a int)"));

  Connection connection{{}, raw.rcClose, raw};
  std::vector<entity::Dataset> datasets = runScript(
      connection, "start transaction; insert into " + table + " values (1); optimize table " +
                      table + "; insert into " + table + " values (2); commit");
  ASSERT_EQ(datasets.size(), 5u);
  EXPECT_EQ(datasets[2].state, entity::DatasetState::DSError);
  EXPECT_EQ(datasets[2].message, std::string(run::kRowsDroppedMessage));
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(datasets[i].message, std::string(run::kNotRunAfterSessionMoveText)) << i;
  }
  // OPTIMIZE committed the first row, as the server's client leaves it; the second never ran.
  Outcome<QueryRows> rows = collectConnectionRows(raw, "SELECT a FROM " + table);
  ASSERT_FALSE(rows.isFailure()) << rows.failure().message;
  EXPECT_EQ(rows.result().rows, (std::vector<Row>{{IntValue{1}}}));

  datasets = runScript(connection, "select 5; select 6");
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(datasets[0].notices,
            (std::vector<std::string>{std::string(run::kNewSessionNoticeText)}));
  EXPECT_TRUE(datasets[1].notices.empty());
  EXPECT_FALSE(runFailure(raw, "DROP TABLE " + table));
  raw.rcClose();
}

// Should a statement whose rows the driver leaves unread go unrecognised, the next statement,
// prepared first since the one before went as plain text, fails with the driver's "malformed
// packet" or "commands out of sync" instead of crashing it (as it does when both steps go in the
// one exchange of SQLExecDirect), and that failure loses the session: nothing more reaches the
// driver.
TEST_F(MySqlDriverTest, RowsLeftUnreadByTheDriverLoseTheSessionRatherThanCrashIt) {
  const Settings s = settings(kDatabase);
  std::shared_ptr<OdbcSession> session = OdbcSession::connect(
      {}, "test", DBType::DBMySQL, s.host, s.port, s.database, s.user, s.password);
  OdbcSessionRules unaware = mysqlSessionRules();
  unaware.traitsOf = [](std::string_view sql) {
    StatementTraits traits = mysqlStatementTraits(sql);
    traits.dropsRows = false;
    return traits;
  };
  session->follow(std::move(unaware));
  const auto query = [&session](const std::string& sql) { return session->query(sql); };
  const std::string table = "unread_" + std::to_string(::getpid());
  ASSERT_FALSE(collectQueryRows(query, "CREATE TABLE " + table + " (a int)").isFailure());
  Outcome<QueryRows> optimized = collectQueryRows(query, "OPTIMIZE TABLE " + table);
  ASSERT_FALSE(optimized.isFailure()) << optimized.failure().message;
  EXPECT_TRUE(optimized.result().header.empty()) << "the driver reports no columns";
  Outcome<QueryRows> next = collectQueryRows(query, "SELECT 1");
  ASSERT_TRUE(next.isFailure());
  // Which of the two depends on where the rows left unread end.
  const std::string& failure = next.failure().message;
  EXPECT_TRUE(failure.starts_with("ERROR 2027: Received malformed packet") ||
              failure.starts_with("ERROR 2014: Commands out of sync"))
      << failure;
  EXPECT_TRUE(session->isLost());
  Outcome<QueryRows> after = collectQueryRows(query, "SELECT 2");
  ASSERT_TRUE(after.isFailure());
  EXPECT_EQ(after.failure().message, "Connection lost");
  session->close();
  RawConnection admin = open();
  EXPECT_FALSE(runFailure(admin, "DROP TABLE " + table));
  admin.rcClose();
}

// The session's count of rows the server has sent.
std::int64_t rowsSent(const RawConnection& conn) {
  Outcome<QueryRows> rows = collectConnectionRows(
      conn,
      "SELECT CAST(variable_value AS SIGNED) FROM information_schema.session_status "
      "WHERE variable_name = 'ROWS_SENT'");
  EXPECT_FALSE(rows.isFailure()) << (rows.isFailure() ? rows.failure().message : "");
  return rows.isFailure() ? -1 : std::get<IntValue>(rows.result().rows.at(0).at(0)).value;
}

TEST_F(MySqlDriverTest, ARunKeepsItsRowCapWithoutTheServerSendingTheRest) {
  constexpr std::int64_t kCap = 2500;
  RawConnection raw = open();
  Connection connection{{}, raw.rcClose, raw};
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / (kDatabase + "_run_cache");
  const cache::ResultCache cache(root, 20, [](support::Json) {});
  run::RunServices services{&cache};
  services.maxResultRows = kCap;
  struct Case {
    std::int64_t rows;
    std::int64_t kept;
    bool truncated;
  };
  const std::vector<Case> cases{{kCap - 1, kCap - 1, false},
                                {kCap, kCap, false},
                                {kCap + 1, kCap, true},
                                {500000, kCap, true}};
  std::string text;
  for (const Case& c : cases) text += "SELECT seq FROM seq_1_to_" + std::to_string(c.rows) + ";";
  run::RunRegistry registry;
  auto cell =
      registry.newCell(run::createRun({}, DBType::DBMySQL, entity::UserId{entity::newRandomBid()},
                                      entity::QueryId{entity::newRandomBid()}, text));

  const std::int64_t sentBefore = rowsSent(raw);
  run::executeRun(connection, {}, services, *cell);
  const std::int64_t sent = rowsSent(raw) - sentBefore;

  const auto state = cell->read();
  ASSERT_EQ(state->rsRun.statements.size(), cases.size());
  std::int64_t needed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const entity::Dataset& d = state->rsDatasets.at(run::datasetKey(state->rsRun.statements[i]));
    EXPECT_EQ(d.state, entity::DatasetState::DSSuccess)
        << cases[i].rows << ": " << d.message.value_or("");
    EXPECT_EQ(d.rowCount, cases[i].kept) << cases[i].rows;
    EXPECT_EQ(d.isTruncated, cases[i].truncated) << cases[i].rows;
    needed += std::min(cases[i].rows, kCap + 1);
  }
  // The statements' rows, one beyond the cap at most, and the few of the count itself.
  EXPECT_LE(sent, needed + 10);
  EXPECT_EQ(selectLimit(raw), std::to_string(kCap + 1));
  raw.rcClose();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumra::sql
