// End to end through the binding and real drivers under the driver manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "Odbc/OdbcConnection.hpp"
#include "OdbcTestServers.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::odbc {
namespace {

using testing::OdbcTarget;
using testing::RecordingLogger;

// Reads in batches of 7, so longer results also cross batch boundaries. Reading until next returns
// nothing releases the statement, which the tests rely on when they go on with the same
// connection.
OdbcRowBatch allRows(OdbcQuery& query) {
  OdbcRowBatch rows;
  while (auto batch = query.next(7)) {
    for (auto& row : *batch) rows.push_back(std::move(row));
  }
  return rows;
}

// Returns the value of a cell expected to hold type T. A NULL or a cell of another type records a
// failure and yields a static empty value, so the test goes on without following a null pointer.
// Otherwise the reference points into the cell, so the row must outlive it.
template <OdbcType T>
const typename OdbcPayload<T>::type& payload(const std::optional<OdbcValue>& cell) {
  EXPECT_TRUE(cell.has_value());
  const auto* value = cell ? std::get_if<OdbcCell<T>>(&*cell) : nullptr;
  EXPECT_NE(value, nullptr) << "cell of another type: "
                            << (cell ? displayOdbcValue(*cell) : std::string("NULL"));
  static const typename OdbcPayload<T>::type empty{};
  return value ? value->value : empty;
}

// Keeps the column order, so one comparison covers names, types and count.
std::vector<std::pair<std::string, OdbcType>> columnTypes(const OdbcQuery& query) {
  std::vector<std::pair<std::string, OdbcType>> out;
  for (const auto& c : query.columns()) out.emplace_back(c.name, c.dataType);
  return out;
}

// Records a failure and falls back to an empty error when there are no driver details. Callers
// then check diagRecords for emptiness or use at(0), so a missing record ends in a failure or an
// exception and not in a read out of range. The reference points into the exception and is valid
// while that lives.
const RawOdbcError& rawOf(const OdbcError& e) {
  EXPECT_NE(e.raw(), nullptr) << e.what();
  static const RawOdbcError none;
  return e.raw() ? *e.raw() : none;
}

// Gives each test a database file named after the process id and the test, so that test processes
// running side by side share no tables. The recorder is a member and the connections are locals of
// the test body, so it outlives the loggers handed to them.
class SqliteOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("lumra-odbc-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    target_ = testing::sqliteTarget(file_.string());
  }
  // remove returns false when there is no such file, so a test that created none passes through
  // here too.
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  OdbcTarget target_;
  RecordingLogger log_;
};

TEST_F(SqliteOdbcTest, OpensQueriesAndClosesLoggingEachStep) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, log_.logger());
  // The environment comes first and gets its attribute, because ODBC wants the version set before
  // a connection handle is allocated from it. That allocation is the second SQLAllocHandle.
  EXPECT_EQ(log_.calls(),
            (std::vector<std::string>{"Call SQLAllocHandle", "Return SQLAllocHandle",
                                      "Call SQLSetEnvAttr", "Return SQLSetEnvAttr",
                                      "Call SQLAllocHandle", "Return SQLAllocHandle",
                                      "Call SQLDriverConnect", "Return SQLDriverConnect"}));
  EXPECT_EQ(conn->state(), ConnectionState::Ready);

  // Column b holds a text, a NULL and an empty text, in that order, to tell the last two apart.
  auto query = conn->query(
      "SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, NULL UNION ALL SELECT 3, ''", log_.logger());
  EXPECT_EQ(conn->state(), ConnectionState::QueryActive);
  ASSERT_EQ(query->columns().size(), 2u);
  EXPECT_EQ(query->columns()[0].name, "a");
  const auto rows = allRows(*query);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[1][1].has_value());
  EXPECT_TRUE(rows[2][1].has_value());               // the empty text is not NULL
  EXPECT_EQ(conn->state(), ConnectionState::Ready);  // the end released the statement
  // Dropped before the log is cleared, so that the list checked next holds just the calls made by
  // disconnect.
  query.reset();

  log_.clear();
  conn->disconnect(log_.logger());
  // Handles are freed in the reverse of the order they were made in: the connection, then the
  // environment it belongs to.
  EXPECT_EQ(log_.calls(),
            (std::vector<std::string>{"Call SQLDisconnect", "Return SQLDisconnect",
                                      "Call SQLFreeDBCHandle", "Return SQLFreeDBCHandle",
                                      "Call SQLFreeEnvHandle", "Return SQLFreeEnvHandle"}));
  log_.clear();
  conn->disconnect(log_.logger());  // closing again does nothing
  EXPECT_TRUE(log_.records().empty());
  try {
    conn->query("SELECT 1", log_.logger());
    FAIL() << "a closed connection ran a statement";
  } catch (const OdbcError& e) {
    EXPECT_TRUE(std::holds_alternative<ConnectionLost>(e.value()));
  }
}

TEST_F(SqliteOdbcTest, StatementWithoutResultReportsNoColumnsAndIgnoresTheCursorClose) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  conn->execute("CREATE TABLE t (a INTEGER)", nullptr);
  // The table was created with no logger, so the log holds the INSERT alone.
  auto insert = conn->query("INSERT INTO t VALUES (1)", log_.logger());
  EXPECT_TRUE(insert->columns().empty());
  EXPECT_FALSE(insert->next());
  const auto records = log_.records();
  // The column event is expected even without columns, with an empty list. The flag is needed
  // because the loop would not notice that the event is absent.
  bool sawEmptyColumns = false;
  for (const auto& r : records) {
    if (r.eventType == "OdbcEvent_ColDescrs") {
      sawEmptyColumns = support::writeJson(r.eventData) == R"({"tag":"ColDescrs","cols":[]})";
    }
    // The INSERT opened no cursor, so there is none to close, and that must not surface as a
    // Reporting event.
    EXPECT_NE(r.eventType, "OdbcEvent_Reporting");
  }
  EXPECT_TRUE(sawEmptyColumns);
  EXPECT_EQ(conn->state(), ConnectionState::Ready);
}

