#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Relay/DelayRelay.hpp"
#include "Sql/Postgres/FailingAllocations.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgPipeline.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/Postgres/PsqlBeside.hpp"
#include "Sql/Postgres/StatementRuns.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PausedProcesses.hpp"
#include "TestSupport/PeakMemory.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

using testsupport::postgresConnectionInfo;
using testsupport::PostgresServer;

// Whether a test's peak memory says what the code under test holds: under AddressSanitizer freed
// memory waits in a quarantine of its own.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMeasurable = false;
#else
constexpr bool kMeasurable = testsupport::kPeakMeasurable;
#endif

// The events a connection logged, in order.
struct EventLog {
  std::mutex mutex;
  std::vector<logging::RawLogEvent> events;
  logging::LogFn function() {
    return [this](logging::RawLogEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    };
  }
  // Each event as its kind and data; every one must be at INFO.
  std::vector<std::string> written() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const logging::RawLogEvent& e : events) {
      EXPECT_EQ(e.rawLevel, logging::Level::INFO) << e.rawEventType;
      out.push_back(e.rawEventType + " " + support::writeJson(e.rawEventData));
    }
    return out;
  }
};

// Runs one statement in a scope and gathers all rows (small results only).
Outcome<QueryRows> run(RawConnection& raw, const std::string& sql) {
  return collectQueryRows(raw.rcQuery, sql);
}

QueryRows runOk(RawConnection& raw, const std::string& sql) {
  Outcome<QueryRows> rows = run(raw, sql);
  EXPECT_TRUE(rows.isResult()) << sql << ": " << (rows.isFailure() ? rows.failure().message : "");
  return rows.isResult() ? rows.result() : QueryRows{};
}

std::string backendPid(RawConnection& raw) {
  QueryRows pid = runOk(raw, "select pg_backend_pid()");
  if (pid.rows.size() != 1) return "0";
  return std::to_string(std::get<IntValue>(pid.rows[0][0]).value);
}

// Polls, with a generous bound, until the backend pid waits inside pg_sleep.
bool waitUntilSleeping(RawConnection& watcher, const std::string& pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    QueryRows sleeping =
        runOk(watcher, "select count(*)::int from pg_stat_activity where pid = " + pid +
                           " and wait_event = 'PgSleep'");
    if (!sleeping.rows.empty() && sleeping.rows[0][0] == SqlValue{IntValue{1}}) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What the server reports the session of pid doing: "idle" once nothing is left open on it.
std::string sessionState(RawConnection& watcher, const std::string& pid) {
  QueryRows state = runOk(watcher, "select state from pg_stat_activity where pid = " + pid);
  if (state.rows.size() != 1) return "gone";
  return std::get<TextValue>(state.rows[0][0]).text;
}

// The number a one-row, one-column count gives.
std::int64_t countOf(RawConnection& raw, const std::string& sql) {
  QueryRows rows = runOk(raw, sql);
  if (rows.rows.size() != 1 || rows.rows[0].size() != 1) return -1;
  const auto* number = std::get_if<IntValue>(&rows.rows[0][0]);
  return number != nullptr ? number->value : -1;
}

// Runs the statement's result action on a thread of its own, so that the caller can cancel it
// meanwhile: the failure's message, or empty for a result. Requires: start outlives the future.
std::future<std::string> failureInBackground(QueryStart& start) {
  return std::async(std::launch::async, [&start] {
    ResourceScope scope;
    Outcome<QueryResult> outcome = start.result(scope);
    std::string message = outcome.isFailure() ? outcome.failure().message : "";
    scope.cleanup();
    return message;
  });
}

// Runs work on a thread of its own and gives its value; should it not be done within the bound (a
// stopped read that never ends), the connection is cut off, which ends every call on it at once,
// and the test fails instead of hanging.
template <class Work>
auto withinBound(RawConnection& raw, Work work, std::chrono::seconds bound) {
  auto running = std::async(std::launch::async, std::move(work));
  if (running.wait_for(bound) != std::future_status::ready) {
    raw.rcCutOff();
    ADD_FAILURE() << "not done within " << bound.count() << " s: the connection was cut off";
    testsupport::readyWithin(running, "the work to end once its connection was cut off");
  }
  return running.get();
}

// Makes the server echo every statement of this session to the client as a LOG notice, which the
// driver keeps among the notices of the statement it came with.
void echoStatements(RawConnection& raw) {
  runOk(raw, "set log_statement = 'all'");
  runOk(raw, "set client_min_messages = 'log'");
}

// The statements a statement's notices echo, in order, with the random part of the driver's
// savepoint names replaced by S (after checking its form). The server echoes a statement sent
// alone as "statement: ..." and one of a pipeline (the extended protocol) as
// "execute <unnamed>: ...".
std::vector<std::string> echoedStatements(const StatementEnd& end) {
  static const std::regex kSavepoint("lumra_savepoint_[a-z2-7]{16}");
  static const std::regex kEcho("LOG:  (statement|execute <unnamed>): (.*)");
  std::vector<std::string> statements;
  for (const std::string& notice : end.notices) {
    std::smatch echoed;
    if (!std::regex_match(notice, echoed, kEcho)) continue;
    statements.push_back(std::regex_replace(echoed[2].str(), kSavepoint, "lumra_savepoint_S"));
  }
  return statements;
}

class PostgresDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testsupport::postgresServerFromEnv();
    if (!found) LUMRA_COMPONENT_ABSENT(testsupport::kNoPostgresServer);
    server_ = *found;
  }
  RawConnection connect(EventLog* log = nullptr) {
    return connectPostgres(log ? log->function() : logging::LogFn{},
                           postgresConnectionInfo(server_));
  }
  // A connection to the server through relay.
  RawConnection connectThrough(const bench::DelayRelay& relay) {
    ConnectionInfo info = postgresConnectionInfo(server_);
    info.ciHost = "127.0.0.1";
    info.ciPort = std::to_string(relay.port());
    return connectPostgres(logging::LogFn{}, info);
  }
  PostgresServer server_;
};

// A loopback port whose connections the kernel accepts into the backlog but nobody ever answers.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(PgConnectTimeoutTest, AServerThatNeverAnswersEndsTheConnectWithAFailure) {
  SilentListener listener;
  ConnectionInfo info;
  info.ciHost = "127.0.0.1";
  info.ciPort = std::to_string(listener.port());
  info.ciDatabase = "db";
  info.ciUser = "user";
  info.ciPassword = "secret";
  // libpq's shortest time-out, so the test does not sit out the production 20 seconds.
  constexpr int kShortestLibpqTimeout = 2;
  auto attempt = std::async(
      std::launch::async, [&] { connectPostgres(logging::LogFn{}, info, kShortestLibpqTimeout); });
  // Generous bound: the session limit ends the connect well before it.
  testsupport::readyWithin(attempt, "libpq to give up on a server that never answers",
                           std::chrono::seconds(120));
  EXPECT_THROW(attempt.get(), PgConnectError);
}

TEST(PgConnectTimeoutTest, TheConnectionStringBoundsTheConnect) {
  PgConnectSettings shortened{"h", "5432", "d", "u", "p"};
  shortened.connectTimeoutSeconds = 3;
  EXPECT_NE(postgresConnInfo(shortened).find(" connect_timeout=3 "), std::string::npos);
  EXPECT_EQ(postgresConnInfo({"h", "5432", "d", "u", "p'w"}),
            "host='h' port='5432' dbname='d' user='u' password='p\\'w' connect_timeout=20"
            " keepalives=1 keepalives_idle=10 keepalives_interval=5 keepalives_count=3"
            " tcp_user_timeout=25000 client_encoding=UTF8");
}

TEST(PgErrorTest, DisplaysTheVariantAndTheQuotedText) {
  EXPECT_STREQ(PgError(PgError::Kind::LibpqError, "relation \"t\" does not exist\n").what(),
               "LibpqError \"relation \\\"t\\\" does not exist\\n\"");
  EXPECT_STREQ(
      PgError(PgError::Kind::MultipleStatementsPassed, std::string(kMultipleStatementsText)).what(),
      "MultipleStatementsPassed \"Sql.query does not accept multiple statements.\"");
}

TEST_F(PostgresDriverTest, ConnectReportsLibpqFailures) {
  RawConnection good = connect();
  EXPECT_EQ(good.rcStatus(), ConnectionStatus::ConnectionOk);
  good.rcClose();
  good.rcClose();  // a second close does nothing
  EXPECT_EQ(good.rcStatus(), ConnectionStatus::ConnectionBad);

  ConnectionInfo wrongPassword = postgresConnectionInfo(server_);
  wrongPassword.ciPassword = "not the 'password' \\";
  try {
    connectPostgres(logging::LogFn{}, wrongPassword);
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const PgConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos)
        << e.what();
  }
  ConnectionInfo unreachable = postgresConnectionInfo(server_);
  unreachable.ciPort = "1";  // nothing listens on a privileged port on loopback
  EXPECT_THROW(connectPostgres(logging::LogFn{}, unreachable), PgConnectError);
}

