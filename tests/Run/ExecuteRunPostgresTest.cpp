// The executor over the real PostgreSQL driver: a session ended by the server is reported as a
// lost connection and replaced by one reconnect; no statement is sent once a folder the back end
// holds has moved, and one that ran before it was found moved says so; what the database did with
// each statement (its notices, a COMMIT it rolled back, a result cut at the row cap, a cancel
// inside the user's transaction) reads in its dataset as the server's own tables have it
// afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Run/CreateRun.hpp"
#include "Run/DatasetTexts.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/RealServerRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Support/HeldFolder.hpp"
#include "TestSupport/Bounded.hpp"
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
  testsupport::readyWithin(running, "the run to end once its session went", 30s);
  ExecuteResult result = running.get();

  EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
  ASSERT_TRUE(result.connection) << "the reconnect's connection is handed back";
  EXPECT_EQ(reconnects, 1);
  const auto finished = cell->read();
  EXPECT_EQ(finished->rsDatasets.at(datasetKey(finished->rsRun.statements[0])).message,
            "Database connection was lost. Lumra automatically reconnected (new session).");
  EXPECT_EQ(finished->rsDatasets.at(datasetKey(finished->rsRun.statements[1])).message,
            "Database connection was lost. This statement was not sent to the database.");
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
    testsupport::readyWithin(running, "the run to end", 60s);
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
  EXPECT_EQ(ran[0].message, support::FolderMovedError(cacheFolder).what() +
                                std::string(". This statement ran to its end on the database, and "
                                            "what it did stands: no transaction is open after "
                                            "it. Only its result could not be kept."));
  EXPECT_EQ(count("ran"), 1);

  connection.cClose();
  admin->exec("drop table " + table);
  fs::remove_all(base);
}

// Scripts run through the executor on a connection of the test's own, beside a second connection
// that reads what the server holds.
class PostgresRunTest : public RealServerRunTest {
 protected:
  void SetUp() override {
    const auto server = testsupport::postgresServerFromEnv();
    if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
    open(testsupport::postgresConnectionInfo(*server), "create table T (v int)",
         "drop table if exists T cascade");
  }

  // Waits (bounded) until the server reports the session named by application_name in state.
  void waitForSession(const std::string& application, const std::string& condition) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (onAdmin("select count(*)::int from pg_stat_activity where application_name = '" +
                   application + "' and " + condition) != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the session never got " << condition;
      std::this_thread::sleep_for(10ms);
    }
  }
};

// With the cache's disk full, every statement the server ran says so, what stands of it and why
// its result is not there, and the table holds what it says: a plain write, one with a row, a
// transaction that commits and one that rolls back (each of their statements, the ROLLBACK's
// words true of it too), and one with more rows than a batch, whose file meets the full disk only
// as it is made whole.
TEST_F(PostgresRunTest, OnAFullCacheDiskEachWriteSaysWhatStandsAsTheTableHoldsIt) {
  const std::string ran = std::string(kDiskFullText) +
                          ". This statement ran to its end on the database, and what it did ";
  const std::string idle = ran + "stands: no transaction is open after it. " + kNotKept;
  const std::string open = ran + "is in the open transaction, which goes on. " + kNotKept;
  const auto count = [](int v) {
    return "select count(*)::int from T where v = " + std::to_string(v);
  };
  expectWritesOnAFullDisk({
      {"insert into T values (1)", {idle}, count(1), 1},
      {"insert into T values (2) returning v", {idle}, count(2), 1},
      {"begin; insert into T values (3); commit", {open, open, idle}, count(3), 1},
      {"begin; insert into T values (4) returning v; rollback", {open, open, idle}, count(4), 0},
      {"begin; insert into T select 5 from generate_series(1, 5000) returning v; commit",
       {open, open, idle},
       count(5),
       5000},
  });
}