TEST_F(SqliteOdbcTest, OneStatementAtATime) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // None of its rows has been read yet, so this statement holds the connection while the others
  // are tried.
  auto first = conn->query("SELECT 1 UNION ALL SELECT 2", nullptr);
  // Passes when the action throws an OdbcError holding ConnectionInUse. Returning normally records
  // a failure, and an exception of another type leaves the helper and fails the test.
  auto expectInUse = [](auto&& action) {
    try {
      action();
      ADD_FAILURE() << "no ConnectionInUse";
    } catch (const OdbcError& e) {
      EXPECT_TRUE(std::holds_alternative<ConnectionInUse>(e.value())) << e.what();
    }
  };
  expectInUse([&] { conn->query("SELECT 3", nullptr); });
  // Disconnecting is refused like a second statement, and leaves the first one usable, as the read
  // below shows.
  expectInUse([&] { conn->disconnect(nullptr); });
  // Dropping a statement early releases the connection.
  ASSERT_TRUE(first->next(1));
  first.reset();
  // The query is a temporary that lives to the end of this full expression: long enough for
  // allRows, which takes it by reference, and gone before disconnect, which would otherwise be
  // refused.
  EXPECT_EQ(allRows(*conn->query("SELECT 3", nullptr)).size(), 1u);
  conn->disconnect(nullptr);
  EXPECT_EQ(conn->state(), ConnectionState::Disconnected);
}

TEST_F(SqliteOdbcTest, ReadsValuesLongerThanTheirBufferWhole) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  conn->execute("CREATE TABLE t (a VARCHAR(10), b INTEGER, c TEXT, d INTEGER)", nullptr);
  // zeroblob(2500) gives 5000 hexadecimal zeros, and replacing each pair makes 2500 times xy.
  // SQLite does not enforce the declared length of 10, so the value is stored whole and is far
  // longer than its column description says.
  conn->execute("INSERT INTO t VALUES (replace(hex(zeroblob(2500)), '00', 'xy'), 5, 'z', 6)",
                nullptr);
  // a is bound and re-read when it overflows; c and every column after it are read unbound.
  const auto rows = allRows(*conn->query("SELECT a, b, c, d FROM t", nullptr));
  ASSERT_EQ(rows.size(), 1u);
  std::string expected;
  for (int i = 0; i < 2500; ++i) expected += "xy";
  EXPECT_EQ(payload<OdbcType::VARCHAR>(rows[0][0]), expected);
  // b and d check the neighbours of the long values: reading a again must leave the bound b alone,
  // and d is reached after the unbound c.
  EXPECT_EQ(payload<OdbcType::INTEGER>(rows[0][1]), 5);
  EXPECT_EQ(payload<OdbcType::LONGVARCHAR>(rows[0][2]), "z");
  EXPECT_EQ(payload<OdbcType::INTEGER>(rows[0][3]), 6);
}

TEST(OdbcConnectTest, RefusesAnUnknownDriverAndOverlongStrings) {
  // unixODBC looks for odbcinst.ini in the directory this variable names. Without it the outcome
  // would depend on the drivers set up on the machine.
  if (std::getenv("ODBCSYSINI") == nullptr) {
    LUMRA_COMPONENT_ABSENT(
        "no test odbcinst.ini registered (bash scripts/test-odbc.sh start <dir>)");
  }
  RecordingLogger log;
  // unixODBC answers a driver it cannot load with 01000 and a missing data source with IM002.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Driver=No Such Driver;Server=x", "01000"}, {"DSN=no_such_data_source", "IM002"}};
  for (const auto& [text, state] : cases) {
    log.clear();
    try {
      OdbcConnection::connect(text, log.logger());
      FAIL() << "connected through " << text;
    } catch (const OdbcError& e) {
      const auto& raw = rawOf(e);
      EXPECT_EQ(raw.routine, OdbcRoutine::SQLDriverConnect);
      ASSERT_FALSE(raw.diagRecords.empty()) << e.what();
      EXPECT_EQ(raw.diagRecords[0].sqlState, state) << e.what();
      EXPECT_TRUE(std::holds_alternative<OdbcSystemError>(e.value()));
    }
  }
  // The log is cleared before each connect, so this counts the last one: four calls with a Call
  // and a Return record each make 8.
  EXPECT_EQ(log.calls().size(), 8u);  // the failing connect's Return is logged too

  // The first string is one byte over the limit. The second has a zero byte inside, and its length
  // of 16 is given so that the constructor does not stop there; read as a C string it would lose
  // its end.
  for (const std::string& text :
       {std::string(kMaxConnectionStringBytes + 1, 'a'), std::string("Driver=x;Pwd=a\0b", 16)}) {
    log.clear();
    try {
      OdbcConnection::connect(text, log.logger());
      FAIL() << "passed a connection string the call cannot carry";
    } catch (const OdbcError& e) {
      // HY090 is the ODBC state for an invalid string or buffer length. The log is empty, so the
      // refusal comes from the binding and not from a driver.
      EXPECT_EQ(rawOf(e).diagRecords.at(0).sqlState, "HY090");
    }
    EXPECT_TRUE(log.records().empty());  // refused before any call
  }
}

// Tests that run the same against every server-backed driver.
class ServerOdbcTest : public ::testing::TestWithParam<OdbcTarget (*)()> {
 protected:
  // The parameter is a function, so the target is worked out when a test runs and not when the
  // suite is registered.
  void SetUp() override { target_ = GetParam()(); }
  // A target with another name is treated as PostgreSQL by the helpers and expectations, so a
  // further driver would need branches of its own.
  bool isMariaDb() const { return target_.name == "MariaDB"; }
  // Sleeps for 30 seconds unless cancelled, longer than the 20 that the cancel test allows.
  std::string sleepSql() const { return isMariaDb() ? "SELECT SLEEP(30)" : "SELECT pg_sleep(30)"; }
  // Gives n rows of one number each without creating a table. seq_1_to_n is a virtual table of
  // MariaDB's SEQUENCE engine.
  std::string seriesSql(int n) const {
    return isMariaDb() ? "SELECT seq FROM seq_1_to_" + std::to_string(n)
                       : "SELECT g FROM generate_series(1, " + std::to_string(n) + ") g";
  }

  OdbcTarget target_;
  RecordingLogger log_;
};