TEST_F(PostgresDriverTest, DecodesEveryColumnType) {
  RawConnection raw = connect();
  QueryRows rows = runOk(
      raw,
      "select null::text, 'x'::text, '\\x4142'::bytea, -42::int, 7::int8, 1e3::float8, "
      "'Infinity'::float8, 'NaN'::numeric, 123.4500::numeric, "
      "123456789012345678901234567890.5::numeric, '0044-03-15 BC'::date, '23:30:00-01'::timetz, "
      "'2020-01-02 03:04:05'::timestamp, '2016-06-09 14:30:00+02'::timestamptz, "
      "'12:00:00+00:53:28'::timetz, array[1,2], true, '0001-01-01 00:00:00 BC'::timestamp, "
      "'0001-02-29 BC'::date, ''::text, null::bytea");
  ASSERT_EQ(rows.rows.size(), 1u);
  const Row& r = rows.rows[0];
  ASSERT_EQ(r.size(), 21u);
  EXPECT_EQ(r[0], SqlValue{NullValue{}});
  EXPECT_EQ(r[1], SqlValue{TextValue{"x"}});
  EXPECT_EQ(r[2], SqlValue{BinaryValue{"\\x4142"}});
  EXPECT_EQ(r[3], SqlValue{IntValue{-42}});
  EXPECT_EQ(r[4], SqlValue{IntValue{7}});
  EXPECT_EQ(r[5], SqlValue{DoubleValue{1000.0}});
  EXPECT_TRUE(std::isinf(std::get<DoubleValue>(r[6]).value));
  EXPECT_TRUE(std::isnan(std::get<DoubleValue>(r[7]).value));
  EXPECT_EQ(r[8], SqlValue{NumericValue{*Decimal::fromText("123.45")}});
  EXPECT_EQ(r[9], SqlValue{NumericValue{*Decimal::fromText("123456789012345678901234567890.5")}});
  EXPECT_EQ(r[10], SqlValue{(DateValue{-43, 3, 15})});
  EXPECT_EQ(r[11], SqlValue{(TimeValue{0, 30, 0})});
  EXPECT_EQ(r[12], SqlValue{(TimestampValue{{2020, 1, 2}, {3, 4, 5 * kPicosPerSecond}})});
  EXPECT_EQ(r[13], SqlValue{(TimestampValue{{2016, 6, 9}, {12, 30, 0}})});
  EXPECT_EQ(r[14], SqlValue{(TimeValue{11, 6, 32 * kPicosPerSecond})});
  EXPECT_EQ(r[15], SqlValue{OtherValue{"{1,2}"}});
  EXPECT_EQ(r[16], SqlValue{BoolValue{true}});
  EXPECT_EQ(r[17], SqlValue{(TimestampValue{{0, 1, 1}, {0, 0, 0}})});
  EXPECT_EQ(r[18], SqlValue{(DateValue{0, 2, 29})});  // 1 BC is a leap year
  EXPECT_EQ(r[19], SqlValue{TextValue{""}});          // empty, not NULL
  EXPECT_EQ(r[20], SqlValue{NullValue{}});
  const std::vector<ColumnType> types{
      ColumnType::TextType,      ColumnType::TextType,      ColumnType::BinaryType,
      ColumnType::IntType,       ColumnType::IntType,       ColumnType::DoubleType,
      ColumnType::DoubleType,    ColumnType::NumericType,   ColumnType::NumericType,
      ColumnType::NumericType,   ColumnType::DateType,      ColumnType::TimeType,
      ColumnType::TimestampType, ColumnType::TimestampType, ColumnType::TimeType,
      ColumnType::OtherType,     ColumnType::BoolType,      ColumnType::TimestampType,
      ColumnType::DateType,      ColumnType::TextType,      ColumnType::BinaryType};
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(rows.header[i].type, types[i]) << i;
}

TEST_F(PostgresDriverTest, StreamsReadBatchesAndLogsTheStrategy) {
  EventLog log;
  RawConnection raw = connect(&log);
  QueryRows rows = runOk(raw, "select g, g::text from generate_series(1, 2500) g");
  ASSERT_EQ(rows.rows.size(), 2500u);
  EXPECT_EQ(rows.rows[2499][0], SqlValue{IntValue{2500}});
  // The driver's own transaction ended with the statement.
  QueryRows status = runOk(raw, "select 1");
  ASSERT_EQ(status.rows.size(), 1u);
  const std::vector<std::string> events = log.written();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(
      events[0],
      R"(clientPostgresClassification {"statement":"select g, g::text from generate_series(1, 2500) g",)"
      R"("executionState":"preExec","executionStrategy":{"statementType":"async","didFallback":false,)"
      R"("hadLexFailure":false,"hadClassificationFailure":false,"wasInTransaction":false}})");
  EXPECT_NE(events[1].find(R"("executionState":"postExec")"), std::string::npos) << events[1];
}

TEST_F(PostgresDriverTest, AFailingBatchEndsTheStreamWithoutItsRows) {
  RawConnection raw = connect();
  struct Case {
    std::string sql;
    std::size_t rowsBeforeFailure;
    std::string failure;
  };
  // A text the server writes in LATIN1 does not read as the UTF-8 the statement began in, as a
  // statement that changes the encoding in its own rows makes it write from that row on.
  const Case cases[] = {
      {"select case when g = 5 then set_config('client_encoding', 'LATIN1', false) end, "
       "chr(233) from generate_series(1, 2000) g",
       0, "A value could not be read"},
      {"select case when g = 1500 then set_config('client_encoding', 'LATIN1', false) end, "
       "chr(233) from generate_series(1, 2000) g",
       1000, "A value could not be read"},
      // The server fails in the middle of the second batch, after sending some of its rows.
      {"select 1 / (g - 1500) from generate_series(1, 2000) g", 1000, "division by zero"},
  };
  for (const Case& c : cases) {
    ResourceScope scope;
    QueryStart start = raw.rcQuery(c.sql);
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult()) << c.sql << ": " << result.failure().message;
    const auto [rows, failure] = withinBound(
        raw,
        [&] {
          std::size_t pulled = 0;
          for (;;) {
            Outcome<std::optional<RowBatch>> batch = result.result().rows->next();
            if (batch.isFailure()) return std::pair(pulled, batch.failure().message);
            if (!batch.result()) return std::pair(pulled, std::string());
            pulled += batch.result()->size();
          }
        },
        std::chrono::seconds(30));
    EXPECT_EQ(rows, c.rowsBeforeFailure) << c.sql;
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.sql << ": " << failure;
    scope.cleanup();
    const std::optional<UnreadValue> unread = start.end().unreadValue;
    EXPECT_EQ(unread.has_value(), c.failure != "division by zero") << c.sql;
    // The value that did not read, or, where the server ran the statement to its end before the
    // stop came (and so reported the change), the change that made it so.
    if (unread && unread->why == UnreadValue::Why::SettingChanged) {
      EXPECT_EQ(unread->setting, (SessionSetting{"client_encoding", "LATIN1"})) << c.sql;
      EXPECT_TRUE(start.end().ranToEnd) << c.sql;
    } else if (unread) {
      EXPECT_EQ(unread->why, UnreadValue::Why::NotInEncoding) << c.sql;
      EXPECT_EQ(unread->column, "chr") << c.sql;
    }
    EXPECT_EQ(runOk(raw, "select 1").rows.size(), 1u) << c.sql;  // nothing is left open
    runOk(raw, "reset client_encoding");
  }
}

TEST_F(PostgresDriverTest, StatementsOfEachClass) {
  EventLog log;
  RawConnection raw = connect(&log);
  const std::string table = testsupport::uniquePostgresName("t");
  runOk(raw, "create temp table " + table + " (a int)");
  runOk(raw, "insert into " + table + " values (1), (2)");
  EXPECT_EQ(runOk(raw, "select a from " + table + " order by a").rows.size(), 2u);
  // Inside the user's transaction a read runs in it.
  runOk(raw, "begin");
  EXPECT_EQ(runOk(raw, "select a from " + table).rows.size(), 2u);
  runOk(raw, "rollback");
  // A text the classifier cannot place still runs.
  EXPECT_EQ(runOk(raw, "table " + table).rows.size(), 2u);
  // A read the savepoint's pipeline refuses as a syntax error is sent again alone.
  runOk(raw, "begin");
  Outcome<QueryRows> bad = run(raw, "select * from");
  runOk(raw, "rollback");
  ASSERT_TRUE(bad.isFailure());
  EXPECT_NE(bad.failure().message.find("syntax error"), std::string::npos);
  const std::vector<std::string> events = log.written();
  const std::string& refused = events[events.size() - 3];  // before the rollback's two
  EXPECT_NE(refused.find(R"("didFallback":true)"), std::string::npos) << refused;
  EXPECT_NE(refused.find(R"("statementType":"sync")"), std::string::npos);
  // Several statements are refused before anything is sent.
  EXPECT_THROW(raw.rcQuery("select 1; select 2"), PgError);
  EXPECT_EQ(runOk(raw, "").rows.size(), 0u);
}

