// Opening connections through SSH tunnels over the running lumra executable: hostile key files,
// servers that stall or break the protocol, a database the SSH server cannot reach, closes and
// newer opens that overtake an attempt, and connections replaced one after the other.
#include <sys/stat.h>

#include <future>
#include <random>

#include "Client/Routes/SshRouteFixture.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Threads.hpp"

namespace lumra::client::runtest {
namespace {

const std::string kInvalidKeyText =
    "Invalid SSH private key file. Double check your SSH credentials.";

class SshConnectionRouteTest : public SshRouteTest {
 protected:
  struct Answer {
    std::string tag;
    std::string message;
    Clock::duration took{};
  };

  // POSTs the fixture's database settings through the SSH server on sshPort with keyFile.
  Answer open(int sshPort, const std::string& keyFile, const JsonObject& extra = {}) {
    JsonObject settings{{"useSsh", true},
                        {"sshHost", ssh_->host},
                        {"sshPort", std::to_string(sshPort)},
                        {"sshUser", ssh_->user},
                        {"sshKeyFile", keyFile}};
    for (const auto& [key, value] : extra) settings.set(key, value);
    const auto started = Clock::now();
    const auto answer = sendHttp(port_, "POST", "/client/connection", {},
                                 newConnectionBody(kConnectionId, settings));
    Answer out;
    out.took = Clock::now() - started;
    EXPECT_EQ(answer.status, 200) << answer.body;
    const Json status = member(support::parseJson(answer.body), "status");
    out.tag = text(member(status, "tag"));
    if (out.tag == "Failed") out.message = text(member(status, "message"));
    return out;
  }
  Answer openThroughTestServer() { return open(ssh_->port, ssh_->dir + "/id_plain"); }