TEST_P(ServerOdbcTest, BadPasswordIsRefusedWithoutShowingIt) {
  LUMRA_REQUIRE_TARGET(target_);
  std::string wrong = target_.connectionString;
  const std::string badPassword = "wrong-" + target_.password;
  // Needs the password to occur in the connection string, and nowhere before its own field: find
  // takes the first match, and replace throws std::out_of_range when there is none.
  wrong.replace(wrong.find(target_.password), target_.password.size(), badPassword);
  try {
    // The wrong password is also passed on its own as the third argument. It must then appear
    // neither in the error text nor in the data of a logged event.
    OdbcConnection::connect(wrong, log_.logger(), {badPassword});
    FAIL() << "connected with a wrong password";
  } catch (const OdbcError& e) {
    const auto& raw = rawOf(e);
    EXPECT_EQ(raw.routine, OdbcRoutine::SQLDriverConnect);
    ASSERT_FALSE(raw.diagRecords.empty());
    // 28000 is the standard state for a refused login. The PostgreSQL driver reports 08001, the
    // state for a connection that could not be made.
    EXPECT_EQ(raw.diagRecords[0].sqlState, isMariaDb() ? "28000" : "08001") << e.what();
    if (isMariaDb()) {
      EXPECT_EQ(raw.diagRecords[0].nativeError, 1045);
    }
    EXPECT_EQ(std::string(e.what()).find(badPassword), std::string::npos);
  }
  for (const auto& r : log_.records()) {
    EXPECT_EQ(support::writeJson(r.eventData).find(badPassword), std::string::npos);
  }
}

TEST_P(ServerOdbcTest, ClassifiesRealErrorsAndStaysUsable) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // The drivers give different states for the same mistake: 42000 or 42601 for bad syntax, 42S02
  // or 42P01 for a missing table. Each must still count as a user error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELEC 1", isMariaDb() ? "42000" : "42601"},
      {"SELECT * FROM no_such_table_here", isMariaDb() ? "42S02" : "42P01"},
  };
  for (const auto& [sql, state] : cases) {
    log_.clear();
    try {
      conn->execute(sql, log_.logger());
      FAIL() << sql;
    } catch (const OdbcError& e) {
      EXPECT_TRUE(e.isUserError()) << e.what();
      EXPECT_EQ(rawOf(e).routine, OdbcRoutine::SQLExecDirect);
      EXPECT_EQ(rawOf(e).diagRecords.at(0).sqlState, state) << e.what();
    }
    // A mistake in the SQL belongs to the user, so it must not be logged as a Reporting event
    // either.
    for (const auto& type : log_.eventTypes()) EXPECT_NE(type, "OdbcEvent_Reporting") << sql;
    // The failed execute has already let go of its statement by the time the exception arrives, so
    // no clean-up is needed before the next one.
    EXPECT_EQ(conn->state(), ConnectionState::Ready);
  }
  EXPECT_EQ(allRows(*conn->query("SELECT 1", nullptr)).size(), 1u);
}

TEST_P(ServerOdbcTest, CancelsARunningStatementFromAnotherThread) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  auto cancel = std::make_shared<OdbcCancel>();
  // Lets the cancelling thread leave its loop when the statement ends before it was seen active,
  // for example because it failed at once. Without it the join below would wait in vain.
  std::atomic<bool> stop{false};
  // Declared after the connection, the signal and the flag, which it uses by reference, so it is
  // destroyed, and thereby joined, before them.
  std::jthread canceller([&] {
    // Ask once the statement has had time to get inside the driver: a request that comes
    // before the execution only skips it, and would not exercise SQLCancel.
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Read while the main thread is inside query, so state() has to work from another thread
      // during a running call.
      if (conn->state() == ConnectionState::QueryActive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel->request();
        return;
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  try {
    auto query = conn->query(sleepSql(), log_.logger(), cancel);
    allRows(*query);  // MariaDB ends SLEEP early with a row
  } catch (const OdbcError& e) {
    // PostgreSQL aborts the statement: the user's cancellation, not a system failure.
    EXPECT_TRUE(e.isUserError()) << e.what();
  }
  stop = true;
  // Joined before the log is read, so that no record of the cancel can still be on its way.
  testsupport::joinWithin(canceller, "the cancelling thread to end");
  // Less than the 30 seconds of the sleep, so passing shows that the statement was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const auto calls = log_.calls();
  // Positions in the call list are compared. If the cancel is missing, find gives the end, which
  // is not less than any position, so that case fails as well.
  const auto cancelReturn = std::find(calls.begin(), calls.end(), "Return SQLCancel");
  const auto free = std::find(calls.begin(), calls.end(), "Call SQLFreeStmtHandle");
  EXPECT_LT(cancelReturn, free);  // the handle outlived the cancel
  EXPECT_EQ(conn->state(), ConnectionState::Ready);
  // A new statement must run in full: the earlier request does not carry over to it.
  EXPECT_EQ(allRows(*conn->query("SELECT 2", nullptr)).size(), 1u);
}

TEST_P(ServerOdbcTest, CancelBetweenFetchesEndsTheRows) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // Far more rows than the ten read next, so that plenty are left when the cancel comes.
  auto query = conn->query(seriesSql(100000), nullptr);
  ASSERT_EQ(query->next(10)->size(), 10u);
  // Requested between two fetches, when no call of this test is inside the driver, so the next
  // fetch has to notice it. The rows then end as if there were no more, without an exception.
  query->cancelSignal()->request();
  EXPECT_FALSE(query->next(10));
  EXPECT_EQ(conn->state(), ConnectionState::Ready);
  query.reset();
  EXPECT_EQ(allRows(*conn->query(seriesSql(3), nullptr)).size(), 3u);
}

TEST_P(ServerOdbcTest, AStatementReleasedBeforeItsEndIsCancelledBeforeItsCursorCloses) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  enum class End { ReadToTheEnd, Finish, Destroy };
  for (const End end : {End::ReadToTheEnd, End::Finish, End::Destroy}) {
    log_.clear();
    // The full read takes five rows. The two early endings leave most of 100000 unread, so there
    // is something to cancel when the statement is released.
    auto query = conn->query(seriesSql(end == End::ReadToTheEnd ? 5 : 100000), log_.logger());
    if (end == End::ReadToTheEnd) {
      EXPECT_EQ(allRows(*query).size(), 5u);
    } else {
      ASSERT_EQ(query->next(10)->size(), 10u);
      // The reset that follows runs on a statement already finished and must not cancel it again,
      // which the count of one below checks.
      if (end == End::Finish) query->finish();
    }
    query.reset();
    const auto calls = log_.calls();
    const auto cancels = std::count(calls.begin(), calls.end(), "Call SQLCancel");
    // Gives the position of the first such record, or the length of the list when there is none.
    // The comparisons below use that length as the sign of a missing call.
    const auto at = [&](const char* call) {
      return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const auto cancel = at("Return SQLCancel");
    const auto close = at("Call SQLCloseCursor");
    if (end == End::ReadToTheEnd) {
      // Taking the further results (there are none) closed the cursor.
      EXPECT_EQ(close, std::ssize(calls));
      EXPECT_EQ(cancels, 0) << "nothing left to cancel";
    } else {
      // Checked before the order is compared: a missing close has the list's length as its
      // position, and a logged cancel would seem to come before it.
      ASSERT_LT(close, std::ssize(calls)) << static_cast<int>(end);
      EXPECT_EQ(cancels, 1) << static_cast<int>(end);
      EXPECT_LT(cancel, close) << static_cast<int>(end);
    }
    // The cursor the cancel closed already is no failure worth a warning.
    for (const auto& type : log_.eventTypes()) {
      EXPECT_NE(type, "OdbcEvent_IgnoredError") << static_cast<int>(end);
      EXPECT_NE(type, "OdbcEvent_ExnDuringCancel") << static_cast<int>(end);
    }
    EXPECT_EQ(conn->state(), ConnectionState::Ready);
    EXPECT_EQ(allRows(*conn->query(seriesSql(3), nullptr)).size(), 3u);
  }
}

// A cancel that lands while a prepared statement's text is being prepared stops it before it runs:
// the driver is never asked to execute it, its write is not there, the statement reads as one
// that did not run, and the connection takes the next.
TEST_P(ServerOdbcTest, ACancelDuringThePrepareStopsTheStatementBeforeItRuns) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  const std::string table = "prepare_cancel_" + std::to_string(::getpid());
  // A temporary table is visible to its own session alone, so the check at the end has to use this
  // same connection.
  conn->execute("CREATE TEMPORARY TABLE " + table + " (a int)", nullptr);
  auto cancel = std::make_shared<OdbcCancel>();
  const OdbcLogger recording = log_.logger();
  // The request comes as the driver hands the prepared text back, before the statement goes on.
  const OdbcLogger logger = [&](const OdbcLogRecord& record) {
    // Passed on first, so that the return of SQLPrepare is in the log before the request is made.
    recording(record);
    // Each step may find nothing: the data may not be an object, fn may be absent or may not be a
    // text. Such records are passed over.
    const auto* object = record.eventData.asObject();
    const auto* fn = object ? object->find("fn") : nullptr;
    if (record.eventType == "OdbcEvent_Return" && fn && fn->asString() &&
        *fn->asString() == "SQLPrepare") {
      cancel->request();
    }
  };
  // Prepared execution splits the work into SQLPrepare and SQLExecute, and the request falls into
  // the gap between them. Sent in a single call, the statement would offer no such gap.
  auto query = conn->query("INSERT INTO " + table + " VALUES (1)", logger, cancel,
                           FurtherResults::Take, Execution::Prepared);
  // next gives nothing both for a statement that was stopped and for an INSERT that ran. executed
  // tells the two apart.
  EXPECT_FALSE(query->executed());
  EXPECT_FALSE(query->next());
  query.reset();
  const auto calls = log_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Return SQLPrepare"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Call SQLExecute"), calls.end());
  EXPECT_EQ(conn->state(), ConnectionState::Ready);
  // Asks the server itself: the table is still empty, so the INSERT did not take effect.
  EXPECT_TRUE(allRows(*conn->query("SELECT a FROM " + table, nullptr)).empty());
}