// A text shared with the driver is held, not copied, until the statement has run, whichever road
// it takes.
TEST_F(PostgresDriverTest, ASharedTextIsHeldWhileItsStatementRuns) {
  RawConnection raw = connect();
  const std::string table = testsupport::uniquePostgresName("t");
  runOk(raw, "create temp table " + table + " (a int)");
  const auto countRows = [](QueryStart start) {
    ResourceScope scope;
    Outcome<QueryResult> result = start.result(scope);
    std::size_t rows = 0;
    if (result.isResult() && result.result().rows) {
      for (auto batch = result.result().rows->next(); batch.isResult() && batch.result();
           batch = result.result().rows->next()) {
        rows += batch.result()->size();
      }
    }
    scope.cleanup();
    return result.isResult() ? static_cast<long>(rows) : -1L;
  };
  const auto insert =
      std::make_shared<const std::string>("insert into " + table + " values (1), (2)");
  {
    QueryStart start = raw.rcQueryShared(insert);
    EXPECT_GT(insert.use_count(), 1) << "the driver holds the caller's text";
    EXPECT_EQ(countRows(std::move(start)), 0);
  }
  EXPECT_EQ(insert.use_count(), 1) << "and lets go of it with the statement";
  const auto read = std::make_shared<const std::string>("select a from " + table);
  {
    QueryStart start = raw.rcQueryShared(read);
    EXPECT_GT(read.use_count(), 1);
    EXPECT_EQ(countRows(std::move(start)), 2);
  }
  EXPECT_EQ(read.use_count(), 1);
}

TEST_F(PostgresDriverTest, CancelStopsARunningStatement) {
  RawConnection raw = connect();
  RawConnection watcher = connect();
  const std::string pid = backendPid(raw);
  QueryStart start = raw.rcQuery("select pg_sleep(30)");
  std::future<std::string> result = failureInBackground(start);
  // Watch the backend rather than a query text.
  ASSERT_TRUE(waitUntilSleeping(watcher, pid));
  start.cancel();
  start.cancel();
  testsupport::readyWithin(result, "the statement to end once cancelled", std::chrono::seconds(25));
  EXPECT_NE(result.get().find("canceling statement due to user request"), std::string::npos);
  EXPECT_EQ(runOk(raw, "select 1").rows.size(), 1u);  // the connection is usable again
}

TEST_F(PostgresDriverTest, CancelBeforeTheRunSendsNothing) {
  RawConnection raw = connect();
  for (const std::string sql : {"select pg_sleep(30)", "show all"}) {
    QueryStart start = raw.rcQuery(sql);
    start.cancel();
    ResourceScope scope;
    Outcome<QueryResult> outcome = start.result(scope);
    ASSERT_TRUE(outcome.isResult()) << sql;
    EXPECT_TRUE(outcome.result().header.empty()) << sql;
    scope.cleanup();
  }
}

TEST_F(PostgresDriverTest, TerminatedBackendIsReported) {
  RawConnection raw = connect();
  RawConnection killer = connect();
  QueryRows pid = runOk(raw, "select pg_backend_pid()");
  ASSERT_EQ(pid.rows.size(), 1u);
  const auto backend = std::get<IntValue>(pid.rows[0][0]).value;
  runOk(killer, "select pg_terminate_backend(" + std::to_string(backend) + ")");
  Outcome<QueryRows> lost = run(raw, "select 1");
  EXPECT_TRUE(lost.isFailure());
  EXPECT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionBad);
}

TEST(PgConnectionStatusTest, MapsTheKnownStatusesAndRefusesOthers) {
  EXPECT_EQ(connectionStatusOf(CONNECTION_OK), ConnectionStatus::ConnectionOk);
  for (int value = 1; value <= 7; ++value) {
    EXPECT_EQ(connectionStatusOf(static_cast<ConnStatusType>(value)),
              ConnectionStatus::ConnectionBad)
        << value;
  }
  for (int value : {8, 12, -1}) {
    try {
      connectionStatusOf(static_cast<ConnStatusType>(value));
      ADD_FAILURE() << value << " was mapped";
    } catch (const support::Error& e) {
      EXPECT_STREQ(
          e.what(),
          ("user error (Unknown connection status " + std::to_string(value) + ")").c_str());
    }
  }
}

TEST_F(PostgresDriverTest, CutOffOrCloseFreeAStatementWaitingOnAnotherThreadAtOnce) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "cut off");
    RawConnection raw = connect();
    RawConnection watcher = connect();
    const std::string pid = backendPid(raw);
    auto running = std::async(std::launch::async, [&] { return run(raw, "select pg_sleep(30)"); });
    ASSERT_TRUE(waitUntilSleeping(watcher, pid));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionOk);
    // Neither waits for the server; the statement's own thread finishes the connection.
    closing ? raw.rcClose() : raw.rcCutOff();
    EXPECT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionBad);
    closing ? raw.rcClose() : raw.rcCutOff();
    testsupport::readyWithin(running, "the statement to end", std::chrono::seconds(25));
    EXPECT_TRUE(running.get().isFailure());
    EXPECT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionBad);
    EXPECT_TRUE(run(raw, "select 1").isFailure());
    if (!closing) {
      raw.rcClose();
      // Cut off, the session says nothing to the server, whose statement runs on.
      runOk(watcher, "select pg_cancel_backend(" + pid + ")");
    }
    // The session is gone from the server once the statement's thread has let the connection
    // go (after a close, the cancel request it sent ended the statement).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      QueryRows left =
          runOk(watcher, "select count(*)::int from pg_stat_activity where pid = " + pid);
      gone = !left.rows.empty() && left.rows[0][0] == SqlValue{IntValue{0}};
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
  }
}

// A server that stops answering (its backend stopped while the statement sleeps) never ends the
// statement by itself, nor acts on the cancel request: the close alone must free the statement's
// thread, at once. The backend is resumed on every way out, and then ends with the session.
TEST_F(PostgresDriverTest, CloseFreesAStatementWhoseServerHasStoppedAnswering) {
  RawConnection raw = connect();
  RawConnection watcher = connect();
  const std::string pid = backendPid(raw);
  auto running = std::async(std::launch::async, [&] { return run(raw, "select pg_sleep(30)"); });
  ASSERT_TRUE(waitUntilSleeping(watcher, pid));
  {
    const testsupport::PausedProcesses paused({static_cast<pid_t>(std::stol(pid))});
    const auto asked = std::chrono::steady_clock::now();
    raw.rcClose();
    // About a second at most: the cancel request is sent, not waited for. Generous under load,
    // while a close that waited for the server would wait for as long as it is paused.
    EXPECT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the statement's thread is still waiting for the stopped server";
    std::cout << "measured: close to the statement's end: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s" << std::endl;
  }
  testsupport::readyWithin(running, "the statement to end", std::chrono::seconds(30));
  EXPECT_TRUE(running.get().isFailure());
  EXPECT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionBad);
}

TEST(PgCancelRequestTest, ReadsTheBackendKeyFromLibpqsTrace) {
  const std::pair<std::string_view, std::optional<PgBackendKey>> cases[] = {
      {"B\t25\tParameterStatus\t \"TimeZone\" \"UTC\"\nB\t12\tBackendKeyData\t 4239 -1875180375\n"
       "B\t5\tReadyForQuery\t I\n",
       PgBackendKey{4239, -1875180375}},
      {"B\t12\tBackendKeyData\t 7 8", PgBackendKey{7, 8}},
      {"B\t5\tReadyForQuery\t I\n", std::nullopt},
      {"B\t12\tBackendKeyData\t 4239\n", std::nullopt},
      {"B\t12\tBackendKeyData\t 4239 x9\n", std::nullopt},
      {"B\t12\tBackendKeyData\t 4239 99999999999\n", std::nullopt},
  };
  for (const auto& [trace, key] : cases) EXPECT_EQ(backendKeyFromTrace(trace), key) << trace;
}

TEST(PgCancelRequestTest, AServerThatNeverAnswersHoldsTheRequestOnlyUntilItsDeadline) {
  SilentListener listener;
  PgCancelTarget target;
  auto& address = reinterpret_cast<sockaddr_in&>(target.address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  target.addressLength = sizeof address;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  auto sent = std::async(std::launch::async, [&] {
    return sendPgCancelRequest(target, deadline, PgCancelWait::ForServer);
  });
  testsupport::readyWithin(sent, "the cancel request to be sent", std::chrono::seconds(30));
  EXPECT_FALSE(sent.get()) << "the kernel took the request, but nobody acted on it";
  EXPECT_TRUE(sendPgCancelRequest(
      target, std::chrono::steady_clock::now() + std::chrono::seconds(30), PgCancelWait::ForSend));
}

TEST_F(PostgresDriverTest, CopyFailsAndLeavesTheConnectionUsable) {
  RawConnection raw = connect();
  const std::string table = testsupport::uniquePostgresName("t");
  runOk(raw, "create temp table " + table + " (a int)");
  runOk(raw, "insert into " + table + " values (1), (2), (3)");
  struct Case {
    std::string sql;
    ClientCopy copy;
    bool ranToEnd;
    std::optional<std::string> failure;  // the server's, when it failed the COPY itself
  };
  const Case cases[] = {
      {"copy " + table + " to stdout", ClientCopy::ToClient, true, std::nullopt},
      {"copy " + table + " from stdin", ClientCopy::FromClient, false, std::nullopt},
      // The server's own failure while its rows were dropped is what became of the COPY.
      {"copy (select 1 / (g - 3000) from generate_series(1, 5000) g) to stdout",
       ClientCopy::ToClient, false, "ERROR:  division by zero\n"},
  };
  for (const Case& c : cases) {
    const std::string& sql = c.sql;
    QueryStart start = raw.rcQuery(sql);
    Outcome<QueryRows> copied = runScoped([&](ResourceScope& scope) -> Outcome<QueryRows> {
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result(), start.end);
    });
    ASSERT_TRUE(copied.isFailure()) << sql;
    EXPECT_EQ(start.end().copy, c.copy) << sql;
    EXPECT_EQ(start.end().ranToEnd, c.ranToEnd) << sql;
    if (c.failure) {
      EXPECT_EQ(copied.failure().message, *c.failure) << sql;
    }
    QueryRows count = runOk(raw, "select count(*)::int from " + table);
    ASSERT_EQ(count.rows.size(), 1u) << sql;
    EXPECT_EQ(count.rows[0][0], SqlValue{IntValue{3}}) << sql;
  }
}

