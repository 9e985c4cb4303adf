// Database connections through a real SSH tunnel to the PostgreSQL test server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "Relay/DelayRelay.hpp"
#include "SSH/KnownHosts.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/SshServer.hpp"

namespace lumra::sql {
namespace {

class TunnelledConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ssh = testsupport::sshServerFromEnv();
    auto pg = testsupport::postgresServerFromEnv();
    if (!ssh || !pg) {
      if (testsupport::requireAllComponents()) FAIL() << "the SSH or PostgreSQL server is missing";
      GTEST_SKIP() << (!ssh ? testsupport::kNoSshServer : testsupport::kNoPostgresServer);
    }
    ssh_ = *ssh;
    info_.ciType = entity::DBType::DBPostgres;
    info_.ciHost = pg->host;
    info_.ciPort = pg->port;
    info_.ciUser = pg->user;
    info_.ciPassword = pg->password;
    info_.ciDatabase = pg->database;
    info_.ciUseSsh = true;
    info_.ciSshHost = "  " + ssh_.host + " ";
    info_.ciSshPort = std::to_string(ssh_.port);
    info_.ciSshUser = ssh_.user;
    info_.ciSshKeyFile = ssh_.dir + "/id_protected";
    info_.ciSshPassword = " " + std::string(testsupport::kProtectedKeyPassphrase) + " ";
    knownHosts_.khdbInsert(
        ssh::HostPort{{ssh_.host}, {ssh_.port}},
        ssh::HostSignature{{"aes128-ctr"},
                           {testsupport::publicKeyBase64OfFile(ssh_.dir + "/host_ed25519.pub")}});
  }

  logging::LogFn recordingLog() {
    return [this](logging::RawLogEvent event) {
      std::lock_guard<std::mutex> lock(mutex_);
      logged_.push_back(event);
      if (event.rawEventType != "clientSsh") return;
      ++sshEvents_;
      sshEventTexts_ += support::writeJson(event.rawEventData) + "\n";
    };
  }
  int sshEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sshEvents_;
  }
  std::vector<logging::RawLogEvent> logged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logged_;
  }

  testsupport::SshServer ssh_;
  ConnectionInfo info_;
  ssh::KnownHostsDB knownHosts_ = ssh::newInMemoryKnownHostsDB();
  std::mutex mutex_;
  int sshEvents_ = 0;                         // guarded by mutex_
  std::string sshEventTexts_;                 // guarded by mutex_
  std::vector<logging::RawLogEvent> logged_;  // guarded by mutex_: every record, in order
};

std::size_t rowCount(const Connection& connection, const std::string& sql) {
  Outcome<QueryRows> rows = collectConnectionRows(connection.cRaw, sql);
  if (rows.isFailure()) throw std::runtime_error(rows.failure().message);
  return rows.result().rows.size();
}

