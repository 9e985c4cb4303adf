/*
 * Exercises how the client opens, checks and closes its database connection. The early tests call
 * the status check and the failure-to-JSON mapping directly, with scripted drivers built by probe
 * or HangingConnection. The fixture tests dispatch requests in process: call runs a route, the
 * route asks nextConnect for a connection, and the FakeDb behind that connection stays shared with
 * the test, which changes its answers and counts its closes. Gate stops a connect or a schema load
 * at a known point so that another step can run against it. The last fixture repeats this over a
 * stored-connections file that can be read but not replaced.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "Client/Client.hpp"
#include "Client/Routes/ConnectionRoutes.hpp"
#include "Client/Routes/StoredConnectionRoutes.hpp"
#include "Http/FailureStatus.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/JsonMembers.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using sql::ConnectionStatus;
using support::Json;
using support::JsonObject;

const entity::Bid kId("aaaaaaaaaaaaaaaa");

// Builds a fake rcQuery. The SQL is recorded when the query starts, not when its result is
// fetched, so the size of seen counts started probes. seen is borrowed: the vector must outlive
// every copy of the returned function.
std::function<sql::QueryStart(const std::string&)> probe(std::optional<std::string> failure,
                                                         std::vector<std::string>* seen) {
  return [failure, seen](const std::string& sql) {
    seen->push_back(sql);
    sql::QueryStart start;
    start.cancel = [] {};
    start.result = [failure](sql::ResourceScope&) -> sql::Outcome<sql::QueryResult> {
      if (failure) return sql::Failure{*failure};
      sql::QueryResult result;
      // The stream's first answer is an empty optional, so it yields no batch at all. A check that
      // reports Open on it relies on the query succeeding, not on a row coming back.
      result.rows = sql::makeStream<sql::Row>([]() -> sql::Outcome<std::optional<sql::RowBatch>> {
        return std::optional<sql::RowBatch>{};
      });
      return result;
    };
    return start;
  };
}

// Walks the outcomes in order of decision. A bad driver status is reported without sending any
// SQL, hence 0 probes. With a good status one probe is sent, and its failure text becomes the
// message, unless the driver says the session still answers: the 1461 case has a failing probe and
// yet ends as ConnOpen.
TEST(ConnectionStatusTest, CheckReportsBadStatusProbeFailureOrOpen) {
  struct Case {
    ConnectionStatus status;
    std::optional<std::string> probeFailure;
    ConnStatus expected;
    std::size_t probes;
    bool answered = false;  // the driver says its session answers despite the failure
  };
  const std::vector<Case> cases = {
      {ConnectionStatus::ConnectionBad, std::nullopt,
       ConnFailed{"Connection failed status check. Try reconnecting."}, 0},
      {ConnectionStatus::ConnectionOk, "server closed the connection unexpectedly",
       ConnFailed{"server closed the connection unexpectedly"}, 1},
      {ConnectionStatus::ConnectionOk, std::nullopt, ConnOpen{}, 1},
      {ConnectionStatus::ConnectionOk, "ERROR 1461: Can't create more than max_prepared_stmt_count",
       ConnOpen{}, 1, true},
  };
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBRedshift);
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    const ConnectionResponse response =
        checkConnectionStatus([&] { return c.status; }, probe(c.probeFailure, &seen), info, kId,
                              [&] { return c.answered; });
    // Comparing the whole response also proves that the id and the connection info come back
    // unchanged.
    EXPECT_EQ(response, (ConnectionResponse{kId, info, c.expected}));
    EXPECT_EQ(seen.size(), c.probes);
    // The bad-status case leaves the vector empty, so there is no first entry to look at.
    if (!seen.empty()) {
      EXPECT_EQ(seen[0], "select 1");
    }
  }
}

// A connection whose probe waits, as on a server that stopped answering, until the test or a
// cut off lets it go.
struct HangingConnection {
  std::mutex mutex;
  std::condition_variable released;
  bool answer = false;  // guarded by mutex
  // Set on the thread that runs the probe and read by the test, hence atomic.
  std::atomic<bool> probeEnded{false};
  std::atomic<int> cutOffs{0};
  std::atomic<int> closes{0};

  // The flag changes under the mutex, so a probe that has just found it false cannot go to sleep
  // and miss the wake-up. It is called by the test or by the cut off.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      answer = true;
    }
    released.notify_all();
  }
  // The callbacks hold a plain pointer to this object, so it must outlive the returned connection
  // and any probe still running on it. With canCutOff false rcCutOff stays empty, which is how the
  // check can tell that there is nothing to cut off.
  sql::Connection connection(bool canCutOff) {
    sql::Connection c;
    c.cClose = [this] { ++closes; };
    c.cRaw.rcStatus = [] { return ConnectionStatus::ConnectionOk; };
    c.cRaw.rcQuery = [this](const std::string&) {
      sql::QueryStart start;
      start.result = [this](sql::ResourceScope&) -> sql::Outcome<sql::QueryResult> {
        // The wait is bounded and its outcome dropped: a probe that nobody releases ends with the
        // same failure once the bound has passed, so a broken check cannot hang the test run.
        std::unique_lock<std::mutex> lock(mutex);
        (void)released.wait_for(lock, testsupport::kWaitBound, [&] { return answer; });
        // Set before the failure is returned, so whoever has the probe's result also sees the
        // flag.
        probeEnded = true;
        return sql::Failure{"server closed the connection unexpectedly"};
      };
      return start;
    };
    if (canCutOff) {
      // Stands for a driver that can break its own session: the blocked result call wakes up and
      // fails instead of waiting on.
      c.cRaw.rcCutOff = [this] {
        ++cutOffs;
        release();
      };
    }
    return c;
  }
};

// Three runs of the timed check. With a cut off, the 50 ms limit passes, the probe is cut off
// once, ends, and the connection is closed before the answer. Without one, the answer comes while
// the probe still waits, so the close has to be left out at that point. A probe that answers at
// once gives Open.
TEST(ConnectionStatusTest, AProbeThatDoesNotAnswerInTimeFailsTheCheckAndLosesTheConnection) {
  const sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  const ConnectionResponse failed{kId, info, ConnFailed{std::string(kStatusCheckFailedText)}};
  {
    HangingConnection hanging;
    // Declared after hanging and so destroyed before it: the work in the scope uses callbacks that
    // point into hanging.
    sql::ResourceScope scope;
    EXPECT_EQ(checkConnectionStatusWithin(scope, std::chrono::milliseconds(50),
                                          hanging.connection(true), info, kId),
              failed);
    EXPECT_EQ(hanging.cutOffs, 1);
    EXPECT_TRUE(hanging.probeEnded) << "the cut off frees the probe before the answer";
    EXPECT_EQ(hanging.closes, 1);
    scope.cleanup();
  }
  {
    // Nothing to cut off: the probe is left to end by itself and joined with the scope.
    HangingConnection hanging;
    sql::ResourceScope scope;
    EXPECT_EQ(checkConnectionStatusWithin(scope, std::chrono::milliseconds(50),
                                          hanging.connection(false), info, kId),
              failed);
    EXPECT_EQ(hanging.closes, 0) << "a connection still in use is not closed under its probe";
    // Must come before the cleanup, which joins the probe and would otherwise wait until the
    // probe's own bound ran out.
    hanging.release();
    scope.cleanup();
    EXPECT_TRUE(hanging.probeEnded) << "the scope waits for the probe";
  }
  std::vector<std::string> seen;
  sql::Connection quick;
  quick.cRaw.rcStatus = [] { return ConnectionStatus::ConnectionOk; };
  quick.cRaw.rcQuery = probe(std::nullopt, &seen);
  sql::ResourceScope scope;
  // Five seconds is a limit, not a delay: the fake answers immediately.
  EXPECT_EQ(checkConnectionStatusWithin(scope, std::chrono::seconds(5), quick, info, kId).status,
            ConnStatus{ConnOpen{}});
  scope.cleanup();
}

TEST(ConnectionStatusTest, ConnectFailuresBecomeTheUserFacingStatus) {
  namespace e = ssh::ssherror;
  using sql::ConnectException;
  // Pairs each connect failure with the JSON the user interface gets. The timeout is given in
  // picoseconds: 2'500'000'000'000 of them are 2.5 s and print as "2.5s", while the whole-second
  // default prints as "10s" without decimals. An unknown server key is the one case here with its
  // own tag and structured contents, carrying the host and key, where the others are reduced to a
  // message.
  const std::vector<std::pair<ConnectException, Json>> cases = {
      {ConnectException(sql::ConnectTimeout{sql::kConnectTimeLimit}),
       support::parseJson(
           R"({"tag":"Failed","message":"Timed out after 10s while connecting to your database."})")},
      {ConnectException(sql::ConnectTimeout{sql::Picoseconds(2'500'000'000'000)}),
       support::parseJson(
           R"({"tag":"Failed","message":"Timed out after 2.5s while connecting to your database."})")},
      {ConnectException(sql::ConnectError{"Invalid port: 22a"}),
       support::parseJson(R"({"tag":"Failed","message":"Invalid port: 22a"})")},
      {ConnectException(sql::SSHConnectError{e::FailedToLoadPrivateKey{"cannot read ~/.ssh/id"}}),
       support::parseJson(R"({"tag":"Failed","message":"cannot read ~/.ssh/id"})")},
      {ConnectException(sql::SSHConnectError{e::InvalidPrivateKey{}}),
       support::parseJson(
           R"({"tag":"Failed","message":"Invalid SSH private key file. Double check your SSH credentials."})")},
      {ConnectException(sql::SSHConnectError{e::IncorrectPassword{}}),
       support::parseJson(
           R"({"tag":"Failed","message":"Incorrect SSH key password. Double check your SSH credentials."})")},
      {ConnectException(sql::SSHConnectError{e::FailedDuringSelect{}}),
       support::parseJson(
           R"({"tag":"Failed","message":"SSH connection error: FailedDuringSelect"})")},
      {ConnectException(sql::SSHConnectError{e::FailedToAuthenticate{"SSH_AUTH_DENIED"},
                                             "Access denied for 'publickey'"}),
       support::parseJson(
           R"({"tag":"Failed","message":"SSH connection error: FailedToAuthenticate )"
           R"(\"SSH_AUTH_DENIED\": Access denied for 'publickey'"})")},
      {ConnectException(sql::SSHConnectError{e::FailedToValidateServerPublicKey{
           ssh::UnknownServerError{{{"db"}, {22}}, {{"aes128-ctr"}, {"K"}}}}}),
       support::parseJson(
           R"({"tag":"SSHServerValidationError","contents":{"tag":"UnknownServerError",)"
           R"("server":{"host":"db","port":22},"signature":{"method":"aes128-ctr","pubkey":"K"}}})")},
  };
  for (const auto& [failure, expected] : cases) {
    EXPECT_EQ(connStatusToJson(connectFailureStatus(failure)), expected) << failure.what();
  }
  // States without data still carry a contents member, as an empty array.
  EXPECT_EQ(connStatusToJson(ConnOpen{}), support::parseJson(R"({"tag":"Open","contents":[]})"));
  EXPECT_EQ(connStatusToJson(ConnClosed{}),
            support::parseJson(R"({"tag":"Closed","contents":[]})"));
}

// Holds a fake's call until the test opens it.
struct Gate {
  std::mutex mutex;
  // Serves both directions: it tells the test that a call has arrived and tells the call that the
  // gate is open. Both kinds of waiter share it, so the notifications go to all.
  std::condition_variable changed;
  // Not reset once set: after release, later calls pass without stopping.
  bool open = false;
  // Says that a call has reached the gate at some time, not that one is there now.
  bool waiting = false;

  // Announces the arrival before sleeping, so waitUntilWaiting returns only once the caller is
  // really here. The wait gives up the mutex while asleep, which lets release in. If the bound
  // passes first, the call goes on as if released.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    waiting = true;
    changed.notify_all();
    (void)changed.wait_for(lock, testsupport::kWaitBound, [this] { return open; });
  }
  // Returns false if no call arrives within 20 seconds, so callers assert on it before relying on
  // the held state.
  bool waitUntilWaiting() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return waiting; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

using testsupport::eventually;

// One connection a fake connect handed out: how its status check answers and how often it was
// closed.
struct FakeDb {
  // Throws makes the status call itself raise an exception, unlike Bad, which is an ordinary
  // answer.
  enum class Check { Ok, Bad, Throws };
  std::atomic<Check> check{Check::Ok};
  std::atomic<int> closes{0};
  // Set before the connection is handed out or while its schema load is held at a gate:
  std::function<void()> onClose;
  std::string reconnectFailure = "refused";
};

// The "connection" routes in process, over a connect that hands out fake connections (or a
// failure) as the test chooses.
class OpenConnectionTest : public ::testing::Test {
 protected:
  explicit OpenConnectionTest(std::shared_ptr<ConnectionCache> stored = {})
      : client_(ClientParts{.logger = [this](logging::RawLogEvent event) { record(event); },
                            .serverUrl = "http://127.0.0.1:1",
                            .http = std::make_shared<const http::HttpClient>(),
                            .resultCache = nullptr},
                std::move(stored)) {
    addConnectionRoutes(
        table_, [this](const logging::LogFn&, const ssh::KnownHostsDB&, const sql::ConnectionInfo&,
                       std::stop_token cancel) { return nextConnect(std::move(cancel)); });
    // Taken after the connection routes are in the table. A derived fixture that adds routes has
    // to take the list again.
    routes_.push_back(table_.clientRoutes());
  }

  // Locked because schema loads log from their own threads while the test reads.
  void record(const logging::RawLogEvent& event) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back(event);
  }
  // Returns a copy, so a test can go through the events without holding the lock while more
  // arrive.
  std::vector<logging::RawLogEvent> events() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
  }

  // The fake ignores cancel, as a driver that makes its connection anyway would; it keeps the
  // token for the test to look at (written before a gate's pass, so read safely after it).
  sql::ConnectResult nextConnect(std::stop_token cancel) {
    // The token is stored before the gate, so a test that has seen the gate waiting can read it. A
    // refused connect returns before a FakeDb is made, so opened_ lists only connections that came
    // into being.
    connectCancel_ = std::move(cancel);
    if (connectGate_) connectGate_->pass();
    if (failNext_) return sql::ConnectException(sql::ConnectError{"no route to host"});
    auto db = std::make_shared<FakeDb>();
    // Copied at connect time: changing nextCheck_ affects later connections only. A live one is
    // changed through its entry in opened_.
    db->check = nextCheck_;
    opened_.push_back(db);
    sql::Connection connection;
    connection.cRaw.rcStatus = [db] {
      if (db->check == FakeDb::Check::Throws) throw std::runtime_error("status exploded");
      return db->check == FakeDb::Check::Bad ? ConnectionStatus::ConnectionBad
                                             : ConnectionStatus::ConnectionOk;
    };
    connection.cRaw.rcQuery = probe(std::nullopt, &probes_);
    // The count rises before the hook runs, so the hook already sees this close counted. The
    // shared pointer keeps the FakeDb readable after the connection is gone.
    connection.cClose = [db] {
      ++db->closes;
      if (db->onClose) db->onClose();
    };
    // The schema load's own connection is refused, so no worker outlives the test's fakes.
    connection.cReconnect = [gate = reconnectGate_, db]() -> sql::ReconnectResult {
      // The gate was captured when the connection was made. Resetting reconnectGate_ later leaves
      // this load held and frees only those of later connections.
      if (gate) gate->pass();
      // Read after the gate, so a text the test sets while the load is held is the one reported.
      return sql::ConnectException(sql::ConnectError{db->reconnectFailure});
    };
    return connection;
  }

  // Runs the matching route on the calling thread, without a socket. An exception from a handler
  // reaches the caller, which the tests of throwing steps depend on, and std::get throws if the
  // answer is not a buffered one.
  http::BufferedResponse call(std::string method, std::string body = {},
                              std::string target = "/client/connection") {
    http::Request request = http::requestFromTarget(std::move(method), std::move(target));
    request.body = std::move(body);
    sql::ResourceScope scope;
    http::RequestContext context{client_, request, scope};
    return std::get<http::BufferedResponse>(http::dispatchRoutes(routes_, context));
  }

  // Expects 200 even when the connection fails, because the outcome travels in the body's status
  // member, which is what it returns.
  Json post(const std::string& id = "aaaaaaaaaaaaaaaa") {
    const http::BufferedResponse answer =
        call("POST", R"({"id":")" + id + R"(","info":{"nickname":"n","type":"postgres"}})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return *support::parseJson(answer.body).asObject()->find("status");
  }

  bool stored() { return client_.connectionSlot().peek() != nullptr; }

  static Json failedCheck() {
    return JsonObject{{"tag", "Failed"},
                      {"message", "Connection failed status check. Try reconnecting."}};
  }
  static Json open() { return JsonObject{{"tag", "Open"}, {"contents", support::JsonArray{}}}; }
  static Json cancelled() {
    return JsonObject{{"tag", "Failed"}, {"message", std::string(sql::kConnectCancelledText)}};
  }

  // This mutex and the events stand before client_, so they exist before the client can log and
  // until after it is destroyed.
  std::mutex eventsMutex_;
  std::vector<logging::RawLogEvent> events_;  // guarded by eventsMutex_
  Client client_;
  http::RouteTable table_;
  std::vector<http::Route> routes_;
  FakeDb::Check nextCheck_ = FakeDb::Check::Ok;
  // Stays in force until reset: every connect after it is refused.
  bool failNext_ = false;
  std::shared_ptr<Gate> connectGate_;    // holds the next connects
  std::stop_token connectCancel_;        // the cancel of the last connect
  std::shared_ptr<Gate> reconnectGate_;  // holds the schema loads of the next connections
  // In order of connecting. Entries stay after a close, so their counts can still be checked.
  std::vector<std::shared_ptr<FakeDb>> opened_;
  std::vector<std::string> probes_;
};

// A replacement is not rolled back. The second post closes the first connection, then rejects its
// own, so the slot ends up empty and GET answers 404.
TEST_F(OpenConnectionTest, AConnectionThatFailsItsCheckIsClosedAndNotKept) {
  ASSERT_EQ(post(), open());
  ASSERT_TRUE(stored());
  ASSERT_NE(client_.schemaLoad().current(), nullptr);

  nextCheck_ = FakeDb::Check::Bad;
  EXPECT_EQ(post(), failedCheck());
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0]->closes, 1) << "the previous connection is closed first";
  EXPECT_EQ(opened_[1]->closes, 1) << "a connection that is not kept must not stay open";
  EXPECT_FALSE(stored());
  EXPECT_EQ(client_.schemaLoad().current(), nullptr);
  EXPECT_EQ(call("GET").status, 404);
}

TEST_F(OpenConnectionTest, AFailedConnectDropsThePreviousConnectionAndItsSchemaLoad) {
  ASSERT_EQ(post(), open());
  failNext_ = true;
  EXPECT_EQ(post(), Json(JsonObject{{"tag", "Failed"}, {"message", "no route to host"}}));
  EXPECT_EQ(opened_[0]->closes, 1);
  EXPECT_FALSE(stored());
  EXPECT_EQ(client_.schemaLoad().current(), nullptr);
}

// The exception passes out through post, yet the cleanup must be as complete as for an ordinary
// failure: both connections closed, slot empty, no schema load.
TEST_F(OpenConnectionTest, AStepThatThrowsLeavesNoClosedConnectionInTheSlot) {
  ASSERT_EQ(post(), open());
  nextCheck_ = FakeDb::Check::Throws;
  EXPECT_THROW(post(), std::runtime_error);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0]->closes, 1);
  EXPECT_EQ(opened_[1]->closes, 1) << "the connection the step opened must be closed";
  EXPECT_FALSE(stored()) << "the slot still names the closed previous connection";
  EXPECT_EQ(client_.schemaLoad().current(), nullptr);
  // A lock left held here would block the post that follows.
  EXPECT_TRUE(client_.connectionSlot().lock().isFree());
  // The next open proceeds at once.
  nextCheck_ = FakeDb::Check::Ok;
  EXPECT_EQ(post(), open());
}

TEST_F(OpenConnectionTest, ACloseDuringAnOpenLeavesNoSchemaLoadBehind) {
  // The first connection's schema load stays in its reconnect, so the close's cancel of it shows.
  const auto held = std::make_shared<Gate>();
  reconnectGate_ = held;
  ASSERT_EQ(post(), open());
  const std::shared_ptr<SchemaLoadWorker> first = client_.schemaLoad().current();
  ASSERT_NE(first, nullptr);
  // Drops only the fixture's pointer: the first load stays held, and the second connection would
  // get no gate.
  reconnectGate_.reset();

  connectGate_ = std::make_shared<Gate>();
  // The close cancels the open, which keeps nothing it made.
  std::thread opening([this] { EXPECT_EQ(post(), cancelled()); });
  // Ensures that the open is inside its connect before the close starts. Otherwise the close could
  // run first and leave the open nothing to be cancelled by.
  ASSERT_TRUE(connectGate_->waitUntilWaiting());
  // The close cancels the open, then waits for the lock the open holds.
  std::thread closing([this] { EXPECT_EQ(call("DELETE").status, 204); });
  EXPECT_TRUE(eventually([&] { return connectCancel_.stop_requested(); }));
  // Looked at once, without waiting, so the load has to be cancelled by the time the connect's
  // stop request shows.
  EXPECT_TRUE(first->cancelled());
  // The fake ignores the stop request, so the open ends only through this release, and the close
  // can then get the lock.
  connectGate_->release();
  testsupport::joinWithin(opening, "the open to end");
  testsupport::joinWithin(closing, "the close to end");

  ASSERT_EQ(opened_.size(), 2u);
  // The cancelled open did receive a connection and has to close it itself.
  EXPECT_EQ(opened_[1]->closes, 1);
  EXPECT_FALSE(stored());
  EXPECT_EQ(client_.schemaLoad().current(), nullptr)
      << "a schema load is left for a closed connection";
  held->release();
}

// A replaced connection's schema load that runs into the close (its reconnect fails as a tunnel
// that goes with the connection makes it fail) is no failure of the schema: no ERROR record.
TEST_F(OpenConnectionTest, AReplacedConnectionsSchemaLoadEndsQuietly) {
  const auto held = std::make_shared<Gate>();
  reconnectGate_ = held;
  ASSERT_EQ(post(), open());
  // The load must already be in its reconnect. One stopped before that would not meet the failure
  // this test is about.
  ASSERT_TRUE(held->waitUntilWaiting());
  reconnectGate_.reset();
  const std::string closedUnderIt = "server closed the connection unexpectedly";
  opened_[0]->reconnectFailure = closedUnderIt;
  // Runs inside the close that the second post causes. It frees the held load, whose reconnect
  // then fails with the text set above, at the moment when a load not yet stopped would log it.
  opened_[0]->onClose = [held] {
    held->release();
    // Time for the load to take its failure for one of the schema, as it would if it had not
    // been stopped before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  ASSERT_EQ(post(), open());
  // The second connection's load fails for real (its reconnect is refused) and says so.
  const auto schemaErrors = [&] {
    std::vector<std::string> messages;
    for (const logging::RawLogEvent& event : events()) {
      if (event.rawEventType != "clientSchemaError") continue;
      messages.push_back(
          testsupport::text(testsupport::member(event.rawEventData, "errorMessage")));
    }
    return messages;
  };
  // Waiting for the second load's record gives a wrong record from the first time to show up, and
  // the comparison of the whole list would then catch it.
  EXPECT_TRUE(eventually([&] { return !schemaErrors().empty(); }));
  EXPECT_EQ(schemaErrors(), std::vector<std::string>{"ConnectError \"refused\""});
}

// Unlike a failed check while opening, a failed check by GET leaves the connection in its slot.
// The second round shows that the first one changed nothing; only DELETE closes it.
TEST_F(OpenConnectionTest, StatusCheckKeepsABadConnectionStoredAndDeleteClosesIt) {
  ASSERT_EQ(post(), open());
  opened_[0]->check = FakeDb::Check::Bad;
  for (int round = 0; round < 2; ++round) {
    const http::BufferedResponse checked = call("GET");
    EXPECT_EQ(checked.status, 200);
    EXPECT_EQ(*support::parseJson(checked.body).asObject()->find("status"), failedCheck());
    EXPECT_TRUE(stored());
  }
  EXPECT_EQ(call("DELETE").status, 204);
  EXPECT_EQ(opened_[0]->closes, 1);
  EXPECT_FALSE(stored());
  EXPECT_EQ(client_.schemaLoad().current(), nullptr);
}

// Computed anew on each call, so the folder's creation and its removal rely on getting the same
// path.
fs::path unwritableBase() {
  return fs::temp_directory_path() / testsupport::testFolderName("lumra-unwritable-");
}

// A stored-connections file whose name leaves no room for the longer name of the temporary file
// that every write of it goes through: the file reads, but cannot be replaced, also for root.
std::shared_ptr<ConnectionCache> unwritableStore() {
  fs::remove_all(unwritableBase());
  fs::create_directories(unwritableBase());
  // Where NAME_MAX is 255, taking off the five characters of ".tmp-" gives a name of 250. That is
  // valid by itself, but a temporary name that adds more than five characters to it is refused
  // with ENAMETOOLONG.
  const std::string name(NAME_MAX - std::string_view(".tmp-").size(), 'c');
  return std::make_shared<ConnectionCache>(support::HeldFolder::open(unwritableBase()), name,
                                           logging::LogFn{});
}

const std::string kStoredId = "aaaaaaaaaaaaaaaa";

class UnwritableAppFolderTest : public OpenConnectionTest {
 protected:
  UnwritableAppFolderTest() : OpenConnectionTest(unwritableStore()) {
    addStoredConnectionRoutes(table_);
    // Replaces the list instead of adding to it, since the table already holds the connection
    // routes and they would otherwise be listed twice.
    routes_.assign(1, table_.clientRoutes());
  }
  ~UnwritableAppFolderTest() override { fs::remove_all(unwritableBase()); }

  const fs::path& file() const { return client_.storedConnections()->file(); }
  // The "error" events logged so far.
  std::vector<logging::RawLogEvent> errorEvents() {
    std::vector<logging::RawLogEvent> found;
    for (const logging::RawLogEvent& event : events()) {
      if (event.rawEventType == "error") found.push_back(event);
    }
    return found;
  }
};

// Recording the last connected time is a side task: its failure is logged but must not stop the
// open. Saving and removing are the request itself, so there the same failure has to reach the
// caller.
TEST_F(UnwritableAppFolderTest, OpensWhenTheLastConnectedTimeCannotBeWritten) {
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  const std::string text =
      storedConnectionsText({StoredConnectionInfo{entity::Bid(kStoredId), info, std::nullopt}});
  // Written directly to the file, since a write through the cache is exactly what cannot succeed
  // here.
  std::ofstream(file()) << text;
  // Taken from the system, so the checks do not depend on one platform's wording.
  const std::string reason = std::strerror(ENAMETOOLONG);

  // A stored connection: the failed write is logged, the connection opens anyway.
  ASSERT_EQ(post(kStoredId), open());
  EXPECT_TRUE(stored());
  ASSERT_EQ(errorEvents().size(), 1u);
  const logging::RawLogEvent logged = errorEvents()[0];
  EXPECT_EQ(logged.rawLevel, logging::Level::ERROR);
  const Json& data = logged.rawEventData;
  EXPECT_EQ(*data.asObject()->find("message"), Json(std::string(kLastConnectedNotRecordedText)));
  const Json& payload = *data.asObject()->find("payload");
  EXPECT_EQ(*payload.asObject()->find("id"), Json(kStoredId));
  EXPECT_NE(payload.asObject()->find("error")->asString()->find(reason), std::string::npos)
      << support::writeJson(payload);
  EXPECT_EQ(support::readWholeFile(file()), text);

  // A connection that is not stored writes nothing, so nothing fails; the previous one is closed.
  ASSERT_EQ(post("bbbbbbbbbbbbbbbb"), open());
  EXPECT_EQ(opened_[0]->closes, 1);
  EXPECT_TRUE(stored());
  // Still the one record from the first open: the unknown id caused no write.
  EXPECT_EQ(errorEvents().size(), 1u);

  // Saving and removing stored connections still fail, answered 500 with the reason.
  for (const auto& [method, target, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/client/storedconnection", text.substr(1, text.size() - 2)},
           {"DELETE", "/client/storedconnection/" + kStoredId, ""}}) {
    // For the POST, the body is the file's text without its first and last character, which turns
    // the one-entry list into the entry alone.
    try {
      call(method, body, target);
      ADD_FAILURE() << method << " " << target << " did not fail";
    } catch (const support::FileError& e) {
      EXPECT_EQ(http::statusOfFailure(e), 500) << method;
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // Neither failed request may have altered the stored list.
  EXPECT_EQ(support::readWholeFile(file()), text);
}

}  // namespace
}  // namespace lumra::client