TEST_P(ServerOdbcTest, ReadsLongValuesWhole) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // The values are 5000 and 70000 letters, 3000 accented letters of two bytes each, and 12000
  // bytes of which every second is zero. Splitting a character between two reads, or taking a zero
  // as the end, would show in the comparison.
  const std::string sql =
      isMariaDb()
          ? "SELECT REPEAT('x', 5000), CAST(REPEAT('y', 70000) AS CHAR), 7, "
            "CONVERT(REPEAT(_utf8mb4 0xC3A9, 3000) USING utf8mb4), UNHEX(REPEAT('ff00', 6000))"
          : "SELECT repeat('x', 5000), repeat('y', 70000)::text, 7, repeat(chr(233), 3000), "
            "decode(repeat('ff00', 6000), 'hex')";
  const auto rows = allRows(*conn->query(sql, nullptr));
  ASSERT_EQ(rows.size(), 1u);
  // Accepts a cell of any type whose value is a std::string, so the test does not depend on how
  // each driver describes these columns. Other values give an empty text and so a mismatch. The
  // cell is dereferenced unchecked and must not be NULL.
  const auto text = [](const std::optional<OdbcValue>& cell) {
    return std::visit(
        [](const auto& c) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(c.value)>, std::string>) {
            return c.value;
          } else {
            return "";
          }
        },
        *cell);
  };
  EXPECT_EQ(text(rows[0][0]), std::string(5000, 'x'));
  EXPECT_EQ(text(rows[0][1]), std::string(70000, 'y'));
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(text(rows[0][3]), accents);
  std::string bytes;
  // The length is needed because the plain literal would stop at its zero byte and add one byte a
  // round instead of two.
  for (int i = 0; i < 6000; ++i) bytes += std::string("\xFF\x00", 2);
  EXPECT_EQ(text(rows[0][4]), bytes);
}

