/*
 * Tests how a database connection is attempted, retried, timed out and routed, using fake driver
 * connects in place of real servers. The fakes count their runs and closes in shared atomics,
 * because an attempt may still be running on another thread after the call under test has
 * returned. Outcomes come back as variants, so a test first checks which alternative it holds and
 * then reads it. The later tests go through the real routing by database kind, but stop at a
 * missing driver, a bad port or a missing key, and the last ones check port text alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Sql/Connect/Connect.hpp"
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;
using namespace std::chrono_literals;

// Discards every event; these tests judge results and counters, not log output.
const logging::LogFn kNoLog = [](logging::RawLogEvent) {};

// A RawConnection whose close is counted, so a test can see who closed it.
RawConnection fakeRaw(std::shared_ptr<std::atomic<int>> closes) {
  // Only the status and close callbacks are filled in, so a test using this connection must not
  // call any other. The counter is held by shared_ptr because the close may happen on a thread
  // that outlives the test's own scope.
  RawConnection raw;
  raw.rcStatus = [] { return ConnectionStatus::ConnectionOk; };
  raw.rcClose = [closes] { ++*closes; };
  return raw;
}

using testsupport::eventually;

// Flattens a result into one string so a single EXPECT_EQ covers every outcome. A plain
// ConnectError gives its bare message; success and other failures such as a timeout are put in
// angle brackets, so a mismatch shows what came back instead.
std::string connectErrorText(const RawConnectResult& result) {
  const auto* failure = std::get_if<ConnectException>(&result);
  if (!failure) return "<connected>";
  const auto* error = std::get_if<ConnectError>(&failure->failure());
  return error ? error->message : "<" + showConnectException(failure->failure()) + ">";
}

// A driver connect that blocks until the test lets it finish.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex, and never reset, so a wait that starts after release returns at once.
  bool open = false;

  void release() {
    {
      // The flag changes under the lock, so a waiter cannot test it as false and then miss the
      // notification before it sleeps.
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void wait() {
    // The wait is bounded and its outcome ignored: if a test ends without calling release, the
    // blocked thread still goes on and finishes.
    std::unique_lock<std::mutex> lock(mutex);
    (void)changed.wait_for(lock, testsupport::kWaitBound, [this] { return open; });
  }
};

TEST(ConnectAttemptTest, BlockingConnectTimesOutAndItsLateConnectionIsClosed) {
  auto gate = std::make_shared<Gate>();
  auto closes = std::make_shared<std::atomic<int>>(0);
  DriverConnect connect = [gate, closes](const logging::LogFn&, const ConnectionInfo&) {
    gate->wait();
    return fakeRaw(closes);
  };

  // The gate is still shut, so the connect cannot return within the 100ms and the deadline decides
  // the result.
  const RawConnectResult result = tryConnectWith(connect, kNoLog, {}, 100ms);

  const auto* failure = std::get_if<ConnectException>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->failure(), ConnectFailure(ConnectTimeout{Picoseconds(100ms)}));
  // No connection exists yet, as the connect is still held at the gate. This makes the later count
  // of 1 attributable to the late connection.
  EXPECT_EQ(closes->load(), 0);
  gate->release();
  // The close happens on the attempt's thread at some moment after release, so the count is polled
  // rather than read once.
  EXPECT_TRUE(eventually([&] { return closes->load() == 1; }))
      << "the connection made after the deadline was not closed";
}

TEST(ConnectAttemptTest, AnAbandonedAttemptStopsRetrying) {
  auto gate = std::make_shared<Gate>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  // Held by the attempt's copy of the connect, so its count falls back once that thread ends.
  auto alive = std::make_shared<int>(0);
  DriverConnect connect = [gate, runs, alive](const logging::LogFn&,
                                              const ConnectionInfo&) -> RawConnection {
    // Only the first run blocks. A retry would pass straight through and raise the count to 2,
    // which the final check would catch.
    if (++*runs == 1) gate->wait();
    throw PgConnectError(std::string(kBrokenSslNegotiationText));
  };

  // Moved rather than copied: a copy left in this scope would keep a reference to alive, and the
  // wait for a use count of 1 could not succeed.
  const RawConnectResult result = tryConnectWith(std::move(connect), kNoLog, {}, 50ms);

  EXPECT_FALSE(std::holds_alternative<RawConnection>(result));
  gate->release();
  // Waiting for the attempt to drop its captures comes before reading runs, since a count read
  // earlier could miss a retry still to come.
  EXPECT_TRUE(eventually([&] { return alive.use_count() == 1; }));
  EXPECT_EQ(runs->load(), 1) << "the attempt went on retrying after the caller gave up";
}

TEST(ConnectAttemptTest, ResultAndFailuresComeBackAsValues) {
  auto closes = std::make_shared<std::atomic<int>>(0);
  const RawConnectResult ok = tryConnectWith(
      [closes](const logging::LogFn&, const ConnectionInfo&) { return fakeRaw(closes); }, kNoLog,
      {});
  ASSERT_TRUE(std::holds_alternative<RawConnection>(ok));
  EXPECT_EQ(closes->load(), 0) << "a connection handed out must stay open";

  const RawConnectResult failed = tryConnectWith(
      [](const logging::LogFn&, const ConnectionInfo&) -> RawConnection {
        throw PgConnectError("password authentication failed for user \"u\"");
      },
      kNoLog, {});
  EXPECT_EQ(connectErrorText(failed), "password authentication failed for user \"u\"");

  // Throws an int, which is not a std::exception and carries no text, so a fixed message has to
  // stand in for it.
  const RawConnectResult odd = tryConnectWith(
      [](const logging::LogFn&, const ConnectionInfo&) -> RawConnection { throw 42; }, kNoLog, {});
  EXPECT_EQ(connectErrorText(odd), "unknown failure");
}

TEST(ConnectAttemptTest, RetriesOnlyTheBrokenSslNegotiation) {
  const std::string retryText = "could not send SSL negotiation packet: Broken pipe\n";
  struct Case {
    std::string name;
    std::function<void()> fail;  // throws the failure
    int failuresBeforeSuccess;   // -1: fails every time
    int expectedRuns;
    bool connects;
  };
  // Both the text and the exception type decide whether a failure is retried: the last row throws
  // the retryable text as a support::Error and expects a single run, while the system_error row
  // expects a second one.
  const std::vector<Case> cases = {
      {"twice then success", [&] { throw PgConnectError(retryText); }, 2, 3, true},
      {"always", [&] { throw PgConnectError(retryText); }, -1, kMaxConnectAttempts, false},
      {"system error with the text",
       [&] { throw std::system_error(std::make_error_code(std::errc::broken_pipe), retryText); }, 1,
       2, true},
      {"another negotiation failure",
       [] { throw PgConnectError("could not send SSL negotiation packet: Connection reset"); }, -1,
       1, false},
      {"not an I/O error", [&] { throw support::Error(support::ErrorKind::External, retryText); },
       -1, 1, false},
  };
  for (const Case& c : cases) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto closes = std::make_shared<std::atomic<int>>(0);
    DriverConnect connect = [&c, runs, closes](const logging::LogFn&, const ConnectionInfo&) {
      const int run = ++*runs;
      // With failuresBeforeSuccess at 2, runs 1 and 2 throw and run 3 returns a connection, giving
      // 3 expected runs. With -1 every run throws, so the count shows where the retrying stops.
      if (c.failuresBeforeSuccess < 0 || run <= c.failuresBeforeSuccess) c.fail();
      return fakeRaw(closes);
    };
    const RawConnectResult result = tryConnectWith(connect, kNoLog, {});
    EXPECT_EQ(runs->load(), c.expectedRuns) << c.name;
    EXPECT_EQ(std::holds_alternative<RawConnection>(result), c.connects) << c.name;
  }
}

TEST(ConnectDatabaseTest, DirectPathPassesSettingsUnchangedAndReconnectsIndependently) {
  auto seen = std::make_shared<std::vector<ConnectionInfo>>();
  auto mutex = std::make_shared<std::mutex>();
  auto closes = std::make_shared<std::atomic<int>>(0);
  DriverConnect connect = [seen, mutex, closes](const logging::LogFn&, const ConnectionInfo& info) {
    // The connect may run on a thread other than the test's, so the vector is only touched under
    // this lock.
    std::lock_guard<std::mutex> lock(*mutex);
    seen->push_back(info);
    return fakeRaw(closes);
  };
  ConnectionInfo info = connectionInfoOfType(DBType::DBPostgres);
  // Text that could not be resolved to a port shows that the direct path hands the settings to the
  // driver without parsing them.
  info.ciPort = "not a port";
  info.ciUseSsh = false;

  ConnectResult first = connectDatabaseWith(connect, kNoLog, ssh::KnownHostsDB{}, info);
  ASSERT_TRUE(std::holds_alternative<Connection>(first));
  Connection& connection = std::get<Connection>(first);
  ConnectResult second = connection.cReconnect();
  ASSERT_TRUE(std::holds_alternative<Connection>(second));
  // Reconnects from a connection that was itself made by reconnecting, so the ability must carry
  // over to each new connection.
  ConnectResult third = std::get<Connection>(second).cReconnect();
  ASSERT_TRUE(std::holds_alternative<Connection>(third));

  std::lock_guard<std::mutex> lock(*mutex);
  ASSERT_EQ(seen->size(), 3u);
  for (const ConnectionInfo& each : *seen) EXPECT_EQ(each, info);
  EXPECT_EQ(closes->load(), 0) << "reconnecting must not close the old connection";
  // Three connections share one counter, so a count of 1 shows that closing the first leaves the
  // other two open.
  connection.cClose();
  EXPECT_EQ(closes->load(), 1);
}

TEST(ConnectDatabaseTest, SshSettingsChooseTheBranchExceptForBigQuery) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  DriverConnect connect = [runs](const logging::LogFn&, const ConnectionInfo&) {
    ++*runs;
    return fakeRaw(std::make_shared<std::atomic<int>>(0));
  };
  ConnectionInfo bigQuery = connectionInfoOfType(DBType::DBBigQuery);
  // SSH is requested, yet the driver is expected to run directly for this kind.
  bigQuery.ciUseSsh = true;
  EXPECT_TRUE(std::holds_alternative<Connection>(
      connectDatabaseWith(connect, kNoLog, ssh::KnownHostsDB{}, bigQuery)));
  EXPECT_EQ(runs->load(), 1);

  ConnectionInfo postgres = connectionInfoOfType(DBType::DBPostgres);
  postgres.ciUseSsh = true;
  // A missing hostname makes the SSH branch fail with its own message, which identifies the branch
  // without needing an SSH server.
  postgres.ciSshHost = std::nullopt;
  const ConnectResult tunnelled =
      connectDatabaseWith(connect, kNoLog, ssh::KnownHostsDB{}, postgres);
  ASSERT_TRUE(std::holds_alternative<ConnectException>(tunnelled));
  EXPECT_EQ(std::get<ConnectException>(tunnelled).failure(),
            ConnectFailure(ConnectError{"Please check your SSH hostname."}));
  // The single run is the BigQuery one from above; a direct Postgres connect would have made it 2.
  EXPECT_EQ(runs->load(), 1) << "the SSH branch must not connect directly";
}

TEST(ConnectByKindTest, BothSqlServerKindsReachTheSqlServerDriver) {
  ::unsetenv("LUMRA_SQLSERVER_ODBC_DRIVER");
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", "Lumra MariaDB", 1);
  // Environment variables are process-wide, so the setup fixes both: with only the MySQL driver
  // set, the missing-driver text for SQL Server shows which driver each kind looked for.
  for (DBType kind : {DBType::DBSqlServer, DBType::DBSqlWarehouse}) {
    EXPECT_EQ(connectErrorText(tryConnectByKind(kNoLog, connectionInfoOfType(kind))),
              missingOdbcDriverText(DBType::DBSqlServer))
        << entity::dbTypeText(kind);
  }
  ::unsetenv("LUMRA_MYSQL_ODBC_DRIVER");
}

// The ODBC drivers read a port as C's atoi does (the MariaDB driver takes "x" for its default
// port and "99999" for 34463, another server than the one named), so for their kinds a port text
// that names no port is refused before any driver is reached; an absent or blank one leaves the
// driver its default, and one that names a port reaches it (here: no driver is set).
TEST(ConnectByKindTest, AnOdbcPortThatNamesNoPortIsRefusedBeforeTheDriver) {
  ::unsetenv("LUMRA_SQLSERVER_ODBC_DRIVER");
  ::unsetenv("LUMRA_MYSQL_ODBC_DRIVER");
  for (DBType kind : {DBType::DBMySQL, DBType::DBSqlServer}) {
    ConnectionInfo info = connectionInfoOfType(kind);
    // Covers non-numeric text, values outside 1 to 65535 and trailing characters. The padded "
    // 65536 " is one past the top and also shows that the message quotes the trimmed text.
    for (const char* port : {"x", "99999", "0", "-1", "3306x", " 65536 "}) {
      info.ciPort = port;
      EXPECT_EQ(connectErrorText(tryConnectByKind(kNoLog, info)),
                "Invalid port: " + trimPortText(port))
          << entity::dbTypeText(kind) << " " << port;
    }
    // Reaching the missing-driver message proves the port check let the value through. The last
    // one is hexadecimal with padding: 0x0cea is 3306.
    for (const std::optional<std::string>& port :
         {std::optional<std::string>(), std::optional<std::string>(" "),
          std::optional<std::string>("3306"), std::optional<std::string>(" 0x0cea ")}) {
      info.ciPort = port;
      EXPECT_EQ(connectErrorText(tryConnectByKind(kNoLog, info)), missingOdbcDriverText(kind))
          << entity::dbTypeText(kind) << " " << port.value_or("(none)");
    }
  }
}

TEST(ConnectByKindTest, BigQueryReachesItsDriver) {
  ConnectionInfo info = connectionInfoOfType(DBType::DBBigQuery);
  // Without a key the attempt ends in an error specific to BigQuery, which shows the routing
  // without contacting the service.
  info.ciBigQueryKey = std::nullopt;
  EXPECT_EQ(connectErrorText(tryConnectByKind(kNoLog, info)),
            "'Service Account Key' is required to make BigQuery connections.");
}

TEST(PortTextTest, SshAndDatabasePortTexts) {
  auto ssh = [](std::optional<std::string> port) {
    ConnectionInfo info;
    info.ciSshPort = std::move(port);
    return sshPortText(info);
  };
  EXPECT_EQ(ssh(std::nullopt), "22");
  EXPECT_EQ(ssh("  2222 "), "2222");
  EXPECT_EQ(ssh("   "), "22");
  // The literal is split because a hex escape takes in all hex digits that follow it; written as
  // one piece, the 2222 would become part of the escape.
  EXPECT_EQ(ssh("\xC2\xA0"
                "2222\xE3\x80\x80"),
            "2222");  // U+00A0, U+3000
  EXPECT_EQ(ssh("\xC2\x85"
                "2222"),
            "\xC2\x85"
            "2222");  // U+0085 is kept
  EXPECT_EQ(ssh("\xE2\x80\xA8"
                "2222"),
            "\xE2\x80\xA8"
            "2222");  // U+2028 is no space separator

  auto db = [](DBType kind, std::optional<std::string> port) {
    ConnectionInfo info = connectionInfoOfType(kind);
    info.ciPort = std::move(port);
    return dbPortText(info);
  };
  EXPECT_EQ(db(DBType::DBRedshift, std::nullopt), "5439");
  // A blank port counts as absent and falls back to the default for the kind, just as a missing
  // one does.
  EXPECT_EQ(db(DBType::DBSqlWarehouse, " "), "1433");
  EXPECT_EQ(db(DBType::DBGreenplum, std::nullopt), "5432");
  EXPECT_EQ(db(DBType::DBMySQL, std::nullopt), "3306");
  EXPECT_EQ(db(DBType::DBPostgres, "\t6543"), "6543");
}

TEST(PortTextTest, ResolvePort) {
  // An empty optional means the text must be refused. Prefixed forms are read in their base, so
  // 0x16 and 0o26 are both 22. The row 0x10016 is 65558, which would wrap to 22 in 16 bits, so the
  // range has to be checked before narrowing; the 23-digit row exceeds even 64 bits.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"22", 22},      {"(22)", 22},     {"((5432))", 5432},
      {"0x16", 22},    {"0X1f", 31},     {"0o26", 22},
      {"0O26", 22},    {"65535", 65535}, {"22a", {}},
      {"", {}},        {"-22", {}},      {"0", {}},
      {"65536", {}},   {"70000", {}},    {"+22", {}},
      {"2 2", {}},     {"0x", {}},       {"0o9", {}},
      {"(22", {}},     {"22.0", {}},     {"99999999999999999999999", {}},
      {"0x10016", {}},
  };
  for (const auto& [text, expected] : cases) {
    const auto result = resolvePort(text);
    if (expected) {
      ASSERT_TRUE(std::holds_alternative<std::uint16_t>(result)) << text;
      EXPECT_EQ(std::get<std::uint16_t>(result), *expected) << text;
    } else {
      ASSERT_TRUE(std::holds_alternative<ConnectError>(result)) << text;
      // The message repeats the text exactly as given, including the empty string.
      EXPECT_EQ(std::get<ConnectError>(result).message, "Invalid port: " + text);
    }
  }
}

}  // namespace
}  // namespace lumra::sql
