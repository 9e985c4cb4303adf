// Database connections through a real SSH tunnel to the PostgreSQL test server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "SSH/KnownHosts.hpp"
#include "Sql/Connect/Connect.hpp"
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
      if (event.rawEventType != "clientSsh") return;
      ++sshEvents_;
      sshEventTexts_ += support::writeJson(event.rawEventData) + "\n";
    };
  }
  int sshEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sshEvents_;
  }

  testsupport::SshServer ssh_;
  ConnectionInfo info_;
  ssh::KnownHostsDB knownHosts_ = ssh::newInMemoryKnownHostsDB();
  std::mutex mutex_;
  int sshEvents_ = 0;          // guarded by mutex_
  std::string sshEventTexts_;  // guarded by mutex_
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
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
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
  const int closedPort = testsupport::closedLoopbackPort();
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

}  // namespace
}  // namespace lumra::sql