// Rows read into a batch handed back keep none of its values: a NULL over a number and over a
// text in a bound column (the NULLs fall on other rows in each batch, so that none is read over a
// NULL alone), a value over a NULL, a short text over a longer one, a long text that is not kept
// for the rows after it, a last batch shorter than the one it was read into.
TEST_P(ServerOdbcTest, RowsReadIntoARecycledBatchAreTheirOwn) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // In batches of two: [1, 2] [3, 4] [5]. The number is NULL in rows 2 and 3, the text in row 3.
  const std::string sql = isMariaDb()
                              ? "SELECT seq, IF(seq IN (2, 3), NULL, seq * 10), "
                                "CAST(IF(seq = 3, NULL, REPEAT('x', 60 - seq * 10)) AS CHAR(50)), "
                                "IF(seq = 3, REPEAT('y', 70000), CONCAT('v', seq)) FROM seq_1_to_5"
                              : "SELECT g, CASE WHEN g IN (2, 3) THEN NULL ELSE g * 10 END, "
                                "CAST(CASE WHEN g = 3 THEN NULL ELSE repeat('x', 60 - g * 10) END "
                                "AS varchar(50)), "
                                "CASE WHEN g = 3 THEN repeat('y', 70000) ELSE 'v' || g END "
                                "FROM generate_series(1, 5) g";
  // This reading hands no batch back, so nothing can carry over from one batch to the next. It
  // serves as the measure for the recycled one.
  const OdbcRowBatch expected = allRows(*conn->query(sql, nullptr));
  ASSERT_EQ(expected.size(), 5u);
  auto query = conn->query(sql, nullptr);
  // Both columns must be bound, or the reuse of their buffers would not be tested. Long types are
  // read unbound, so a driver describing either column as long fails here.
  for (std::size_t column : {1u, 2u}) {
    const OdbcType type = query->columns().at(column).dataType;
    EXPECT_TRUE(type != OdbcType::LONGVARCHAR && type != OdbcType::WLONGVARCHAR)
        << "column " << column << " is read unbound";
  }
  // If the slots of a batch of two are reused, rows 1, 3 and 5 share the first and rows 2 and 4
  // the second. The text of 50 characters is then followed by NULL and by 10 characters, and the
  // 40 of row 2 by the 20 of row 4.
  OdbcRowBatch recycled;
  while (auto batch = query->next(2)) {
    // Copied, not moved, and before recycle: the batch goes back with its values still in it,
    // which is the condition under test.
    recycled.insert(recycled.end(), batch->begin(), batch->end());
    query->recycle(std::move(*batch));
  }
  ASSERT_EQ(recycled.size(), expected.size());
  // Cuts each cell to 40 bytes, so that the text of 70000 characters does not flood a failure
  // message.
  const auto shown = [](const OdbcRow& row) {
    std::string text;
    for (const auto& cell : row)
      text += (cell ? displayOdbcValue(*cell).substr(0, 40) : "NULL") + " ";
    return text;
  };
  for (std::size_t row = 0; row < recycled.size(); ++row) {
    EXPECT_TRUE(recycled[row] == expected[row])
        << "row " << row + 1 << " read " << shown(recycled[row]) << "instead of "
        << shown(expected[row]);
    // The index starts at zero, so 1 and 2 are the second and third rows, where the number is
    // NULL. This check does not lean on the first reading, which could be wrong in the same way.
    EXPECT_EQ(recycled[row].at(1).has_value(), row != 1 && row != 2) << "row " << row + 1;
    EXPECT_EQ(recycled[row].at(2).has_value(), row != 2) << "row " << row + 1;
  }
}

class MariaDbTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { target_ = testing::mariaDbTarget(); }
  OdbcTarget target_;
};

TEST_F(MariaDbTypesTest, DescribesAndReadsEveryColumnType) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  const std::string table = "types_" + std::to_string(::getpid());
  conn->execute("CREATE TEMPORARY TABLE " + table +
                    " (ti TINYINT UNSIGNED, si SMALLINT UNSIGNED, i INT UNSIGNED,"
                    " bi BIGINT UNSIGNED, sbi BIGINT, d DECIMAL(30,10), f FLOAT, db DOUBLE,"
                    " dt DATE, tm TIME, ts DATETIME(6), b BIT(1), vc VARCHAR(20), txt TEXT,"
                    " vb VARBINARY(10), bl BLOB, ch CHAR(5), sti TINYINT)",
                nullptr);
  // The first row has values at the ends of several ranges, and the second is NULL in every
  // column, so each type is read both ways.
  conn->execute("INSERT INTO " + table +
                    " VALUES (200, 65535, 4294967295, 18446744073709551615,"
                    " -9223372036854775808, 12345678901234567890.0123456789, 1.5, 2.25,"
                    " '2024-01-31', '23:59:58', '2024-02-29 12:34:56.123456', b'1',"
                    " 'h\xC3\xA9llo \xF0\x9F\x98\x80', 'long text', 0x00ff, 0x0102, 'ab', -128),"
                    " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
                    " NULL, NULL, NULL, NULL, NULL, NULL)",
                nullptr);
  auto query = conn->query("SELECT * FROM " + table, nullptr);
  // BIGINT UNSIGNED is expected as DECIMAL: its largest value, 18446744073709551615, is beyond a
  // signed 64-bit integer. The smaller unsigned types keep their own type.
  const std::vector<std::pair<std::string, OdbcType>> expected = {
      {"ti", OdbcType::TINYINT},
      {"si", OdbcType::SMALLINT},
      {"i", OdbcType::INTEGER},
      {"bi", OdbcType::DECIMAL},
      {"sbi", OdbcType::BIGINT},
      {"d", OdbcType::DECIMAL},
      {"f", OdbcType::REAL},
      {"db", OdbcType::DOUBLE},
      {"dt", OdbcType::TYPE_DATE},
      {"tm", OdbcType::TYPE_TIME},
      {"ts", OdbcType::TYPE_TIMESTAMP},
      {"b", OdbcType::BIT},
      {"vc", OdbcType::VARCHAR},
      {"txt", OdbcType::LONGVARCHAR},
      {"vb", OdbcType::VARBINARY},
      {"bl", OdbcType::LONGVARBINARY},
      {"ch", OdbcType::CHAR},
      {"sti", OdbcType::TINYINT},
  };
  EXPECT_EQ(columnTypes(*query), expected);
  const auto rows = allRows(*query);
  ASSERT_EQ(rows.size(), 2u);
  const auto& r = rows[0];
  // The payload has to hold both readings of a TINYINT: 200 from the unsigned column here and -128
  // from the signed one at the end.
  EXPECT_EQ(payload<OdbcType::TINYINT>(r[0]), 200);
  EXPECT_EQ(payload<OdbcType::SMALLINT>(r[1]), 65535);
  EXPECT_EQ(payload<OdbcType::INTEGER>(r[2]), 4294967295LL);
  EXPECT_EQ(payload<OdbcType::DECIMAL>(r[3]), OdbcDecimal(false, "18446744073709551615", 0));
  EXPECT_EQ(payload<OdbcType::BIGINT>(r[4]), std::numeric_limits<std::int64_t>::min());
  // 20 digits before the point and 10 after it give a coefficient of 30 digits and the exponent
  // -10. A double on the way would lose about half of them.
  EXPECT_EQ(payload<OdbcType::DECIMAL>(r[5]),
            OdbcDecimal(false, "123456789012345678900123456789", -10));
  EXPECT_EQ(payload<OdbcType::REAL>(r[6]), 1.5f);
  EXPECT_EQ(payload<OdbcType::DOUBLE>(r[7]), 2.25);
  EXPECT_EQ(payload<OdbcType::TYPE_DATE>(r[8]), (SqlDateStruct{2024, 1, 31}));
  // The first field is the sign, false for a time that is not negative; hours, minutes and seconds
  // follow.
  EXPECT_EQ(payload<OdbcType::TYPE_TIME>(r[9]), (OdbcTimeSpan{false, 23, 59, 58}));
  // The last field counts nanoseconds, so .123456 becomes 123456000.
  EXPECT_EQ(payload<OdbcType::TYPE_TIMESTAMP>(r[10]),
            (SqlTimeStampStruct{2024, 2, 29, 12, 34, 56, 123456000}));
  EXPECT_EQ(payload<OdbcType::BIT>(r[11]), 1);
  EXPECT_EQ(payload<OdbcType::VARCHAR>(r[12]), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(payload<OdbcType::LONGVARCHAR>(r[13]), "long text");
  // The explicit length keeps the leading zero byte, where the plain literal would be an empty
  // string.
  EXPECT_EQ(payload<OdbcType::VARBINARY>(r[14]), std::string("\0\xFF", 2));
  EXPECT_EQ(payload<OdbcType::LONGVARBINARY>(r[15]), "\x01\x02");
  EXPECT_EQ(payload<OdbcType::CHAR>(r[16]), "ab");
  EXPECT_EQ(payload<OdbcType::TINYINT>(r[17]), -128);
  for (const auto& cell : rows[1]) EXPECT_FALSE(cell.has_value());
}