  // GET and DELETE answer at once, with nothing stored.
  void expectRoutesFreeAndEmpty() {
    const auto started = Clock::now();
    EXPECT_EQ(sendHttp(port_, "GET", "/client/connection").status, 404);
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    EXPECT_LT(Clock::now() - started, 5s);
  }
};

TEST_F(SshConnectionRouteTest, AKeyFileThatIsNoRegularKeyFileIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "fifo-key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_ / "huge-key";
  std::ofstream(huge) << std::string(2 << 20, 'k');
  for (const fs::path& key : {fifo, dir_, fs::path("/dev/zero"), huge}) {
    const Answer answer = open(ssh_->port, key.string());
    EXPECT_EQ(answer.message, kInvalidKeyText) << key;
    EXPECT_LT(answer.took, 5s) << key;
    expectRoutesFreeAndEmpty();
  }
}

TEST_F(SshConnectionRouteTest, ConnectFailuresSayWhatWentWrong) {
  process_.reset();
  serverEnvironment_ = {std::string(sql::kSshStartTimeLimitVariable) + "=1500"};
  startServer();
  testsupport::SilentSshServer stalled("SSH-2.0-x\r\n");
  testsupport::SilentSshServer hugeBanner(std::string(1 << 20, 'a'));
  testsupport::SilentSshServer garbage("SSH-2.0-x\r\n" + std::string(4096, '\x7f'));
  const testsupport::ClosedLoopbackPort closedSshPort;
  const testsupport::ClosedLoopbackPort closedDbPort;
  const std::string closedSsh = std::to_string(closedSshPort.port());
  const std::string closedDb = std::to_string(closedDbPort.port());
  const std::string failedConnection = "SSH connection error: FailedToCreateSSHConnection: ";
  const struct {
    int sshPort;
    JsonObject extra;
    std::string start;  // how the answer's message starts
    std::string holds = {};
  } cases[] = {
      {std::stoi(closedSsh),
       {},
       failedConnection + "could not connect to " + ssh_->host + ":" + closedSsh +
           ": Connection refused"},
      {stalled.port(), {}, failedConnection + "timed out after 1.5s during key exchange"},
      {hugeBanner.port(),
       {},
       failedConnection + "key exchange failed: Receiving banner: too large"},
      {garbage.port(), {}, failedConnection + "key exchange failed: read_packet(): Packet len"},
      {ssh_->port,
       {{"host", "127.0.0.1"}, {"port", closedDb}},
       "SSH connection error: FailedToOpenForwardingChannel: the SSH server could not reach the "
       "database at 127.0.0.1:" +
           closedDb + ": ",
       "Connection refused"},
  };
  for (const auto& c : cases) {
    const Answer answer = open(c.sshPort, ssh_->dir + "/id_plain", c.extra);
    EXPECT_TRUE(answer.message.starts_with(c.start)) << answer.message << "\nexpected: " << c.start;
    EXPECT_NE(answer.message.find(c.holds), std::string::npos) << answer.message;
    EXPECT_LT(answer.took, 15s) << c.start;
  }
  // Every connection the failed starts made to the servers is closed again.
  for (const testsupport::SilentSshServer* server : {&stalled, &hugeBanner, &garbage}) {
    const auto until = Clock::now() + 10s;
    while (server->closedByClient() < server->accepted() && Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server->closedByClient(), 1);
  }
}

// An attempt stuck in a stalled server's key exchange holds the connection lock; a close or a newer
// open cuts it within moments, the attempt answers as cancelled, and it keeps nothing.
TEST_F(SshConnectionRouteTest, ACloseOrANewerOpenEndsAConnectAttemptToAStalledServer) {
  for (const std::string overtaking : {"DELETE", "POST"}) {
    testsupport::SilentSshServer stalled("SSH-2.0-x\r\n");
    auto attempt = std::async(std::launch::async, [&] {
      const Answer answer = open(stalled.port(), ssh_->dir + "/id_plain");
      return std::pair{answer, Clock::now()};
    });
    const auto until = Clock::now() + 10s;
    while (stalled.accepted() == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);  // well into the key exchange
    const auto overtaken = Clock::now();
    if (overtaking == "DELETE") {
      EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    } else {
      // The newer open fails on its own (a key that is no file), after the first has ended.
      EXPECT_EQ(open(ssh_->port, "/dev/zero").message, kInvalidKeyText);
    }
    testsupport::readyWithin(attempt, "the overtaken open to end", 10s);
    const auto [answer, answered] = attempt.get();
    EXPECT_EQ(answer.message, sql::kConnectCancelledText) << overtaking;
    EXPECT_LT(answered - overtaken, 2s) << overtaking;
    expectRoutesFreeAndEmpty();
    const auto closed = Clock::now() + 10s;
    while (stalled.closedByClient() == 0 && Clock::now() < closed) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(stalled.closedByClient(), 1) << overtaking << ": the cut attempt's connection";
  }
}

// Opens through the tunnel each overtaken 0 to 150 ms after they began, by a close or by a newer
// open, so that they are cut at every stage of the tunnel's start and of the connect behind it:
// every one ends, and once the last is closed the server is back to the threads and descriptors
// it had. A start cut while its login waited for the server's answer once asked again for ever.
TEST_F(SshConnectionRouteTest, OpensCutOffAtAnyMomentLeaveNoThreadOrDescriptorBehind) {
  ASSERT_EQ(openThroughTestServer().tag, "Open");
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
  const pid_t pid = process_->pid();
  const auto settle = [&](std::size_t threads, std::size_t descriptors) {
    const auto until = Clock::now() + 60s;
    while (
        (testsupport::threadsOf(pid) > threads || testsupport::descriptorsOf(pid) > descriptors) &&
        Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
  };
  // What the first open leaves running (the pools of the server's threads) is the baseline, once
  // its tunnel is stopped and the counts have held still for half a second.
  for (const auto until = Clock::now() + 30s; stoppedTunnels() < 1 && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  std::pair<std::size_t, std::size_t> counts{};
  for (auto [still, until] = std::pair{Clock::now(), Clock::now() + 10s};
       Clock::now() - still < 500ms && Clock::now() < until;) {
    const std::pair now{testsupport::threadsOf(pid), testsupport::descriptorsOf(pid)};
    if (now != counts) still = Clock::now();
    counts = now;
    std::this_thread::sleep_for(20ms);
  }
  const auto [threads, descriptors] = counts;
  std::mt19937 random(69);
  for (int attempt = 0; attempt < 150; ++attempt) {
    auto open = std::async(std::launch::async, [&] { return openThroughTestServer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 151));
    const bool close = attempt % 2 == 0;
    if (close) {
      EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    } else {
      EXPECT_NE(openThroughTestServer().tag, "") << attempt;
    }
    testsupport::readyWithin(open, "the open to end", 60s);
    open.get();
  }
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
  settle(threads, descriptors);
  EXPECT_LE(testsupport::threadsOf(pid), threads);
  EXPECT_LE(testsupport::descriptorsOf(pid), descriptors);
}

// Each open closes the connection before it, and that connection's schema load with it: a load
// that runs into its own closed connection or tunnel is no failure worth an ERROR record.
TEST_F(SshConnectionRouteTest, ReplacedConnectionsEndTheirSchemaLoadsQuietly) {
  constexpr int kOpens = 10;
  for (int i = 0; i < kOpens; ++i) ASSERT_EQ(openThroughTestServer().tag, "Open") << i;
  const auto until = Clock::now() + 30s;
  auto schemaStage = [&] {
    return text(member(support::parseJson(sendHttp(port_, "GET", "/client/table").body), "type"));
  };
  while ((schemaStage() != "finished" || stoppedTunnels() < kOpens - 1) && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(schemaStage(), "finished");
  EXPECT_EQ(stoppedTunnels(), kOpens - 1) << "each replaced connection stops its tunnel";
  std::istringstream log(support::readWholeFile(dir_ / "cache" / "app_data" / "client.log"));
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.find("clientSchemaError"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lumra::client::runtest
