// A cancel at each stage of a statement, over the real PostgreSQL and MariaDB drivers: each kind
// of statement's dataset beside what the database holds afterwards. A statement the database ran
// to its end never reads cancelled (told so, its user would run it again and do it twice), and
// one that reads cancelled changed nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/RealServerRun.hpp"
#include "Run/RunState.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using entity::DatasetState;

// Where the cancel comes.
enum class Stage {
  Waiting,        // before the statement is sent
  Executing,      // while the database runs it (it gives the statement up)
  ExecutingDone,  // once the database has run it to its end, before its result reaches the run
  Caching,        // while its first rows are read
  Computing,      // once its rows are stored, while its statistics are finished
};

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::Waiting:
      return "waiting";
    case Stage::Executing:
      return "executing";
    case Stage::ExecutingDone:
      return "executing, done on the database";
    case Stage::Caching:
      return "caching";
    case Stage::Computing:
      return "computing";
  }
  return "";
}

// One database's texts for the four kinds of statement over the table "T" (replaced by the
// test's own); a "{slow}" in a text is replaced by the database's way of making the statement
// take three seconds when the cancel is to find it running, else by nothing.
struct Dialect {
  std::string name;
  std::string fill;             // the table's 2,000 rows 'x1' to 'x2000'
  std::string select;           // its rows
  std::string insertReturning;  // 5,000 rows 'y1' to 'y5000', returned
  std::string insert;           // the same without returning them
  std::string update;           // every row to 'z'
  std::string writingRead;      // a read whose function writes 'w1' to 'w2000' as it goes, or ""
  std::string slowJoin;         // for "{slow}" in a select or an insert
  std::string slowUpdate;       // the update with the sleep
  std::string sessionSql;       // the session's own id
  std::string busySql;          // 1 while the session of id "{id}" runs the statement, else 0
};

struct Kind {
  std::string name;
  std::string Dialect::*text;
  std::string effect;        // counts what the statement changed: 0 when it did nothing
  std::int64_t changed = 0;  // the count once it ran
  std::int64_t rows = 0;     // the rows it returns
};

class ExecuteRunCancelTest : public ::testing::Test {
 protected:
  std::optional<sql::Connection> open(const sql::ConnectionInfo& info) {
    sql::ConnectResult connected = sql::connectDatabase({}, ssh::KnownHostsDB{}, info);
    if (auto* failure = std::get_if<sql::ConnectException>(&connected)) {
      ADD_FAILURE() << sql::showConnectException(failure->failure());
      return std::nullopt;
    }
    return std::get<sql::Connection>(std::move(connected));
  }

  // Runs sql; the number its first row holds first (a count), or -1.
  static std::int64_t run(const sql::Connection& connection, const std::string& sql) {
    sql::Outcome<sql::QueryRows> rows = sql::collectConnectionRows(connection.cRaw, sql);
    EXPECT_FALSE(rows.isFailure())
        << sql << ": " << (rows.isFailure() ? rows.failure().message : "");
    if (rows.isFailure() || rows.result().rows.empty()) return -1;
    const sql::SqlValue& first = rows.result().rows[0].at(0);
    if (const auto* number = std::get_if<sql::IntValue>(&first)) return number->value;
    return -1;
  }

  void runTable(const sql::ConnectionInfo& info, const std::string& table, const Dialect& d);

  const fs::path root_ = fs::temp_directory_path() / ("lumra-cancel-" + std::to_string(::getpid()));
};

// The connection with each query's result (at ExecutingDone) or first pull of its rows (at
// Caching) signalling the run's cancel first, as a user would at that moment.
sql::Connection cancellingAt(sql::Connection connection, Stage stage,
                             std::shared_ptr<CancelSignal> cancel) {
  const auto wrap = [stage, cancel](sql::QueryStart start) {
    start.result = [stage, cancel, result = std::move(start.result)](
                       sql::ResourceScope& scope) -> sql::Outcome<sql::QueryResult> {
      sql::Outcome<sql::QueryResult> outcome = result(scope);
      if (stage == Stage::ExecutingDone) cancel->signal();
      if (stage != Stage::Caching || outcome.isFailure()) return outcome;
      sql::QueryResult held = std::move(outcome).result();
      std::shared_ptr<sql::RowStream> rows = std::move(held.rows);
      held.rows = sql::makeStream<sql::Row>(
          [rows, cancel, first = std::make_shared<bool>(true)] {
            if (std::exchange(*first, false)) cancel->signal();
            return rows->next();
          },
          [rows] { return rows->close(); });
      return held;
    };
    return start;
  };
  sql::RawConnection& raw = connection.cRaw;
  if (raw.rcQuery) {
    raw.rcQuery = [query = raw.rcQuery, wrap](const std::string& sql) { return wrap(query(sql)); };
  }
  if (raw.rcQueryShared) {
    raw.rcQueryShared = [query = raw.rcQueryShared, wrap](std::shared_ptr<const std::string> sql) {
      return wrap(query(std::move(sql)));
    };
  }
  if (raw.rcQueryAtMost) {
    raw.rcQueryAtMost = [query = raw.rcQueryAtMost, wrap](const std::string& sql,
                                                          std::int64_t limit) {
      return wrap(query(sql, limit));
    };
  }
  return connection;
}