TEST_F(MariaDbTypesTest, ABitValueAfterANullKeepsItsOwnValueBoundOrStreamed) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  const std::string table = "bitseq_" + std::to_string(::getpid());
  conn->execute("CREATE TEMPORARY TABLE " + table + " (id INT, b BIT(1), b8 BIT(8), note TEXT)",
                nullptr);
  conn->execute("INSERT INTO " + table +
                    " VALUES (1, 1, b'101', 'a'), (2, NULL, NULL, NULL), (3, 1, b'11111111', 'c'),"
                    " (4, 0, NULL, 'd'), (5, NULL, 0, NULL), (6, 0, b'10000000', 'f'),"
                    " (7, 1, NULL, 'g'), (8, 1, 1, 'h')",
                nullptr);
  // The second b comes after the long note column, so it is read with SQLGetData.
  auto query = conn->query("SELECT id, b, b8, note, b FROM " + table + " ORDER BY id", nullptr);
  // The rest depends on these types: the cells are read as BIT and BINARY, and without a long
  // column before the second b both copies could be bound, leaving one way of reading untested.
  ASSERT_EQ(query->columns().at(1).dataType, OdbcType::BIT);
  ASSERT_EQ(query->columns().at(2).dataType, OdbcType::BINARY);
  ASSERT_EQ(query->columns().at(3).dataType, OdbcType::LONGVARCHAR);
  // Both lists go by row, with nullopt for NULL. Each has values after NULLs and NULLs after
  // values, so something left over from the row before would show.
  const std::vector<std::optional<int>> bits{1, std::nullopt, 1, 0, std::nullopt, 0, 1, 1};
  // The zero byte of the fifth row is built with a length, because a literal would give an empty
  // string. A zero must arrive as one byte and not as a NULL.
  const std::vector<std::optional<std::string>> bytes{
      "\x05", std::nullopt, "\xFF", std::nullopt, std::string(1, '\0'),
      "\x80", std::nullopt, "\x01"};
  const auto rows = allRows(*query);
  ASSERT_EQ(rows.size(), bits.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(payload<OdbcType::INTEGER>(row[0]), static_cast<std::int64_t>(i + 1));
    // Columns 1 and 4 are the same b, once bound and once streamed, so both are held against the
    // same list.
    for (const std::size_t column : {1u, 4u}) {
      ASSERT_EQ(row[column].has_value(), bits[i].has_value()) << "row " << i + 1 << " " << column;
      if (bits[i]) {
        EXPECT_EQ(payload<OdbcType::BIT>(row[column]), *bits[i]) << "row " << i + 1;
      }
    }
    ASSERT_EQ(row[2].has_value(), bytes[i].has_value()) << "row " << i + 1;
    if (bytes[i]) {
      EXPECT_EQ(payload<OdbcType::BINARY>(row[2]), *bytes[i]) << "row " << i + 1;
    }
  }
}

TEST_F(MariaDbTypesTest, ReadsEveryTimeMySqlHoldsWithItsSign) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  struct Case {
    std::string expression;
    OdbcTimeSpan time;
  };
  // A MySQL TIME is a span and not a time of day: it reaches 838:59:59 in both directions. The
  // hours may therefore exceed 23, and the sign has a field of its own because no number can carry
  // it for every span.
  const std::vector<Case> cases{
      {"CAST('00:00:00' AS TIME)", {false, 0, 0, 0}},
      {"CAST('12:30:05' AS TIME)", {false, 12, 30, 5}},
      {"CAST('23:59:59' AS TIME)", {false, 23, 59, 59}},
      {"CAST('23:59:59.999999' AS TIME(6))", {false, 23, 59, 59}},  // fraction dropped
      {"CAST('-00:00:00.5' AS TIME(1))", {false, 0, 0, 0}},         // and the sign it carried
      {"SEC_TO_TIME(-1)", {true, 0, 0, 1}},
      {"CAST('-01:00:00' AS TIME)", {true, 1, 0, 0}},
      {"CAST('-23:59:59' AS TIME)", {true, 23, 59, 59}},
      {"CAST('24:00:00' AS TIME)", {false, 24, 0, 0}},
      {"CAST('838:59:59' AS TIME)", {false, 838, 59, 59}},
      {"CAST('-838:59:59' AS TIME)", {true, 838, 59, 59}},
  };
  for (const Case& c : cases) {
    // Bound, and after a long column, read with SQLGetData.
    for (const std::string prefix : {"", "CAST('' AS CHAR(70000)), "}) {
      const std::string sql = "SELECT " + prefix + c.expression;
      auto query = conn->query(sql, nullptr);
      // back() is the time column with either prefix, whether it is the first or the second.
      ASSERT_EQ(query->columns().back().dataType, OdbcType::TYPE_TIME) << sql;
      const auto rows = allRows(*query);
      ASSERT_EQ(rows.size(), 1u) << sql;
      EXPECT_EQ(payload<OdbcType::TYPE_TIME>(rows[0].back()), c.time) << sql;
    }
  }
  EXPECT_EQ(conn->state(), ConnectionState::Ready);
}