// A statement the classifier does not place (TABLE) streams as a SELECT does, a batch decoded per
// pull; a value that does not decode fails the pull of its batch, the first one too.
TEST_F(PostgresDriverTest, UnclassifiedStatementsDecodeABatchPerPull) {
  RawConnection raw = connect();
  struct Case {
    std::string badRow;
    std::vector<std::size_t> batches;
    std::string failure;  // of the stream
  };
  const Case cases[] = {
      {"0", {1000, 1000, 500}, ""},
      {"1500", {1000}, "A value could not be read"},
      {"5", {}, "A value could not be read"},
  };
  for (const Case& c : cases) {
    // The text the server writes in LATIN1 from the row on that changes the encoding does not
    // read as UTF-8.
    const std::string view = testsupport::uniquePostgresName("v");
    runOk(raw, "begin");
    runOk(raw, "create temp view " + view + " as select g, case when g = " + c.badRow +
                   " then set_config('client_encoding', 'LATIN1', false) end, " +
                   "chr(233) from generate_series(1, 2500) g");
    ResourceScope scope;
    // "table" names no keyword the classifier knows.
    QueryStart start = raw.rcQuery("table " + view);
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult()) << c.badRow << ": " << result.failure().message;
    const auto [batches, failure] = withinBound(
        raw,
        [&] {
          std::vector<std::size_t> sizes;
          for (;;) {
            Outcome<std::optional<RowBatch>> batch = result.result().rows->next();
            if (batch.isFailure()) return std::pair(sizes, batch.failure().message);
            if (!batch.result()) return std::pair(sizes, std::string());
            sizes.push_back(batch.result()->size());
          }
        },
        std::chrono::seconds(30));
    EXPECT_EQ(batches, c.batches) << c.badRow;
    EXPECT_EQ(failure.empty(), c.failure.empty()) << c.badRow << ": " << failure;
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.badRow << ": " << failure;
    scope.cleanup();
    runOk(raw, "rollback");
  }
}

TEST_F(PostgresDriverTest, SchemaQueriesAndPreviewOfAQuotedTable) {
  RawConnection raw = connect();
  const std::string schema = testsupport::uniquePostgresName("s");
  const std::string table = "Mixed \"Case\" Table";
  const std::string qualified = quoteIdentifier(schema) + "." + quoteIdentifier(table);
  runOk(raw, "create schema " + quoteIdentifier(schema));
  runOk(raw, "create table " + qualified +
                 " (id int primary key, \"Name\" text, born date, score numeric)");
  runOk(raw,
        "insert into " + qualified + " values (1, 'a', '2000-01-01', 1.5), (2, null, null, null)");

  ResourceScope scope;
  std::vector<TableItem> tables;
  auto tableStream = raw.rcTables(scope);
  for (;;) {
    auto batch = tableStream->next();
    ASSERT_TRUE(batch.isResult()) << batch.failure().message;
    if (!batch.result()) break;
    for (auto& t : *batch.result()) tables.push_back(t);
  }
  EXPECT_NE(std::find(tables.begin(), tables.end(), TableItem{schema, table}), tables.end());
  std::vector<ColumnItem> columns;
  auto columnStream = raw.rcColumns(scope);
  for (;;) {
    auto batch = columnStream->next();
    ASSERT_TRUE(batch.isResult()) << batch.failure().message;
    if (!batch.result()) break;
    for (auto& c : *batch.result()) {
      if (c.tableNamespace == schema) columns.push_back(c);
    }
  }
  const std::vector<ColumnItem> expected{{schema, table, "id", ColumnType::IntType},
                                         {schema, table, "Name", ColumnType::TextType},
                                         {schema, table, "born", ColumnType::DateType},
                                         {schema, table, "score", ColumnType::NumericType}};
  EXPECT_EQ(columns, expected);
  Outcome<Metadata> metadata = raw.rcMetadata(scope);
  ASSERT_TRUE(metadata.isResult()) << metadata.failure().message;
  const auto key = metadata.result().mPrimaryKeys.find(SchemaPath{schema, table});
  ASSERT_NE(key, metadata.result().mPrimaryKeys.end());
  EXPECT_EQ(key->second.pkColumnSet, std::set<std::string>{"id"});

  Outcome<QueryRows> preview = raw.rcPreview(SchemaPath{schema, table})(scope);
  ASSERT_TRUE(preview.isResult()) << preview.failure().message;
  EXPECT_EQ(preview.result().rows.size(), 2u);
  EXPECT_EQ(preview.result().header[1].name, "Name");
  scope.cleanup();
  runOk(raw, "drop schema " + quoteIdentifier(schema) + " cascade");
}

// A read goes as the statement itself from its first word on, alone on an idle connection and
// between a savepoint and its release inside the user's transaction; nothing follows its rows.
TEST_F(PostgresDriverTest, ReadRoadSendsItsStatementsInOrder) {
  RawConnection raw = connect();
  echoStatements(raw);
  const std::string query = "select g from generate_series(1, 2500) g";
  const std::string commented = "\n  -- the rows\n\t" + query;

  Ran alone = runWithEnd(raw, commented);
  ASSERT_TRUE(alone.rows.isResult()) << alone.rows.failure().message;
  EXPECT_EQ(alone.rows.result().rows.size(), 2500u);
  EXPECT_EQ(echoedStatements(alone.end), std::vector<std::string>{query});

  runOk(raw, "begin");
  Ran inside = runWithEnd(raw, query);
  ASSERT_TRUE(inside.rows.isResult()) << inside.rows.failure().message;
  EXPECT_EQ(inside.rows.result().rows.size(), 2500u);
  const std::vector<std::string> inTransaction{"savepoint lumra_savepoint_S", query,
                                               "release savepoint lumra_savepoint_S"};
  EXPECT_EQ(echoedStatements(inside.end), inTransaction);

  // Canceled before it runs: nothing of it is sent, and the user's transaction is left failed.
  QueryStart start = raw.rcQuery(query);
  start.cancel();
  {
    ResourceScope scope;
    Outcome<QueryResult> outcome = start.result(scope);
    ASSERT_TRUE(outcome.isResult());
    EXPECT_TRUE(outcome.result().header.empty());
    scope.cleanup();
  }
  EXPECT_EQ(echoedStatements(start.end()), std::vector<std::string>{"select 1/0"});
  Outcome<QueryRows> failed = run(raw, "select 1");
  ASSERT_TRUE(failed.isFailure());
  EXPECT_NE(failed.failure().message.find("current transaction is aborted"), std::string::npos);
  runOk(raw, "rollback");
}

// Inside the user's transaction a statement whose rows come once its work is done (a change with
// RETURNING, a CALL, SHOW, EXPLAIN) goes alone, as psql sends it, so it is no subtransaction: the
// rows it writes carry the user's transaction's id, as psql's do. Stopped after its first batch,
// it is read to its end and what it did stands, the transaction going on; a read that stops goes
// back to its savepoint instead (AStoppedReadAsksTheServerOnceToCancelItAndEnds).
TEST_F(PostgresDriverTest, AStatementWhoseRowsComeOnceItsWorkIsDoneGoesWithoutASavepoint) {
  RawConnection raw = connect();
  const std::string table = testsupport::uniquePostgresName("tz_");
  runOk(raw, "create table " + table + " (a int)");
  const std::string returning =
      "insert into " + table + " values (1) returning xmin::text = pg_current_xact_id()::text";
  const std::string listed =
      "select a, xmin::text = pg_current_xact_id()::text from " + table + " order by a";
  const PsqlRun psql = runPsqlFile(server_,
                                   "begin;\n" + returning + ";\ninsert into " + table +
                                       " values (2);\n" + listed + ";\nrollback;\n",
                                   {"-At"});
  EXPECT_EQ(psql.out, "t\n1|t\n2|t\n") << psql.err;
  echoStatements(raw);
  runOk(raw, "begin");
  const Ran written = runWithEnd(raw, returning);
  ASSERT_TRUE(written.rows.isResult()) << written.rows.failure().message;
  EXPECT_EQ(written.rows.result().rows, (std::vector<Row>{{BoolValue{true}}}));
  EXPECT_EQ(echoedStatements(written.end), std::vector<std::string>{returning});
  runOk(raw, "insert into " + table + " values (2)");
  EXPECT_EQ(runOk(raw, listed).rows,
            (std::vector<Row>{{IntValue{1}, BoolValue{true}}, {IntValue{2}, BoolValue{true}}}));
  for (const std::string& alone :
       {std::string("show datestyle"), "explain (costs off) select * from " + table}) {
    EXPECT_EQ(echoedStatements(runWithEnd(raw, alone).end), std::vector<std::string>{alone});
  }
  {
    ResourceScope scope;
    QueryStart start = raw.rcQuery("insert into " + table +
                                   " select g from generate_series(3, 5002) g returning a");
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult()) << result.failure().message;
    ASSERT_TRUE(result.result().rows->next().isResult());
    withinBound(
        raw, [&scope] { scope.cleanup(); }, std::chrono::seconds(60));
    const StatementEnd end = start.end();
    EXPECT_TRUE(end.ranToEnd);
    EXPECT_FALSE(end.undone);
    EXPECT_EQ(end.transaction, TransactionState::Open);
  }
  EXPECT_EQ(countOf(raw, "select count(*)::int from " + table), 5002);
  runOk(raw, "commit");
  runOk(raw, "drop table " + table);
}