// Statistics that count the rows, and signal the run's cancel when they are finished if given
// one: every row is stored by then.
class CountingStats final : public StatsSink {
 public:
  explicit CountingStats(std::shared_ptr<CancelSignal> cancel) : cancel_(std::move(cancel)) {}
  void push(std::span<const CellRow> rows) override {
    count_ += static_cast<std::int64_t>(rows.size());
  }
  std::optional<support::Json> finish() override {
    if (cancel_) cancel_->signal();
    return support::JsonObject{{"count", count_}};
  }

 private:
  std::shared_ptr<CancelSignal> cancel_;  // may be null
  std::int64_t count_ = 0;
};

// T in text replaced by table.
std::string onTable(std::string text, const std::string& table) {
  for (std::size_t at = text.find('T'); at != std::string::npos; at = text.find('T', at)) {
    text.replace(at, 1, table);
    at += table.size();
  }
  return text;
}

void ExecuteRunCancelTest::runTable(const sql::ConnectionInfo& info, const std::string& table,
                                    const Dialect& d) {
  std::optional<sql::Connection> admin = open(info);
  std::optional<sql::Connection> connection = open(info);
  ASSERT_TRUE(admin && connection);
  std::string busy = d.busySql;
  busy.replace(busy.find("{id}"), 4, std::to_string(run(*connection, d.sessionSql)));
  const cache::ResultCache cache(root_, 200, [](support::Json) {});
  const bool postgres = info.ciType == entity::DBType::DBPostgres;
  const std::vector<Kind> kinds = {
      {"select", &Dialect::select, "", 0, 2000},
      {"insert returning", &Dialect::insertReturning, "like 'y%'", 5000, 5000},
      {"insert", &Dialect::insert, "like 'y%'", 5000, 0},
      {"update", &Dialect::update, "= 'z'", 2000, 0},
      {"read that writes", &Dialect::writingRead, "like 'w%'", 2000, 2000},
  };
  for (const Stage stage :
       {Stage::Waiting, Stage::Executing, Stage::ExecutingDone, Stage::Caching, Stage::Computing}) {
    for (const Kind& kind : kinds) {
      if ((d.*kind.text).empty()) continue;
      const std::string label = d.name + ", " + kind.name + ", cancelled " + stageName(stage);
      SCOPED_TRACE(label);
      run(*admin, "delete from " + table);
      run(*admin, onTable(d.fill, table));
      std::string text = d.*kind.text;
      const std::size_t slow = text.find("{slow}");
      if (slow != std::string::npos) {
        text.replace(slow, 6, stage == Stage::Executing ? d.slowJoin : "");
      }
      if (stage == Stage::Executing && kind.text == &Dialect::update) text = d.slowUpdate;
      text = onTable(text, table);

      RunRegistry registry;
      auto cell =
          registry.newCell(createRun({}, info.ciType, entity::UserId{entity::newRandomBid()},
                                     entity::QueryId{entity::newRandomBid()}, text));
      const std::shared_ptr<CancelSignal> cancel = cell->read()->rsCancel;
      RunServices services{&cache};
      services.stats = [cancel, stage](std::span<const entity::Column>) {
        return std::unique_ptr<StatsSink>(
            std::make_unique<CountingStats>(stage == Stage::Computing ? cancel : nullptr));
      };
      if (stage == Stage::Waiting) cancel->signal();
      auto running = std::async(std::launch::async, [&] {
        return executeRun(cancellingAt(*connection, stage, cancel), {}, services, *cell);
      });
      if (stage == Stage::Executing) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (run(*admin, busy) == 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(10ms);
        }
        cancel->signal();
      }
      testsupport::readyWithin(running, "the run to end", 60s);
      ExecuteResult result = running.get();
      ASSERT_TRUE(result.connection);
      connection = std::move(result.connection);

      const auto state = cell->read();
      const entity::Dataset& dataset =
          state->rsDatasets.at(datasetKey(state->rsRun.statements.at(0)));
      // A stop signal cancels the runs under way as the user does. Then the restart: its start-up
      // check and its listing hold only whole results, never rows the cancel cut (which the run
      // read while it held them, saying so).
      {
        const cache::ResultCache restarted(root_, 200, [](support::Json) {});
        restarted.removeUnfinishedResults();
        const std::vector<entity::Bid> listed = restarted.listReadableResults();
        const bool whole =
            dataset.state == DatasetState::DSSuccess && dataset.isTruncated != std::optional(true);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), dataset.bid) != listed.end(), whole)
            << "listed after the restart";
      }
      const std::int64_t changed =
          kind.effect.empty()
              ? 0
              : run(*admin, "select count(*) from " + table + " where v " + kind.effect);
      // Cancelled in time: nothing changed. MariaDB's driver holds a result whole, so its read
      // had run to its end once the result came. A PostgreSQL read streams its rows: the server
      // may have sent its last one before the cancel (it then ran to its end, and says so) or
      // not (it is then stopped and what its function wrote undone); either way its dataset
      // tells which, and what the table holds agrees.
      const bool read = kind.text == &Dialect::select || kind.text == &Dialect::writingRead;
      bool ranToEnd =
          stage == Stage::Computing || (stage >= Stage::ExecutingDone && (!read || !postgres));
      if (postgres && read && stage >= Stage::ExecutingDone) {
        ranToEnd = dataset.state == DatasetState::DSSuccess;
      }
      if (!ranToEnd) {
        EXPECT_EQ(dataset.state, DatasetState::DSCanceled) << dataset.message.value_or("");
        EXPECT_EQ(dataset.message, std::nullopt);
        EXPECT_EQ(changed, 0);
        continue;
      }
      EXPECT_EQ(dataset.state, DatasetState::DSSuccess) << dataset.message.value_or("");
      EXPECT_EQ(changed, kind.changed);
      // Once the rows are stored the cancel cuts nothing; before, it stops the storing after the
      // first rows at most (the driver's own cancel may end them sooner), and a statement without
      // rows has nothing to cut.
      const bool cut = stage != Stage::Computing && kind.rows > 0;
      ASSERT_TRUE(dataset.rowCount);
      if (cut) {
        EXPECT_LE(*dataset.rowCount, 1000);
      } else {
        EXPECT_EQ(*dataset.rowCount, kind.rows);
      }
      EXPECT_EQ(dataset.isTruncated, cut);
      std::vector<std::string> notices{std::string(kRanBeforeCancelText)};
      if (cut) notices.push_back(rowsCutByCancelText(*dataset.rowCount));
      EXPECT_EQ(dataset.notices, notices);
    }
  }
  admin->cClose();
  connection->cClose();
  fs::remove_all(root_);
}