// Texts the driver runs as more than one statement, each from a thread of its own and then a
// statement from another: the MariaDB driver leaves such a text's connection locked by the thread
// that ran it, and SQLMoreResults crashes it after a compound procedure's CREATE.
TEST_F(MariaDbTypesTest, TextsOfSeveralStatementsLeaveTheConnectionToEveryThread) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  const std::string two = "lumra_two_sets_" + std::to_string(::getpid());
  const std::string fails = "lumra_second_fails_" + std::to_string(::getpid());
  struct Case {
    std::string sql;
    std::vector<std::int64_t> firstColumn;  // the rows of the first result set
    std::int64_t nativeError = 0;           // the statement's error; 0 when it succeeds
  };
  // The order matters: the procedures are created, called and then dropped by successive cases on
  // one connection.
  const std::vector<Case> cases{
      {"select 1; select @@version", {}, 1064},  // the server refuses batches on this connection
      {"set @@session.sql_mode=''; select 1", {}, 1064},
      {"select nope; select 1", {}, 1064},
      {"CREATE OR REPLACE PROCEDURE " + two + "() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END",
       {},
       0},
      {"CALL " + two + "()", {1}, 0},
      {"CREATE OR REPLACE PROCEDURE " + fails +
           "() BEGIN SELECT 1 AS a UNION ALL SELECT 4; SELECT nope FROM no_such_table; END",
       {},
       0},
      {"CALL " + fails + "()", {1, 4}, 1146},  // the rows came, then the batch failed
      {"DROP PROCEDURE " + two, {}, 0},
      {"DROP PROCEDURE " + fails, {}, 0},
  };
  // Within the bound, or the test ends: a statement waiting on the driver's lock never returns.
  const auto withinBound = [](const std::string& what, auto&& action) {
    // Issues the action from a new thread and waits on a future, because a join has no time limit.
    // An exception leaving the action would end the process, so the callers catch the OdbcError
    // they expect.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::jthread runner([&] {
      action();
      // Reached after a failed ASSERT as well, since that returns from the action alone. Such a
      // failure is therefore not taken for a statement that hangs.
      done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not return";
      // The runner's destructor would wait for the stuck thread without end, so the process is
      // ended here. _Exit runs no destructors and need not flush the streams, hence the flush
      // before it.
      std::fflush(nullptr);
      std::_Exit(1);
    }
  };
  for (const Case& c : cases) {
    withinBound(c.sql, [&] {
      std::vector<std::int64_t> firstColumn;
      std::int64_t nativeError = 0;
      try {
        auto query = conn->query(c.sql, nullptr);
        while (auto batch = query->next()) {
          for (const auto& row : *batch) firstColumn.push_back(payload<OdbcType::INTEGER>(row[0]));
        }
        // An error can show in two places: kept in failedAfterRows when it follows rows already
        // delivered, or thrown and caught below. Both set nativeError, so the table need not say
        // which one applies.
        if (const std::optional<OdbcError>& after = query->failedAfterRows()) {
          ASSERT_TRUE(after->isUserError()) << c.sql << ": " << after->what();
          nativeError = rawOf(*after).diagRecords.at(0).nativeError;
        }
      } catch (const OdbcError& e) {
        ASSERT_TRUE(e.isUserError()) << c.sql << ": " << e.what();
        nativeError = rawOf(e).diagRecords.at(0).nativeError;
      }
      EXPECT_EQ(firstColumn, c.firstColumn) << c.sql;
      EXPECT_EQ(nativeError, c.nativeError) << c.sql;
    });
    // Comes from yet another thread, so a lock left behind by the previous statement's thread
    // would make this one hang and run into the bound.
    withinBound("the statement after " + c.sql, [&] {
      const auto rows = allRows(*conn->query("SELECT 2", nullptr));
      ASSERT_EQ(rows.size(), 1u) << c.sql;
      EXPECT_EQ(payload<OdbcType::INTEGER>(rows[0][0]), 2) << c.sql;
    });
  }
  withinBound("disconnect", [&] { conn->disconnect(nullptr); });
}

// Prepared and then executed, a statement that fails leaves its own error for SHOW WARNINGS: sent
// in one exchange by SQLExecDirect, the MariaDB driver's follow-up execute of a statement that
// failed to prepare overwrites it ("Unknown prepared statement handler").
TEST_F(MariaDbTypesTest, APreparedStatementThatFailsLeavesItsOwnErrorToShowWarnings) {
  LUMRA_REQUIRE_TARGET(target_);
  auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
  // Applies to the statements that follow on this connection; the queries below name no way of
  // execution themselves.
  conn->executeAs(Execution::Prepared);
  const std::string table = "prepared_" + std::to_string(::getpid());
  conn->execute("CREATE TEMPORARY TABLE " + table + " (id INT PRIMARY KEY)", nullptr);
  conn->execute("INSERT INTO " + table + " VALUES (1)", nullptr);
  struct Case {
    std::string sql;
    std::int64_t code;  // SHOW WARNINGS' code of the failure
  };
  for (const Case& c : {
           Case{"SELECT nope FROM " + table, 1054},         // refused when prepared
           Case{"SELECT * FROM no_such_table_here", 1146},  // refused when prepared
           Case{"SELEC 1", 1064},
           Case{"INSERT INTO " + table + " VALUES (1)", 1062},  // refused when run
       }) {
    // Reading the rows is part of the check, so an error that comes with them counts like one
    // thrown by query.
    EXPECT_THROW(allRows(*conn->query(c.sql, nullptr)), OdbcError) << c.sql;
    // SHOW WARNINGS tells about the statement before it, so nothing may run in between. Its
    // columns are level, code and message, which puts the code at index 1.
    const auto warnings = allRows(*conn->query("SHOW WARNINGS", nullptr));
    ASSERT_EQ(warnings.size(), 1u) << c.sql;
    EXPECT_EQ(payload<OdbcType::INTEGER>(warnings[0][1]), c.code) << c.sql;
  }
  // A searched update that matches no row is no failure; the connection goes on.
  conn->execute("UPDATE " + table + " SET id = 2 WHERE id < 0", nullptr);
  const auto rows = allRows(*conn->query("SELECT id FROM " + table, nullptr));
  ASSERT_EQ(rows.size(), 1u);
  // The row still has its first id: neither the refused duplicate nor the UPDATE changed the
  // table.
  EXPECT_EQ(payload<OdbcType::INTEGER>(rows[0][0]), 1);
}