TEST_F(TunnelledConnectTest, QueriesCancelsAndSharesTheTunnelUntilTheLastClose) {
  ConnectResult first = connectDatabase(recordingLog(), knownHosts_, info_);
  ASSERT_TRUE(std::holds_alternative<Connection>(first))
      << std::get<ConnectException>(first).what();
  Connection connection = std::get<Connection>(first);
  EXPECT_EQ(rowCount(connection, "select generate_series(1, 5000)"), 5000u);
  EXPECT_GT(sshEvents(), 0);

  // The cancel request travels through the tunnel on a connection of its own.
  QueryStart sleeping = connection.cRaw.rcQuery("select pg_sleep(30)");
  auto result = std::async(std::launch::async, [&] {
    ResourceScope scope;
    Outcome<QueryResult> outcome = sleeping.result(scope);
    std::string message = outcome.isFailure() ? outcome.failure().message : "";
    scope.cleanup();
    return message;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  sleeping.cancel();
  testsupport::readyWithin(result, "the cancelled statement to end", std::chrono::seconds(20));
  EXPECT_NE(result.get().find("canceling statement"), std::string::npos);

  ReconnectResult again = connection.cReconnect();
  ASSERT_TRUE(std::holds_alternative<Connection>(again))
      << std::get<ConnectException>(again).what() << "\n"
      << sshEventTexts_;
  Connection second = std::get<Connection>(again);
  connection.cClose();
  connection.cClose();  // a second close must not take the other connection's share
  EXPECT_EQ(rowCount(second, "select 1"), 1u) << "the tunnel must outlive the first close";
  second.cClose();
  // The tunnel is gone: a reconnect through it fails at once.
  const auto started = std::chrono::steady_clock::now();
  ReconnectResult afterStop = second.cReconnect();
  EXPECT_TRUE(std::holds_alternative<ConnectException>(afterStop));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // Its end reads as the log's readers take every event without a status: SHUTDOWN's contents
  // are its session and an empty array. The tunnel writes its events and nothing beside them.
  const std::vector<logging::RawLogEvent> records = logged();
  const auto shutdown = std::find_if(records.begin(), records.end(), [](const auto& event) {
    return event.rawEventType == "clientSsh" &&
           *event.rawEventData.asObject()->find("tag") == support::Json("SHUTDOWN");
  });
  ASSERT_NE(shutdown, records.end()) << sshEventTexts_;
  const support::Json& contents = *shutdown->rawEventData.asObject()->find("contents");
  ASSERT_NE(contents.asObject(), nullptr) << support::writeJson(contents);
  const support::Json* session = contents.asObject()->find("context");
  ASSERT_TRUE(session != nullptr && session->asString() != nullptr) << support::writeJson(contents);
  EXPECT_EQ(contents, support::Json(support::JsonObject{{"context", *session},
                                                        {"state", support::JsonArray{}}}));
  for (const logging::RawLogEvent& record : records) {
    const std::string data = support::writeJson(record.rawEventData);
    EXPECT_TRUE(record.rawEventType == "clientSsh" ||
                data.find(*session->asString()) == std::string::npos)
        << record.rawEventType << " " << data;
  }
}

// A passphrase may begin or end with a space: it is tried as given first, and trimmed only when
// the key refuses it so. A key that loads gets as far as the login, which the server refuses (it
// does not know the key); a refused passphrase ends the start before that.
TEST_F(TunnelledConnectTest, PassphrasesWithSpacesAtEitherEndAreTriedAsGivenFirst) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumra-spaced-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::string made;
    std::string sent;
    bool loads;
  } cases[] = {
      {" spaced pass ", " spaced pass ", true},
      {" spaced pass ", "spaced pass", false},
      {" lead", " lead", true},
      {"trail ", "trail ", true},
      {"plain", "  plain ", true},
  };
  int made = 0;
  for (const auto& c : cases) {
    const std::string file = (dir / ("key" + std::to_string(made++))).string();
    testsupport::ChildProcess keygen("/usr/bin/ssh-keygen",
                                     {"-q", "-t", "ed25519", "-N", c.made, "-f", file});
    ASSERT_EQ(keygen.waitForExit(), 0) << keygen.err();
    ConnectionInfo info = info_;
    info.ciSshKeyFile = file;
    info.ciSshPassword = c.sent;
    ConnectResult result = connectDatabase(recordingLog(), knownHosts_, info);
    ASSERT_TRUE(std::holds_alternative<ConnectException>(result)) << "'" << c.sent << "'";
    const auto* failure =
        std::get_if<SSHConnectError>(&std::get<ConnectException>(result).failure());
    ASSERT_NE(failure, nullptr) << std::get<ConnectException>(result).what();
    if (c.loads) {
      EXPECT_TRUE(std::holds_alternative<ssh::ssherror::FailedToAuthenticate>(failure->error))
          << "'" << c.made << "' sent as '" << c.sent
          << "': " << showsPrecSshError(0, failure->error);
    } else {
      EXPECT_TRUE(std::holds_alternative<ssh::ssherror::IncorrectPassword>(failure->error))
          << "'" << c.made << "' sent as '" << c.sent
          << "': " << showsPrecSshError(0, failure->error);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(TunnelledConnectTest, SettingsAndHostKeyFailuresComeBackAsConnectFailures) {
  const struct {
    std::function<void(ConnectionInfo&)> change;
    std::string message;
  } cases[] = {
      {[](ConnectionInfo& i) { i.ciSshHost = "   "; }, "Please check your SSH hostname."},
      {[](ConnectionInfo& i) {
         i.ciSshPort = "2x";
         i.ciSshUser.reset();
       },
       "Invalid port: 2x"},
      {[](ConnectionInfo& i) {
         i.ciSshUser = " ";
         i.ciSshKeyFile = " ";
       },
       "Please check your SSH username."},
      {[](ConnectionInfo& i) { i.ciSshKeyFile.reset(); }, "Please check your SSH private key."},
      {[](ConnectionInfo& i) { i.ciPort = "abc"; }, "Invalid port: abc"},
  };
  for (const auto& c : cases) {
    ConnectionInfo info = info_;
    c.change(info);
    ConnectResult result = connectDatabase(recordingLog(), knownHosts_, info);
    ASSERT_TRUE(std::holds_alternative<ConnectException>(result)) << c.message;
    EXPECT_EQ(std::get<ConnectException>(result).failure(),
              ConnectFailure(ConnectError{c.message}));
  }
  EXPECT_EQ(sshEvents(), 0) << "nothing may start before the settings are checked";

  ConnectResult unknown = connectDatabase(recordingLog(), ssh::newInMemoryKnownHostsDB(), info_);
  ASSERT_TRUE(std::holds_alternative<ConnectException>(unknown));
  const auto* failure =
      std::get_if<SSHConnectError>(&std::get<ConnectException>(unknown).failure());
  ASSERT_NE(failure, nullptr);
  const auto* refused =
      std::get_if<ssh::ssherror::FailedToValidateServerPublicKey>(&failure->error);
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(std::holds_alternative<ssh::UnknownServerError>(refused->error));

  // A first database connection that fails stops its tunnel. When the SSH server could not reach
  // the database, that is what the failure says, not the driver's closed connection.
  ConnectionInfo badDatabase = info_;
  const testsupport::ClosedLoopbackPort closed;
  const int closedPort = closed.port();
  badDatabase.ciPort = std::to_string(closedPort);
  ConnectResult noDatabase = connectDatabase(recordingLog(), knownHosts_, badDatabase);
  ASSERT_TRUE(std::holds_alternative<ConnectException>(noDatabase));
  const auto* unreachable =
      std::get_if<SSHConnectError>(&std::get<ConnectException>(noDatabase).failure());
  ASSERT_NE(unreachable, nullptr) << std::get<ConnectException>(noDatabase).what();
  EXPECT_TRUE(
      std::holds_alternative<ssh::ssherror::FailedToOpenForwardingChannel>(unreachable->error));
  EXPECT_TRUE(unreachable->cause.starts_with("the SSH server could not reach the database at " +
                                             *info_.ciHost + ":" + std::to_string(closedPort) +
                                             ": "))
      << unreachable->cause;
  EXPECT_NE(unreachable->cause.find("Connection refused"), std::string::npos) << unreachable->cause;
}

// Starts whose connection to the SSH server is cut at each stage: a relay in front of the server,
// slow enough that each stage waits on it, is closed once the stage has begun. Each answer says
// what ended and where: never the driver's own report of a closed connection to the tunnel's
// port, and never that the SSH server could not reach the database when it was the connection to
// the SSH server that went.
TEST_F(TunnelledConnectTest, StartsCutOffAtEachStageSayWhatEndedAndWhere) {
  using namespace std::chrono_literals;
  const struct {
    std::string stage;                // the event and its state's tag that begin it
    std::chrono::milliseconds after;  // how long after that the cut comes
    bool sshFailure;                  // an SSHConnectError (else a ConnectError)
    std::string begins;               // what its text begins with; P is the relay's port
  } cases[] = {
      {"CONNECT start", 100ms, true, "key exchange failed: "},
      {"AUTH start", 0ms, true,
       "the connection to the SSH server 127.0.0.1:P was lost during authentication: "},
      {"OPEN_FWD_CONN start", 0ms, false,
       "The SSH tunnel ended: the connection to the SSH server 127.0.0.1:P was lost: "},
      {"OPEN_FWD_CONN success", 0ms, false,
       "The SSH tunnel ended: the connection to the SSH server 127.0.0.1:P was lost: "},
  };
  for (const auto& c : cases) {
    auto relay =
        std::make_unique<bench::DelayRelay>(bench::DelayRelaySettings{ssh_.host, ssh_.port, 150ms});
    const int port = relay->port();
    ConnectionInfo info = info_;
    info.ciSshPort = std::to_string(port);
    info.ciSshKeyFile = ssh_.dir + "/id_plain";
    info.ciSshPassword.reset();
    ssh::KnownHostsDB knownHosts = ssh::newInMemoryKnownHostsDB();
    knownHosts.khdbInsert(
        ssh::HostPort{{ssh_.host}, {port}},
        ssh::HostSignature{{"aes128-ctr"},
                           {testsupport::publicKeyBase64OfFile(ssh_.dir + "/host_ed25519.pub")}});
    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false;
    const logging::LogFn log = [&](logging::RawLogEvent event) {
      if (event.rawEventType != "clientSsh") return;
      const support::Json& data = event.rawEventData;
      const support::Json* state = data.asObject()->find("contents")->asObject()->find("state");
      const support::Json* tag = state->asObject() ? state->asObject()->find("tag") : nullptr;
      const std::string name = *data.asObject()->find("tag")->asString() +
                               (tag && tag->asString() ? " " + *tag->asString() : "");
      if (name != c.stage) return;
      std::lock_guard<std::mutex> lock(mutex);
      begun = true;
      changed.notify_all();
    };
    std::jthread cutter([&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 60s, [&] { return begun; });
      }
      std::this_thread::sleep_for(c.after);
      relay.reset();
    });
    const ConnectResult result = connectDatabase(log, knownHosts, info);
    testsupport::joinWithin(cutter, "the cutting thread to end");
    joinConnectAttempts();
    std::string begins = c.begins;
    if (const std::size_t p = begins.find(":P "); p != std::string::npos) {
      begins.replace(p, 3, ":" + std::to_string(port) + " ");
    }
    ASSERT_TRUE(std::holds_alternative<ConnectException>(result)) << c.stage;
    const ConnectFailure& failure = std::get<ConnectException>(result).failure();
    std::string said;
    if (const auto* ssh = std::get_if<SSHConnectError>(&failure)) {
      EXPECT_TRUE(c.sshFailure) << c.stage << ": " << showsPrecSshError(0, ssh->error);
      EXPECT_TRUE(std::holds_alternative<ssh::ssherror::FailedToCreateSSHConnection>(ssh->error))
          << c.stage << ": " << showsPrecSshError(0, ssh->error);
      said = ssh->cause;
    } else if (const auto* error = std::get_if<ConnectError>(&failure)) {
      EXPECT_FALSE(c.sshFailure) << c.stage << ": " << error->message;
      said = error->message;
    } else {
      ADD_FAILURE() << c.stage << ": " << std::get<ConnectException>(result).what();
    }
    EXPECT_TRUE(said.starts_with(begins)) << c.stage << ": " << said << "\nexpected: " << begins;
  }
}

}  // namespace
}  // namespace lumra::sql