TEST_F(ExecuteRunCancelTest, PostgresStatementsReadCancelledOnlyWhenTheyChangedNothing) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const sql::ConnectionInfo info = testsupport::postgresConnectionInfo(*server);
  const std::string table = testsupport::uniquePostgresName("lumra_cancel_");
  std::optional<sql::Connection> admin = open(info);
  ASSERT_TRUE(admin);
  run(*admin, "create table " + table + " (v text)");
  run(*admin, "create function " + table + "_w(g int) returns int language sql as $$ insert into " +
                  table + " values ('w' || g) returning 1 $$");
  runTable(
      info, table,
      Dialect{"PostgreSQL", "insert into T select 'x' || g from generate_series(1, 2000) g",
              "select v from T{slow}",
              "insert into T select 'y' || g from generate_series(1, 5000) g{slow} returning v",
              "insert into T select 'y' || g from generate_series(1, 5000) g{slow}",
              "update T set v = 'z'", "select T_w(g) from generate_series(1, 2000) g{slow}",
              ", pg_sleep(3)", "update T set v = 'z' from pg_sleep(3)", "select pg_backend_pid()",
              "select count(*) from pg_stat_activity where pid = {id} and state = 'active'"});
  run(*admin, "drop function " + table + "_w");
  run(*admin, "drop table " + table);
  admin->cClose();
}

TEST_F(ExecuteRunCancelTest, MariaDbStatementsReadCancelledOnlyWhenTheyChangedNothing) {
  const std::optional<sql::ConnectionInfo> mariaDb = mariaDbInfoFromEnv();
  if (!mariaDb) LUMRA_COMPONENT_ABSENT(std::string(kNoMariaDbServer));
  const sql::ConnectionInfo& info = *mariaDb;
  const std::string table = "lumra_cancel_" + std::to_string(::getpid());
  std::optional<sql::Connection> admin = open(info);
  ASSERT_TRUE(admin);
  run(*admin, "create or replace table " + table + " (v varchar(20)) engine = InnoDB");
  runTable(info, table,
           Dialect{"MariaDB", "insert into T select concat('x', seq) from seq_1_to_2000",
                   "select v from T{slow}",
                   "insert into T select concat('y', seq) from seq_1_to_5000{slow} returning v",
                   "insert into T select concat('y', seq) from seq_1_to_5000{slow}",
                   "update T set v = 'z'", "", ", (select sleep(3) s) z",
                   "update T, (select sleep(3) s) z set T.v = 'z'", "select connection_id()",
                   // The statement itself, not the driver's setting of its row limit before it.
                   "select count(*) from information_schema.processlist where id = {id} and "
                   "info like '%sleep(3)%'"});
  run(*admin, "drop table " + table);
  admin->cClose();
}

}  // namespace
}  // namespace lumra::run