// A read whose transaction fails as it ends (a deferred constraint's check, a commit canceled on
// the server, its connection cut after its last row while the server commits) fails, as psql
// reports it, did not run to its end, and keeps none of its work.
TEST_F(PostgresDriverTest, AReadWhoseCommitFailsFails) {
  RawConnection raw = connect();
  RawConnection watcher = connect();
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  // touch() inserts a row; a deferred trigger runs as the transaction commits.
  for (const std::string& sql : {
           "create schema " + schema,
           "create table " + schema + ".t (a int)",
           "create function " + schema +
               ".slow() returns trigger language plpgsql as "
               "$$ begin if new.a = 1 then perform pg_sleep(30); else raise exception "
               "'refused at commit'; end if; return null; end $$",
           "create constraint trigger at_commit after insert on " + schema +
               ".t deferrable initially deferred for each row execute function " + schema +
               ".slow()",
           "create function " + schema +
               ".touch(v int) returns int language sql as "
               "$$ insert into " +
               schema + ".t values (v) returning 1 $$",
       }) {
    runOk(watcher, sql);
  }
  const std::string pid = backendPid(raw);
  enum class Stop { None, Cancel, Cut };
  struct Case {
    int value;
    Stop stop;
    std::string failure;
  };
  // The cut last: the connection is gone after it.
  const Case cases[] = {{1, Stop::Cancel, "canceling statement due to user request"},
                        {2, Stop::None, "refused at commit"},
                        {1, Stop::Cut, ""}};
  for (const Case& c : cases) {
    auto read = std::async(std::launch::async, [&] {
      return runWithEnd(raw, "select " + schema + ".touch(" + std::to_string(c.value) + ")");
    });
    if (c.stop != Stop::None) {
      ASSERT_TRUE(waitUntilSleeping(watcher, pid));
      if (c.stop == Stop::Cancel) runOk(watcher, "select pg_cancel_backend(" + pid + ")");
      if (c.stop == Stop::Cut) raw.rcCutOff();
    }
    testsupport::readyWithin(read, "the read to end", std::chrono::seconds(30));
    const Ran ran = read.get();
    const Outcome<QueryRows>& outcome = ran.rows;
    ASSERT_TRUE(outcome.isFailure()) << c.failure;
    EXPECT_NE(outcome.failure().message.find(c.failure), std::string::npos)
        << outcome.failure().message;
    EXPECT_FALSE(ran.end.ranToEnd) << c.value;
  }
  raw.rcClose();
  // The server gives the cut statement's commit up once it finds its session gone.
  runOk(watcher, "select pg_cancel_backend(" + pid + ")");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sessionState(watcher, pid) != "gone" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(countOf(watcher, "select count(*)::int from " + schema + ".t"), 0);
  runOk(watcher, "drop schema " + schema + " cascade");
}