// A result whose storing fails while its rows still come stops its statement: inside the user's
// transaction it is undone to its savepoint and says so, the transaction goes on, and what the
// statements after it wrote is committed with it.
TEST_F(PostgresRunTest, AResultThatCannotBeStoredAsItsRowsComeIsUndoneAndSaysSo) {
  // A file where the cache's folder should be: no result's folder can be made.
  fs::create_directories(root_);
  const fs::path notAFolder = root_ / "results";
  { std::ofstream{notAFolder} << "x"; }
  const cache::ResultCache unwritable{notAFolder, 200, [](support::Json) {}};
  RunServices services;
  services.cache = &unwritable;
  // Each row the server sends is a row it writes, far more of them than the back end reads
  // before it stops.
  onAdmin(
      "create function T_w(int) returns int language sql as "
      "'insert into T values (5) returning v'");
  const auto state = execute(
      "begin; select T_w(g) from generate_series(1, 1000000) g; insert into T values (6); commit",
      services);
  onAdmin("drop function T_w(int)");
  const std::string stored = std::string(kResultNotStoredPrefix) + "result cache: ";
  const std::string undone =
      "This statement was stopped on the database before its end, and what it did was undone.";
  const std::string message = dataset(*state, 1).message.value_or("");
  EXPECT_TRUE(message.starts_with(stored)) << message;
  EXPECT_TRUE(message.ends_with(": Not a directory. " + undone)) << message;
  EXPECT_EQ(dataset(*state, 2).state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 3).state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(onAdmin("select count(*)::int from T where v = 5"), 0);
  EXPECT_EQ(onAdmin("select count(*)::int from T where v = 6"), 1);
}

// COMMIT (and END) of a transaction that had failed rolls it back, as the server's command tag
// says, and its dataset says so; a healthy COMMIT and a ROLLBACK say nothing more.
TEST_F(PostgresRunTest, ACommitThatTheServerRolledBackSaysSo) {
  struct Case {
    std::string script;
    std::vector<std::string> notices;  // of the last statement
    std::int64_t kept;
  };
  const std::vector<std::string> rolledBack{std::string(kCommitRolledBackText)};
  const Case cases[] = {
      {"begin; insert into T values (1); select 1/0; commit", rolledBack, 0},
      {"begin; insert into T values (1); select 1/0; end", rolledBack, 0},
      {"begin; insert into T values (1); commit", {}, 1},
      {"begin; insert into T values (1); select 1/0; rollback", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    onAdmin("delete from T");
    const auto state = execute(c.script);
    const entity::Dataset& last = dataset(*state, state->rsRun.statements.size() - 1);
    EXPECT_EQ(last.state, entity::DatasetState::DSSuccess) << last.message.value_or("");
    EXPECT_EQ(last.notices, c.notices);
    EXPECT_EQ(onAdmin("select count(*)::int from T"), c.kept);
  }
}

// The server's notices and warnings of each statement are in its dataset, an error's too,
// bounded, and none reaches standard error.
TEST_F(PostgresRunTest, TheNoticesOfEachStatementAreInItsDataset) {
  std::vector<std::string> bounded;
  for (int i = 1; i <= 100; ++i) bounded.push_back("NOTICE:  n" + std::to_string(i));
  bounded.push_back(noticesLeftOutText(50));
  testing::internal::CaptureStderr();
  const auto state = execute(
      "drop table if exists T_missing; "
      "do $$ begin raise notice 'hello'; raise warning 'careful'; end $$; "
      "do $$ begin for i in 1..150 loop raise notice 'n%', i; end loop; end $$; "
      "do $$ begin raise notice 'before'; raise exception 'boom'; end $$; select 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<std::vector<std::string>> notices{
      {"NOTICE:  table \"" + table_ + "_missing\" does not exist, skipping"},
      {"NOTICE:  hello", "WARNING:  careful"},
      bounded,
      {"NOTICE:  before"},
      {},
  };
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(dataset(*state, i).notices, notices[i]) << i;
  }
  EXPECT_EQ(dataset(*state, 3).state, entity::DatasetState::DSError);
}