// The MariaDB driver splits a compound statement at its semicolons and then crashes when asked
// for a result (SQLMoreResults) after the one that closes it or after a failure: walked only up to
// its closing status, the statement reads its first result, counts the others and ends with an
// error raised after them, and freeing its handle leaves the connection to the next.
TEST_F(MariaDbTypesTest, ACompoundStatementIsWalkedUpToItsClosingStatus) {
  LUMRA_REQUIRE_TARGET(target_);
  const std::string boom = "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom'";
  // Each way of sending the text gets a fresh connection, since executeAs sets it for the
  // connection.
  for (const Execution execution : {Execution::Direct, Execution::Prepared}) {
    auto conn = OdbcConnection::connect(target_.connectionString, nullptr);
    conn->executeAs(execution);
    struct Case {
      std::string sql;
      std::vector<std::int64_t> rows;  // the first result's
      // Counts the results after the first, whose rows are not handed out. The FOR loop makes
      // three results, so its case expects the single row 1 and a count of 2.
      std::size_t furtherSets = 0;
      std::int64_t nativeError = 0;  // thrown, or the failure after the rows
    };
    for (const Case& c : {
             Case{"IF 1 THEN SELECT 1; END IF", {1}},
             Case{"IF 1 THEN SELECT 3 UNION ALL SELECT 4; SELECT 5; END IF", {3, 4}, 1},
             Case{"IF 1 THEN SELECT nope; END IF", {}, 0, 1054},
             Case{"WHILE 0 DO SELECT 1; END WHILE", {}},
             Case{"CASE WHEN 1 THEN SET @a = 1; END CASE", {}},
             Case{"IF 1 THEN SELECT 4; " + boom + "; END IF", {4}, 0, 1644},
             Case{"CASE 1 WHEN 1 THEN SELECT 6; SELECT 7; " + boom + "; END CASE", {6}, 1, 1644},
             Case{"FOR i IN 1..3 DO SELECT 1; END FOR", {1}, 2},
             Case{"IF 1 THEN " + boom + "; SELECT 8; END IF", {}, 0, 1644},
         }) {
      std::vector<std::int64_t> rows;
      std::int64_t nativeError = 0;
      try {
        auto query = conn->query(c.sql, nullptr, nullptr, FurtherResults::UntilStatus);
        for (const auto& row : allRows(*query)) rows.push_back(payload<OdbcType::INTEGER>(row[0]));
        // Asked after the rows are read to the end, when the statement has been walked to its
        // closing status and the count is complete.
        EXPECT_EQ(query->furtherResultSets(), c.furtherSets) << c.sql;
        // A failure raised after the first result is found here, and one raised before it is
        // thrown. IF with SELECT 4 and then the signal expects the row 4 together with the error.
        if (query->failedAfterRows()) {
          nativeError = rawOf(*query->failedAfterRows()).diagRecords.at(0).nativeError;
        }
      } catch (const OdbcError& e) {
        nativeError = rawOf(e).diagRecords.at(0).nativeError;
      }
      EXPECT_EQ(rows, c.rows) << c.sql;
      EXPECT_EQ(nativeError, c.nativeError) << c.sql;
      // The query went out of scope with the try block, so its handle is freed before this
      // statement shows that the connection still works.
      const auto next = allRows(*conn->query("SELECT 2", nullptr));
      ASSERT_EQ(next.size(), 1u) << "after " << c.sql;
      EXPECT_EQ(payload<OdbcType::INTEGER>(next[0][0]), 2) << "after " << c.sql;
    }
  }
}

TEST(PostgresTypesTest, DescribesAndReadsGuidsNumericsAndPaddedChars) {
  const OdbcTarget target = testing::postgresTarget();
  LUMRA_REQUIRE_TARGET(target);
  auto conn = OdbcConnection::connect(target.connectionString, nullptr);
  auto query = conn->query(
      "SELECT '12345678-9abc-def0-0102-030405060708'::uuid AS u, 'ab'::char(5) AS c,"
      " 'h\xC3\xA9'::varchar(10) AS v, -123.4500::numeric(20,4) AS n, 32767::int2 AS s,"
      " '2024-02-29 12:34:56.5'::timestamp AS ts, true AS b, NULL::int4 AS z",
      nullptr);
  // The order is that of the SELECT list, and a column of NULLs still has its declared type, as z
  // shows.
  const std::vector<std::pair<std::string, OdbcType>> expected = {
      {"u", OdbcType::GUID},    {"c", OdbcType::CHAR},     {"v", OdbcType::VARCHAR},
      {"n", OdbcType::NUMERIC}, {"s", OdbcType::SMALLINT}, {"ts", OdbcType::TYPE_TIMESTAMP},
      {"b", OdbcType::VARCHAR}, {"z", OdbcType::INTEGER},  // the driver's BoolsAsChar
  };
  EXPECT_EQ(columnTypes(*query), expected);
  const auto rows = allRows(*query);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  // Compared as text, so the digits must come out in the order they were written. Swapped bytes in
  // one of the first three groups, which the ODBC structure holds as integers, would show.
  EXPECT_EQ(sqlGuidToText(payload<OdbcType::GUID>(r[0])), "12345678-9abc-def0-0102-030405060708");
  EXPECT_EQ(payload<OdbcType::CHAR>(r[1]), "ab");  // bpchar padding stripped
  EXPECT_EQ(payload<OdbcType::VARCHAR>(r[2]), "h\xC3\xA9");
  EXPECT_EQ(payload<OdbcType::NUMERIC>(r[3]), OdbcDecimal(true, "12345", -2));
  EXPECT_EQ(payload<OdbcType::SMALLINT>(r[4]), 32767);
  // Half a second is 500000000 in the nanosecond field.
  EXPECT_EQ(payload<OdbcType::TYPE_TIMESTAMP>(r[5]),
            (SqlTimeStampStruct{2024, 2, 29, 12, 34, 56, 500000000}));
  EXPECT_EQ(payload<OdbcType::VARCHAR>(r[6]), "1");
  EXPECT_FALSE(r[7].has_value());
}

// Runs each ServerOdbcTest case once per driver. The values are the target functions themselves,
// called later in SetUp.
INSTANTIATE_TEST_SUITE_P(Drivers, ServerOdbcTest,
                         ::testing::Values(&testing::mariaDbTarget, &testing::postgresTarget),
                         [](const auto& info) {
                           // Gives each instance a readable ending, chosen by comparing function
                           // addresses. Test names take letters, digits and underscores, so a new
                           // entry needs a name of that form, and a unique one.
                           return info.param == &testing::mariaDbTarget ? std::string("MariaDB")
                                                                        : std::string("PostgreSQL");
                         });

}  // namespace
}  // namespace lumra::odbc