TEST_F(PostgresDriverTest, APipelineSkipsWhatFollowsAFailureOnlyUpToItsSync) {
  std::shared_ptr<PgConnection> conn = PgConnection::open(postgresConnInfo(
      {server_.host, server_.port, server_.database, server_.user, server_.password}));
  const std::string one = "select 1";
  const std::string divide = "select 1/0";
  const std::string two = "select 2";
  constexpr std::array<ExecStatusType, 2> kRowsOrError{PGRES_TUPLES_OK, PGRES_FATAL_ERROR};
  const std::array<PgCheckedStatement, 3> statements{{{"one", kRowsOrError, &one},
                                                      {"divide", kRowsOrError, &divide},
                                                      {"two", kRowsOrError, &two}}};
  struct Case {
    PgPipelineSync sync;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      // Even where a failure is accepted, a statement the server skipped is none.
      {PgPipelineSync::AtEnd,
       {"TuplesOk", "FatalError",
        "unexpected result status in two: "
        "PipelineAborted"}},
      {PgPipelineSync::AfterEach, {"TuplesOk", "FatalError", "TuplesOk"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> outcomes;
    for (auto& [outcome, state] : pipelineChecked(*conn, statements, c.sync)) {
      outcomes.push_back(outcome.isFailure()
                             ? outcome.failure().message
                             : pgResultStatusName(PQresultStatus(outcome.result().get())));
    }
    EXPECT_EQ(outcomes, c.outcomes) << static_cast<int>(c.sync);
    // The connection left pipeline mode: a statement sent alone runs as before.
    EXPECT_TRUE(execChecked("after", {PGRES_TUPLES_OK}, *conn, one).isResult());
    EXPECT_EQ(conn->transactionStatus(), PQTRANS_IDLE);
  }
  conn->close();
  const auto closed = pipelineChecked(*conn, statements, PgPipelineSync::AtEnd);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    ASSERT_TRUE(closed[i].first.isFailure()) << i;
    EXPECT_EQ(closed[i].first.failure().message,
              "missing result in " + std::string(statements[i].label) + ": connection is closed");
  }
}

// A read the server refuses before it runs leaves nothing open: on an idle connection nothing,
// inside the user's transaction the transaction failed as psql leaves it. Inside it a syntax error
// sends the text again alone, after the savepoint has undone the refusal. (The server echoes no
// statement it cannot parse; one sent alone it echoes once parsed, one of a pipeline only once it
// runs.)
TEST_F(PostgresDriverTest, ARefusedReadLeavesNothingOpen) {
  EventLog log;
  RawConnection raw = connect(&log);
  RawConnection watcher = connect();
  const std::string pid = backendPid(raw);
  echoStatements(raw);
  struct Case {
    bool usersTransaction;
    std::string sql;
    std::string failure;
    std::vector<std::string> echoed;
    bool fallback;
  };
  const std::string missing = "select * from lumra_no_such_table";
  const std::string missingText = "relation \"lumra_no_such_table\" does not exist";
  const Case cases[] = {
      {false, "select * from", "syntax error at end of input", {}, false},
      {false, missing, missingText, {missing}, false},
      {true,
       "select * from",
       "syntax error at end of input",
       {"savepoint lumra_savepoint_S", "rollback to savepoint lumra_savepoint_S",
        "release savepoint lumra_savepoint_S"},
       true},
      {true, missing, missingText, {"savepoint lumra_savepoint_S"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql + (c.usersTransaction ? " inside the user's transaction" : ""));
    if (c.usersTransaction) runOk(raw, "begin");
    Ran ran = runWithEnd(raw, c.sql);
    const Outcome<QueryRows>& refused = ran.rows;
    EXPECT_EQ(echoedStatements(ran.end), c.echoed);
    ASSERT_TRUE(refused.isFailure());
    EXPECT_NE(refused.failure().message.find(c.failure), std::string::npos)
        << refused.failure().message;
    const std::vector<std::string> events = log.written();
    EXPECT_EQ(events.back().find(R"("didFallback":true)") != std::string::npos, c.fallback)
        << events.back();
    EXPECT_EQ(sessionState(watcher, pid),
              c.usersTransaction ? "idle in transaction (aborted)" : "idle");
    if (c.usersTransaction) runOk(raw, "rollback");
  }
}

TEST_F(PostgresDriverTest, AFailingFirstBatchIsTheOutcomeAndLeavesNothingOpen) {
  RawConnection raw = connect();
  RawConnection watcher = connect();
  const std::string pid = backendPid(raw);
  // Planned without fault, it fails as it runs, within its first batch.
  const std::string failing = "select 1 / (g - 2) from generate_series(1, 3) g";
  for (const bool usersTransaction : {false, true}) {
    if (usersTransaction) runOk(raw, "begin");
    Outcome<QueryRows> read = run(raw, failing);
    ASSERT_TRUE(read.isFailure()) << usersTransaction;
    EXPECT_NE(read.failure().message.find("division by zero"), std::string::npos)
        << usersTransaction << ": " << read.failure().message;
    if (!usersTransaction) {
      EXPECT_EQ(sessionState(watcher, pid), "idle");
      continue;
    }
    // The user's transaction is left as the failed statement left it, open for the user to end.
    EXPECT_EQ(sessionState(watcher, pid), "idle in transaction (aborted)");
    runOk(raw, "rollback");
  }
  EXPECT_EQ(runOk(raw, "select 1").rows.size(), 1u);
}

// A cancel that lands while the server plans the read ends it with the server's message; inside
// the user's transaction that failure leaves the transaction failed, with nothing more sent.
TEST_F(PostgresDriverTest, ACancelWhileTheReadIsPlannedEndsIt) {
  RawConnection raw = connect();
  RawConnection watcher = connect();
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  // Immutable, so the planner runs it.
  runOk(watcher, "create schema " + schema);
  runOk(watcher, "create function " + schema +
                     ".slow() returns int immutable language plpgsql as "
                     "$$ begin perform pg_sleep(30); return 1; end $$");
  const std::string pid = backendPid(raw);
  echoStatements(raw);
  for (const bool usersTransaction : {false, true}) {
    SCOPED_TRACE(usersTransaction ? "inside the user's transaction" : "idle");
    if (usersTransaction) runOk(raw, "begin");
    const std::string slow = "select " + schema + ".slow()";
    QueryStart start = raw.rcQuery(slow);
    std::future<std::string> result = failureInBackground(start);
    ASSERT_TRUE(waitUntilSleeping(watcher, pid));
    start.cancel();
    testsupport::readyWithin(result, "the statement to end once cancelled",
                             std::chrono::seconds(25));
    EXPECT_NE(result.get().find("canceling statement due to user request"), std::string::npos);
    EXPECT_EQ(echoedStatements(start.end()),
              usersTransaction ? std::vector<std::string>{"savepoint lumra_savepoint_S"}
                               : std::vector<std::string>{slow});
    EXPECT_EQ(sessionState(watcher, pid),
              usersTransaction ? "idle in transaction (aborted)" : "idle");
    if (usersTransaction) runOk(raw, "rollback");
  }
  runOk(watcher, "drop schema " + schema + " cascade");
}

// A read's rows come 1000 to a batch, whatever the size of its result, from the one statement
// sent, on an idle connection and inside the user's transaction alike (where the statement
// follows the savepoint in its pipeline: a result held whole would come as one batch).
TEST_F(PostgresDriverTest, ReadRowsComeInBatchesOfAThousand) {
  RawConnection raw = connect();
  echoStatements(raw);
  const std::pair<int, std::vector<std::size_t>> cases[] = {
      {0, {}}, {999, {999}}, {1000, {1000}}, {2001, {1000, 1000, 1}}};
  for (const bool usersTransaction : {false, true}) {
    if (usersTransaction) runOk(raw, "begin");
    for (const auto& [rows, batches] : cases) {
      const std::string query = "select g from generate_series(1, " + std::to_string(rows) + ") g";
      ResourceScope scope;
      QueryStart start = raw.rcQuery(query);
      Outcome<QueryResult> result = start.result(scope);
      ASSERT_TRUE(result.isResult()) << rows;
      std::vector<std::size_t> sizes;
      for (auto batch = result.result().rows->next(); batch.isResult() && batch.result();
           batch = result.result().rows->next()) {
        sizes.push_back(batch.result()->size());
      }
      scope.cleanup();
      EXPECT_EQ(sizes, batches) << rows << (usersTransaction ? " in the user's transaction" : "");
      const std::vector<std::string> echoed = echoedStatements(start.end());
      EXPECT_EQ(std::count(echoed.begin(), echoed.end(), query), 1) << rows;
    }
    if (usersTransaction) runOk(raw, "rollback");
  }
}

// A million rows of some 200 bytes (about 210 MB) through a path with a 10 ms round trip pass
// with the memory of a few batches: the server sends only as fast as the reader takes them in,
// and no more than a batch is held. (Under AddressSanitizer freed memory waits in a quarantine of
// its own, so the peak there says nothing; the rows are still all read.)
TEST_F(PostgresDriverTest, AMillionRowsThroughASlowPathKeepMemoryFlat) {
  constexpr std::size_t kInFlight = std::size_t{4} << 20;
  bench::DelayRelay relay(bench::DelayRelaySettings{server_.host, std::stoi(server_.port),
                                                    std::chrono::milliseconds(5), kInFlight});
  RawConnection raw = connectThrough(relay);
  const testsupport::PeakMeter meter(::getpid());
  ResourceScope scope;
  QueryStart start =
      raw.rcQuery("select generate_series(1, 1000000) as g, repeat('x', 200) as padding");
  Outcome<QueryResult> result = start.result(scope);
  ASSERT_TRUE(result.isResult()) << result.failure().message;
  std::size_t rows = 0;
  for (auto batch = result.result().rows->next(); batch.isResult() && batch.result();
       batch = result.result().rows->next()) {
    rows += batch.result()->size();
  }
  scope.cleanup();
  EXPECT_EQ(rows, 1'000'000u);
  const std::size_t growth = meter.growth();
  std::cout << "measured: peak growth over a million rows: " << growth / (1 << 20) << " MiB"
            << std::endl;
  if (kMeasurable) {
    EXPECT_LT(growth, std::size_t{64} << 20);
  }
  raw.rcClose();
}

// Every kind of statement that returns rows streams them a batch at a time, alone and inside the
// user's transaction: 3,000,000 rows cost the reader the memory of a few batches (a ceiling on the
// test's own address space makes a road that holds them all fail an allocation by name, not take
// the machine's memory). A query its reader stops after the first batch is undone, the user's
// transaction going on as it was. A change with RETURNING, an EXECUTE and a FETCH have run to
// their end by the time their first row comes (the server makes all their rows before it sends
// one, and no cancel stops the sending), so they are read to their end and kept, as their end
// says. Where the peak says nothing (under the sanitizers) fewer rows show the same ends.
TEST_F(PostgresDriverTest, EveryKindOfStatementWithRowsStreamsThemAndItsEndSaysWhatStays) {
  const std::int64_t rows = kMeasurable ? 3'000'000 : 200'000;
  RawConnection raw = connect();
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  const std::string big = schema + ".big";
  const std::string sink = schema + ".sink";
  runOk(raw, "create schema " + schema);
  runOk(raw, "create unlogged table " + big +
                 " as select g as a, 'row ' || g as b, g * 0.5::float8 as c"
                 " from generate_series(1, " +
                 std::to_string(rows) + ") g");
  runOk(raw, "create unlogged table " + sink + " as select * from " + big + " where a <= 100000");
  runOk(raw, "prepare lumra_every_kind as select * from " + big);
  struct Kind {
    std::string name;
    std::string sql;
    std::string before;          // inside the user's transaction only, when not empty
    bool madeWhole = false;      // the server makes all its rows before it sends the first
    std::int64_t kept = 100000;  // the sink's rows with c > 0 afterwards
  };
  const Kind kinds[] = {
      {"table", "table " + big, ""},
      {"with", "with r as (select * from " + big + ") select * from r", ""},
      {"insert returning", "insert into " + sink + " select * from " + big + " returning *", "",
       true, 100000 + rows},
      {"update returning", "update " + sink + " set c = -c returning *", "", true, 0},
      {"delete returning", "delete from " + sink + " returning *", "", true, 0},
      {"execute", "execute lumra_every_kind", "", true},
      {"fetch", "fetch all from lumra_every_kind_cursor",
       "declare lumra_every_kind_cursor no scroll cursor for select * from " + big, true},
  };
  const QueryHeader columns{
      {"a", ColumnType::IntType}, {"b", ColumnType::TextType}, {"c", ColumnType::DoubleType}};
  for (const Kind& kind : kinds) {
    for (const bool usersTransaction : {false, true}) {
      if (!kind.before.empty() && !usersTransaction) continue;
      SCOPED_TRACE(kind.name + (usersTransaction ? " inside the user's transaction" : " alone"));
      const bool change = kind.kept != 100000;
      if (change) {
        runOk(raw, "truncate " + sink);
        runOk(raw, "insert into " + sink + " select * from " + big + " where a <= 100000");
      }
      if (usersTransaction) runOk(raw, "begin");
      if (!kind.before.empty()) runOk(raw, kind.before);
      const testsupport::PeakMeter meter(::getpid());
      StatementEnd end;
      {
        const testsupport::AddressSpaceCeiling ceiling(std::size_t{1} << 30);
        ResourceScope scope;
        QueryStart start = raw.rcQuery(kind.sql);
        Outcome<QueryResult> result = start.result(scope);
        ASSERT_TRUE(result.isResult()) << result.failure().message;
        EXPECT_EQ(result.result().header, columns);
        Outcome<std::optional<RowBatch>> batch = result.result().rows->next();
        ASSERT_TRUE(batch.isResult() && batch.result()) << "no first batch";
        EXPECT_EQ(batch.result()->size(), 1000u);
        withinBound(
            raw, [&scope] { scope.cleanup(); }, std::chrono::seconds(60));
        end = start.end();
      }
      const std::size_t growth = meter.growth();
      std::cout << "measured: " << kind.name << (usersTransaction ? " in a transaction" : "")
                << ": peak growth " << growth / (1 << 20) << " MiB" << std::endl;
      if (kMeasurable) {
        EXPECT_LT(growth, std::size_t{64} << 20);
      }
      EXPECT_EQ(end.ranToEnd, kind.madeWhole);
      EXPECT_EQ(end.undone, !kind.madeWhole);
      EXPECT_EQ(end.transaction,
                usersTransaction ? TransactionState::Open : TransactionState::Idle);
      // What the end says is what the table holds, and the user's transaction takes statements.
      EXPECT_EQ(countOf(raw, "select count(*)::int from " + sink + " where c > 0"), kind.kept);
      if (usersTransaction) runOk(raw, "rollback");
    }
  }
  runOk(raw, "deallocate lumra_every_kind");
  runOk(raw, "drop schema " + schema + " cascade");
}

// What each kind of statement gives (its columns and values, its failure with LINE and caret)
// is what the same text sent as one query (PQexec) and decoded gives.
TEST_F(PostgresDriverTest, StatementsOfEveryKindGiveWhatTheServerSendsForThem) {
  RawConnection raw = connect();
  std::shared_ptr<PgConnection> plain = PgConnection::open(postgresConnInfo(
      {server_.host, server_.port, server_.database, server_.user, server_.password}));
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  runOk(raw, "create schema " + schema);
  runOk(raw, "create table " + schema +
                 ".v (i int, t text, d float8, n numeric, day date, at timestamptz, b bytea, "
                 "f bool, span interval)");
  runOk(raw, "insert into " + schema +
                 ".v values (1, 'one', '-0', 1.50, '31100-01-01', 'infinity', '\\x00ff', true, "
                 "'1 day'), (2, null, 'NaN', null, '0044-03-15 BC', '2020-01-01 10:00+02', null, "
                 "null, null)");
  runOk(raw, "create procedure " + schema +
                 ".p(inout x int, out y text) language plpgsql as $$ begin x := x + 1; "
                 "y := 'out'; end $$");
  const std::string table = schema + ".v";
  const std::string statements[] = {
      "table " + table,
      "values (1, 'a'), (2, null)",
      "with r as (select * from " + table + ") select t, d from r order by i",
      "show DateStyle",
      "explain (costs off) select * from " + table,
      "call " + schema + ".p(41, null)",
      "insert into " + table + " (i) values (3) returning i, t",
      "fetch all from lumra_compared_cursor",
      "select 1/0",
      "table " + schema + ".nosuch",
      "select 1,\n  nosuch",
      "select $1",
      "select 2, $1",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    // Inside the user's transaction, where a statement with rows goes in a savepoint of its own.
    const bool inTransaction = sql.starts_with("fetch") || sql.starts_with("select 2");
    const std::string declare =
        "declare lumra_compared_cursor no scroll cursor for select * from " + table;
    if (inTransaction) {
      for (const char* step : {"begin", declare.c_str()}) {
        runOk(raw, step);
        ASSERT_TRUE(plain->exec(step).result);
      }
    }
    Outcome<QueryRows> streamed = run(raw, sql);
    Outcome<QueryRows> whole = [&]() -> Outcome<QueryRows> {
      Outcome<PgResultPtr> sent =
          execChecked("query", {PGRES_TUPLES_OK, PGRES_COMMAND_OK}, *plain, sql);
      if (sent.isFailure()) return std::move(sent).failure();
      const PGresult* result = sent.result().get();
      PgCellReading reading;
      const std::vector<PgColumn> described = describePgColumns(result, reading);
      RowBatch rows;
      if (appendPgRows(result, described, reading, 0, PQntuples(result), rows)) {
        return Failure{"a value that cannot be read"};
      }
      return QueryRows{pgQueryHeader(described), std::move(rows)};
    }();
    ASSERT_EQ(streamed.isResult(), whole.isResult())
        << (streamed.isFailure() ? streamed.failure().message : whole.failure().message);
    if (streamed.isResult()) {
      // Compared as displayed, where a NaN is one value.
      const auto shown = [](const QueryRows& rows) {
        std::vector<std::string> out;
        for (const HeaderColumn& column : rows.header) {
          out.push_back(column.name + " " + std::to_string(static_cast<int>(column.type)));
        }
        for (const Row& row : rows.rows) out.push_back(showRow(row));
        return out;
      };
      EXPECT_FALSE(streamed.result().rows.empty());
      EXPECT_EQ(shown(streamed.result()), shown(whole.result()));
    } else {
      EXPECT_EQ(streamed.failure().message, whole.failure().message);
    }
    if (inTransaction) {
      runOk(raw, "rollback");
      plain->exec("rollback");
    }
  }
  plain->close();
  runOk(raw, "drop schema " + schema + " cascade");
}

// A read its reader stops asks the server once to cancel it, and ends: what the server sent
// until then is read and dropped, on an idle connection and in a savepoint of its own, where the
// user's transaction then goes on. The relay counts the connections: the session's, and one for
// each cancel request.
TEST_F(PostgresDriverTest, AStoppedReadAsksTheServerOnceToCancelItAndEnds) {
  bench::DelayRelay relay(bench::DelayRelaySettings{server_.host, std::stoi(server_.port),
                                                    std::chrono::microseconds(0)});
  RawConnection raw = connectThrough(relay);
  for (const bool usersTransaction : {false, true}) {
    SCOPED_TRACE(usersTransaction ? "inside the user's transaction" : "alone");
    if (usersTransaction) runOk(raw, "begin");
    const std::size_t connections = relay.accepted();
    ResourceScope scope;
    // In the select list the rows are made as they are sent; a function in FROM would be stored
    // whole on the server first.
    QueryStart start = raw.rcQuery("select generate_series(1, 1000000000), repeat('x', 100)");
    Outcome<QueryResult> result = start.result(scope);
    ASSERT_TRUE(result.isResult()) << result.failure().message;
    ASSERT_TRUE(result.result().rows->next().isResult());
    withinBound(
        raw, [&scope] { scope.cleanup(); }, std::chrono::seconds(30));
    EXPECT_EQ(relay.accepted() - connections, 1u) << "cancel requests sent for one stop";
    const StatementEnd end = start.end();
    EXPECT_FALSE(end.ranToEnd);
    EXPECT_TRUE(end.undone);
    EXPECT_EQ(countOf(raw, "select 1"), 1);
    if (usersTransaction) runOk(raw, "rollback");
  }
  raw.rcClose();
}

// The server's notices and warnings of a statement come with it, as psql prints them, bounded,
// also those before its failure, and none reaches standard error.
TEST_F(PostgresDriverTest, NoticesComeWithTheirStatementBoundedAndNeverOnStandardError) {
  RawConnection raw = connect();
  runOk(raw,
        "create function pg_temp.noisy() returns int language plpgsql as "
        "$$ begin raise notice 'noisy'; return 1; end $$");
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back("NOTICE:  n" + std::to_string(i));
  struct Case {
    std::string sql;
    bool usersTransaction;
    std::string failure;  // empty: none
    std::vector<std::string> notices;
    std::size_t leftOut;
  };
  const Case cases[] = {
      {"drop table if exists lumra_no_such_table",
       false,
       "",
       {"NOTICE:  table \"lumra_no_such_table\" does not exist, skipping"},
       0},
      {"do $$ begin raise notice 'n'; raise warning 'w'; raise info 'i'; raise log 'l'; "
       "raise debug 'd'; end $$",
       false,
       "",
       {"NOTICE:  n", "WARNING:  w", "INFO:  i"},
       0},
      {"do $$ begin for i in 1..150 loop raise notice 'n%', i; end loop; end $$", false, "",
       hundred, 50},
      {"do $$ begin raise notice 'before'; raise exception 'boom'; end $$",
       false,
       "boom",
       {"NOTICE:  before"},
       0},
      {"select pg_temp.noisy()", true, "", {"NOTICE:  noisy"}, 0},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.usersTransaction) runOk(raw, "begin");
    Ran ran = runWithEnd(raw, c.sql);
    EXPECT_EQ(ran.rows.isFailure(), !c.failure.empty());
    if (ran.rows.isFailure()) {
      EXPECT_NE(ran.rows.failure().message.find(c.failure), std::string::npos);
    }
    EXPECT_EQ(ran.end.notices, c.notices);
    EXPECT_EQ(ran.end.noticesLeftOut, c.leftOut);
    if (c.usersTransaction) runOk(raw, "rollback");
  }
  // A long notice keeps its first 4 KiB, cut between characters.
  Ran longer = runWithEnd(raw, "do $$ begin raise notice '%', repeat('\u00e9', 5000); end $$");
  ASSERT_EQ(longer.end.notices.size(), 1u);
  const std::string& cut = longer.end.notices[0];
  EXPECT_LE(cut.size(), 4096u + 3);
  EXPECT_TRUE(cut.ends_with("\u00e9\u2026")) << cut.substr(cut.size() - 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A notice that cannot be kept, memory having run out inside libpq's notice callback, is counted
// as left out there: nothing is thrown through libpq, and the statement and its later notices go
// on as usual.
TEST_F(PostgresDriverTest, ANoticeThatCannotBeKeptIsLeftOutInsideLibpq) {
  std::shared_ptr<PgConnection> conn = PgConnection::open(postgresConnInfo(
      {server_.host, server_.port, server_.database, server_.user, server_.password}));
  conn->openNotices();
  const std::size_t failedBefore = FailingAllocations::failed();
  PgConnection::ExecResult sent;
  try {
    const FailingAllocations failing(2048);
    sent =
        conn->exec("do $$ begin raise notice '%', repeat('x', 3000); raise notice 'short'; end $$");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "thrown through libpq: " << e.what();
  }
  EXPECT_GT(FailingAllocations::failed(), failedBefore) << "no allocation failed";
  ASSERT_TRUE(sent.result) << sent.connectionError;
  EXPECT_EQ(PQresultStatus(sent.result.get()), PGRES_COMMAND_OK);
  const PgNotices notices = conn->takeNotices();
  EXPECT_EQ(notices.kept, std::vector<std::string>{"NOTICE:  short"});
  EXPECT_EQ(notices.leftOut, 1u);
  conn->close();
}

// What a script of one statement that fails comes to through the driver and through psql -f on
// the same server: the errors each printed, and what the server holds afterwards (the state query's
// one line, read once each has run, after reset has put the server back as it was before).
struct BesidePsql {
  std::vector<std::string> ours;
  std::vector<std::string> psqls;
  std::string stateAfterOurs;
  std::string stateAfterPsqls;
  StatementEnd failedEnd;  // the end of our statement that failed
};

BesidePsql runBesidePsql(const PostgresServer& server, RawConnection& raw,
                         const std::string& script, const std::vector<std::string>& reset,
                         const std::string& state) {
  BesidePsql beside;
  for (const std::string& step : reset) runOk(raw, step);
  const PsqlRun psql = runPsqlFile(server, script);
  EXPECT_TRUE(psql.status.has_value()) << script;
  beside.psqls = psqlErrors(psql.err);
  beside.stateAfterPsqls = psqlLines(server, state).at(0);
  for (const std::string& step : reset) runOk(raw, step);
  for (const std::string& statement : runStatements(script)) {
    Ran ran = runWithEnd(raw, statement);
    if (ran.rows.isResult()) continue;
    beside.ours.push_back(trimmedEnd(ran.rows.failure().message));
    beside.failedEnd = ran.end;
  }
  // The user's transaction that a failure left open ends as psql's ends with its session.
  if (raw.rcStatus() == ConnectionStatus::ConnectionOk) runOk(raw, "rollback");
  beside.stateAfterOurs = psqlLines(server, state).at(0);
  return beside;
}

// The driver's errors and the server's state afterwards are psql's, and the statement that failed
// did not run to its end: alone, the server's transaction undid it; inside the user's transaction,
// that transaction is left failed, to be undone with it.
void expectAsPsqlAndNotRunToItsEnd(const BesidePsql& beside, bool usersTransaction) {
  EXPECT_EQ(beside.ours, beside.psqls);
  EXPECT_EQ(beside.stateAfterOurs, beside.stateAfterPsqls);
  EXPECT_FALSE(beside.failedEnd.ranToEnd);
  EXPECT_EQ(beside.failedEnd.undone, !usersTransaction);
  EXPECT_EQ(beside.failedEnd.transaction,
            usersTransaction ? TransactionState::Failed : TransactionState::Idle);
}

// A statement the user sent once reaches the server once, also where it fails as it runs with the
// SQLSTATE of a syntax error (the EXECUTE of dynamic SQL, while it is planned, in a set-returning
// function, after rows were sent), as beside it a missing table and a division by zero: inside the
// user's transaction and alone, the errors are psql's for the same script, the sequence the
// function advances has advanced once and the table it writes holds what psql's leaves, and the
// end says what became of the statement.
TEST_F(PostgresDriverTest, AStatementThatFailsAsItRunsReachesTheServerOnce) {
  RawConnection raw = connect();
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  runOk(raw, "create schema " + schema);
  runOk(raw, "create sequence " + schema + ".seq");
  runOk(raw, "create table " + schema + ".t (a int)");
  // Each function takes a number from the sequence and writes a row before it fails.
  const std::string takes = "perform nextval('" + schema + ".seq'); ";
  const std::string writes = "insert into " + schema + ".t values (1); ";
  struct Case {
    std::string name;
    std::string returns;
    std::string body;  // after what it takes and writes
    std::string call;  // {t} stands for the function
    bool write = true;
  };
  const Case cases[] = {
      {"syntax_error", "int", "execute 'selec 1'; return 1;", "select {t}()"},
      // Immutable, so the planner runs it, once the text is read and before the statement runs;
      // it may write nothing.
      {"planned", "int immutable", "execute 'selec 1'; return 1;", "select {t}()", false},
      {"set_returning", "setof int", "return next 1; execute 'selec 1'; return;",
       "select * from {t}()"},
      {"after_rows", "int", "execute 'selec 1'; return 1;",
       "select g, case when g = 1500 then {t}() end from generate_series(1, 2000) g"},
      {"missing_table", "int", "execute 'select * from " + schema + ".nosuch'; return 1;",
       "select {t}()"},
      {"division", "int", "return 1 / (select count(*) from " + schema + ".t where a = 0);",
       "select {t}()"},
  };
  const std::vector<std::string> reset{"select setval('" + schema + ".seq', 1, false)",
                                       "truncate " + schema + ".t"};
  const std::string state =
      "select last_value || ' ' || is_called || ' ' || (select count(*) from " + schema +
      ".t) from " + schema + ".seq";
  for (const Case& c : cases) {
    const std::string function = schema + "." + c.name;
    runOk(raw, "create function " + function + "() returns " + c.returns +
                   " language plpgsql as $$ begin " + takes + (c.write ? writes : "") + c.body +
                   " end $$");
    const std::string call = withTable(c.call, function) + ";\n";
    for (const bool usersTransaction : {false, true}) {
      SCOPED_TRACE(c.name + (usersTransaction ? " inside the user's transaction" : " alone"));
      const std::string script = usersTransaction ? "begin;\n" + call + "rollback;\n" : call;
      const BesidePsql beside = runBesidePsql(server_, raw, script, reset, state);
      ASSERT_EQ(beside.ours.size(), 1u);
      // One number taken, and the row undone.
      EXPECT_EQ(beside.stateAfterPsqls, "1 true 0");
      expectAsPsqlAndNotRunToItsEnd(beside, usersTransaction);
    }
  }
  runOk(raw, "drop schema " + schema + " cascade");
}

// psql sends whole a text that its reading takes as one statement, as it takes a CREATE FUNCTION
// whose name is begin to open a body that only an END closes; the server then runs the statements
// in it one after another. When a later one fails, the first one's end has come, and still the
// text did not run to its end: alone, the server's own transaction undoes all of it (the function
// is not there); inside the user's transaction, the transaction is failed.
TEST_F(PostgresDriverTest, ATextSentWholeThatFailsAfterItsFirstStatementDidNotRunToItsEnd) {
  RawConnection raw = connect();
  const std::string schema = quoteIdentifier(testsupport::uniquePostgresName("s"));
  runOk(raw, "create schema " + schema);
  const std::string text = "create function " + schema +
                           ".begin() returns int language sql as $$select 1$$; select 1/0;\n";
  ASSERT_EQ(runStatements(text).size(), 1u) << "the run sends the text whole, as psql does";
  const std::vector<std::string> reset{"drop function if exists " + schema + ".begin()"};
  const std::string state =
      "select count(*) from pg_proc where proname = 'begin' and "
      "pronamespace = '" +
      schema + "'::regnamespace";
  for (const bool usersTransaction : {false, true}) {
    SCOPED_TRACE(usersTransaction ? "inside the user's transaction" : "alone");
    const BesidePsql beside =
        runBesidePsql(server_, raw, usersTransaction ? "begin;\n" + text : text, reset, state);
    EXPECT_EQ(beside.ours, std::vector<std::string>{"ERROR:  division by zero"});
    EXPECT_EQ(beside.stateAfterPsqls, "0");
    expectAsPsqlAndNotRunToItsEnd(beside, usersTransaction);
  }
  runOk(raw, "drop schema " + schema + " cascade");
}

// Inside the user's transaction a statement with rows goes in its savepoint's pipeline, and the
// pipeline speaks the extended protocol: while the statement runs, the server lists it in
// pg_cursors as its unnamed portal, where psql's statement is listed nowhere (as the README says).
// Alone it is listed nowhere, and once it is over, nothing of it is left listed.
TEST_F(PostgresDriverTest, InsideTheUsersTransactionAStatementWithRowsIsListedAsTheUnnamedPortal) {
  RawConnection raw = connect();
  const std::string listing = "select name, statement from pg_cursors";
  EXPECT_EQ(runOk(raw, listing).rows.size(), 0u);
  const PsqlRun psql = runPsqlFile(server_, "begin;\n" + listing + ";\ncommit;\n", {"-At"});
  EXPECT_EQ(psql.out, "") << psql.err;
  runOk(raw, "begin");
  const QueryRows inside = runOk(raw, listing);
  const std::vector<Row> itself{{TextValue{""}, TextValue{listing}}};
  EXPECT_EQ(inside.rows, itself);
  Ran after = runWithEnd(raw,
                         "do $$ begin raise notice '%', (select count(*) from pg_cursors); "
                         "end $$");
  EXPECT_EQ(after.end.notices, std::vector<std::string>{"NOTICE:  0"});
  runOk(raw, "commit");
}

// Inside the user's transaction the rows of a statement and their end can come, and the path to
// the server break before the answer of its savepoint's release does: the release failed, and so
// does the statement, which did not run to its end, whatever its rows said; nothing of the
// user's transaction is kept.
TEST_F(PostgresDriverTest, AStatementWhoseReleaseIsLostFails) {
  bench::DelayRelay relay(bench::DelayRelaySettings{server_.host, std::stoi(server_.port),
                                                    std::chrono::microseconds(0)});
  RawConnection raw = connectThrough(relay);
  RawConnection watcher = connect();
  const std::string table = quoteIdentifier(testsupport::uniquePostgresName("t"));
  runOk(watcher, "create table " + table + " (a int)");
  runOk(raw, "begin");
  runOk(raw, "insert into " + table + " values (1)");
  // The server's CommandComplete of the read: its last row has come before it.
  const char kReadComplete[] = "C\0\0\0\rSELECT 3";
  relay.cutAfterServerSends(std::string(kReadComplete, sizeof kReadComplete));
  const Ran ran = runWithEnd(raw, "select g from generate_series(1, 3) g");
  ASSERT_TRUE(ran.rows.isFailure()) << "the rows read as a success";
  EXPECT_NE(ran.rows.failure().message.find("server closed the connection unexpectedly"),
            std::string::npos)
      << ran.rows.failure().message;
  EXPECT_FALSE(ran.end.ranToEnd);
  EXPECT_EQ(ran.end.transaction, TransactionState::Unknown);
  EXPECT_EQ(raw.rcStatus(), ConnectionStatus::ConnectionBad);
  EXPECT_EQ(countOf(watcher, "select count(*)::int from " + table), 0);
  runOk(watcher, "drop table " + table);
}

}  // namespace
}  // namespace lumra::sql