// A result cut at the row cap says what became of its statement, and the table agrees: a long one
// is stopped and undone (alone, and to its savepoint inside the user's transaction, which goes on
// and commits the rest), while one the server may have finished before the stop came says which.
TEST_F(PostgresRunTest, AResultCutAtTheRowCapSaysWhatBecameOfItsStatement) {
  onAdmin(
      "create function T_f(g int) returns int language sql as "
      "$$ insert into T values (g) returning g $$");
  RunServices services;
  services.maxResultRows = 1000;
  sql::StatementEnd kept;
  kept.ranToEnd = true;
  sql::StatementEnd undone;
  undone.undone = true;
  struct Case {
    std::string script;
    std::size_t statement;  // whose result is cut
    std::int64_t others;    // rows of the table that are not the cut statement's
    bool mayFinish;         // the server may finish before the stop comes
  };
  // Past its first 5000 rows (far more than the cap's, and than the server's send buffer holds)
  // each row of the long statement waits a second: it cannot end before the stop, however busy
  // the server, and the rows the stop needs reach the client all the same.
  const std::string endless =
      "select T_f(g) from generate_series(1, 100000) g where g <= 5000 or pg_sleep(1) is not null";
  const Case cases[] = {
      {endless, 0, 0, false},
      {"begin; insert into T values (-1); " + endless + "; insert into T values (-2); commit", 2, 2,
       false},
      {"select T_f(g) from generate_series(1, 1001) g", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    onAdmin("delete from T");
    const auto state = execute(c.script, services);
    for (std::size_t i = 0; i < state->rsRun.statements.size(); ++i) {
      EXPECT_EQ(dataset(*state, i).state, entity::DatasetState::DSSuccess) << i;
    }
    const entity::Dataset& cut = dataset(*state, c.statement);
    EXPECT_EQ(cut.rowCount, 1000);
    EXPECT_EQ(cut.isTruncated, true);
    const std::int64_t written = onAdmin("select count(*)::int from T") - c.others;
    const bool finished = written != 0;
    EXPECT_TRUE(!finished || c.mayFinish) << written << " rows of the cut statement were kept";
    if (finished) {
      EXPECT_EQ(written, 1001);
    }
    EXPECT_EQ(cut.notices, std::vector<std::string>{rowCapText(finished ? kept : undone, 1000)});
  }
}

// A result of exactly the cap's rows, in its first batch, is whole: neither truncated nor noticed.
// One a row longer says what became of its statement.
TEST_F(PostgresRunTest, AResultOfExactlyTheCapsRowsIsWhole) {
  RunServices services;
  services.maxResultRows = 5;
  sql::StatementEnd kept;
  kept.ranToEnd = true;
  const auto state =
      execute("select generate_series(1, 5); select generate_series(1, 6)", services);
  const entity::Dataset& exact = dataset(*state, 0);
  EXPECT_EQ(exact.rowCount, 5);
  EXPECT_EQ(exact.isTruncated, false);
  EXPECT_EQ(exact.notices, std::vector<std::string>{});
  const entity::Dataset& longer = dataset(*state, 1);
  EXPECT_EQ(longer.rowCount, 5);
  EXPECT_EQ(longer.isTruncated, true);
  EXPECT_EQ(longer.notices, std::vector<std::string>{rowCapText(kept, 5)});
}

// Inside the user's transaction a change with RETURNING goes without a savepoint and is read to
// its end when the row cap stops its result, so what it wrote stands and the transaction commits
// it. A value that cannot be read (a text the statement has the server write in LATIN1 from
// its third row on) fails its statement with what became of it, and a setting whose results
// cannot be read (EUC_TW) keeps a statement with rows from being sent; the others go on.
TEST_F(PostgresRunTest, WhatTheSessionsSettingsKeepFromBeingReadSaysWhatBecameOfItsStatement) {
  RunServices services;
  services.maxResultRows = 1000;
  sql::StatementEnd ran;
  ran.ranToEnd = true;
  const auto capped =
      execute("begin; insert into T select g from generate_series(1, 5000) g returning v; commit",
              services);
  EXPECT_EQ(dataset(*capped, 1).notices, std::vector<std::string>{rowCapText(ran, 1000)});
  EXPECT_EQ(onAdmin("select count(*)::int from T"), 5000);
  onAdmin("delete from T");
  const std::string changing =
      "insert into T select g from generate_series(1, 5) g returning v, case when v = 3 then "
      "set_config('client_encoding', 'latin1', true) end, chr(233) as e";
  const auto unread = execute("begin; " + changing + "; commit");
  const entity::Dataset& failed = dataset(*unread, 1);
  EXPECT_EQ(failed.state, entity::DatasetState::DSError);
  // The server reports the change with the statement's end: the change failed the rows.
  sql::UnreadValue value;
  value.why = sql::UnreadValue::Why::SettingChanged;
  value.setting = sql::SessionSetting{"client_encoding", "LATIN1"};
  sql::StatementEnd inTransaction = ran;
  inTransaction.transaction = sql::TransactionState::Open;
  EXPECT_EQ(failed.message, unreadValueText(value) + " " + resultNotKeptText(inTransaction));
  EXPECT_EQ(dataset(*unread, 2).state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(onAdmin("select count(*)::int from T"), 5);
  const auto notSent =
      execute("set client_encoding to 'euc_tw'; select 1; set client_encoding to 'utf8'; select 2");
  sql::StatementEnd refused;
  refused.unsent = sql::Unsent::SettingUnreadable;
  refused.setting = sql::SessionSetting{"client_encoding", "EUC_TW"};
  EXPECT_EQ(dataset(*notSent, 1).message, settingNotReadText(refused));
  for (const std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(dataset(*notSent, i).state, entity::DatasetState::DSSuccess) << i;
  }
}

// Inside the user's transaction a statement the driver does not take for one with rows (an INSERT
// whose rule selects instead) goes without a savepoint of its own: stopped at the row cap, it is
// not undone but fails the transaction, and its dataset says so, unless the server had finished
// it first; the COMMIT after it rolls back, or keeps what was written, as the table shows.
TEST_F(PostgresRunTest, AReadStoppedInsideTheUsersTransactionWithoutASavepointSaysWhatItDid) {
  onAdmin("create table T_r (v int)");
  onAdmin(
      "create rule T_rows as on insert to T_r do instead select g from generate_series(1, "
      "1000000) g");
  RunServices services;
  services.maxResultRows = 1000;
  const auto state =
      execute("begin; insert into T values (1); insert into T_r values (1); commit", services);
  const entity::Dataset& cut = dataset(*state, 2);
  EXPECT_EQ(cut.rowCount, 1000);
  EXPECT_EQ(cut.isTruncated, true);
  const bool finished = onAdmin("select count(*)::int from T") == 1;
  EXPECT_EQ(cut.notices,
            std::vector<std::string>{
                finished ? "The statement ran to its end on the database, and what it changed was "
                           "kept; the result shows its first 1000 rows."
                         : "The statement was stopped at the row limit after its first 1000 rows, "
                           "before it ran to its end on the database, which failed the "
                           "transaction it ran in: nothing of the transaction will be kept."});
  EXPECT_EQ(dataset(*state, 3).notices,
            finished ? std::vector<std::string>{}
                     : std::vector<std::string>{std::string(kCommitRolledBackText)});
  onAdmin("drop table T_r");
}

// A cancel that comes before a statement is sent leaves the user's transaction as a cancel of the
// statement would have: failed, as the first statement the cancel finds says; the COMMIT the
// cancel kept unsent is not sent, and the one of the next run rolls the transaction back.
TEST_F(PostgresRunTest, ACancelBeforeAStatementIsSentFailsTheTransactionAndSaysSoOnce) {
  const auto opened = execute("begin; insert into T values (1)");
  EXPECT_EQ(dataset(*opened, 1).state, entity::DatasetState::DSSuccess);
  const auto cancelled = executeCancelled("insert into T values (2); commit");
  EXPECT_EQ(dataset(*cancelled, 0).state, entity::DatasetState::DSCanceled);
  EXPECT_EQ(dataset(*cancelled, 0).notices,
            std::vector<std::string>{std::string(kCancelBeforeSentFailedTransactionText)});
  EXPECT_EQ(dataset(*cancelled, 1).state, entity::DatasetState::DSCanceled);
  EXPECT_EQ(dataset(*cancelled, 1).notices, std::vector<std::string>{});
  const auto committed = execute("commit");
  EXPECT_EQ(dataset(*committed, 0).notices,
            std::vector<std::string>{std::string(kCommitRolledBackText)});
  EXPECT_EQ(onAdmin("select count(*)::int from T"), 0);
}

// A cancel inside the user's transaction ends it one way: one that comes once the read's rows
// have all come stops nothing (the read ran to its end, and the transaction goes on and commits),
// one that comes before (mid-rows, or before the first row) cancels the read and fails the
// transaction, as the dataset says, and the COMMIT after it rolls back, as psql has it.
TEST_F(PostgresRunTest, ACancelInsideTheUsersTransactionEndsItOneWay) {
  struct Case {
    std::string name;
    std::string read;
    std::string waitFor;  // the session's state when the cancel comes
    bool holdStatistics;  // the cancel comes while the read's statistics are held back
  };
  const Case cases[] = {
      {"after the last row", "select g from generate_series(1, 1000) g",
       "state = 'idle in transaction'", true},
      {"mid-rows", "select generate_series(1, 100000000)", "state = 'active'", false},
      {"before the first row", "select pg_sleep(30)", "wait_event = 'PgSleep'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onAdmin("delete from T");
    const std::string application = testsupport::uniquePostgresName("lumra_cancel_");
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunServices services;
    // The cancel's own road is under test, not the cut that ends a cancel the server is slow to
    // take: a busy machine may hold the drain of the rows already sent past the usual limit.
    services.cancelLimit = 120s;
    if (c.holdStatistics) {
      services.stats = [&](std::span<const entity::Column> columns) {
        if (!columns.empty()) {
          reached.set_value();
          released.wait();
        }
        return noStatistics()(columns);
      };
    }
    const auto first = execute(
        "set application_name = '" + application + "'; begin; insert into T values (1); " + c.read,
        services, [&](RunCell& cell) {
          if (c.holdStatistics) {
            EXPECT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
          } else {
            for (const auto until = std::chrono::steady_clock::now() + 30s;
                 dataset(*cell.read(), 3).state != entity::DatasetState::DSStreaming &&
                 c.read.find("sleep") == std::string::npos &&
                 std::chrono::steady_clock::now() < until;) {
              std::this_thread::sleep_for(1ms);
            }
          }
          waitForSession(application, c.waitFor);
          cell.read()->rsCancel->signal();
          if (c.holdStatistics) release.set_value();
        });
    const auto second = execute("insert into T values (2); commit");
    const entity::Dataset& read = dataset(*first, 3);
    if (c.holdStatistics) {
      EXPECT_EQ(read.state, entity::DatasetState::DSSuccess) << read.message.value_or("");
      EXPECT_EQ(read.notices.at(0), kRanBeforeCancelText);
      EXPECT_EQ(dataset(*second, 0).state, entity::DatasetState::DSSuccess);
      EXPECT_EQ(dataset(*second, 1).notices, std::vector<std::string>{});
      EXPECT_EQ(onAdmin("select count(*)::int from T"), 2);
    } else {
      EXPECT_EQ(read.state, entity::DatasetState::DSCanceled) << read.message.value_or("");
      EXPECT_EQ(read.notices, std::vector<std::string>{std::string(kCancelFailedTransactionText)});
      EXPECT_EQ(dataset(*second, 0).state, entity::DatasetState::DSError);
      EXPECT_EQ(dataset(*second, 1).notices,
                std::vector<std::string>{std::string(kCommitRolledBackText)});
      EXPECT_EQ(onAdmin("select count(*)::int from T"), 0);
    }
  }
}

}  // namespace
}  // namespace lumra::run
