// Runs through an SSH tunnel whose session stops answering (its process paused, as on a frozen
// server or a cut path): the tunnel notices, the run says what happened, and a statement the user
// stopped does not go on on the database once the session is back.
#include <signal.h>

#include "Client/Routes/SshRouteFixture.hpp"
#include "Run/ExecuteRun.hpp"
#include "Sql/Connect/Connect.hpp"
#include "TestSupport/PausedProcesses.hpp"

namespace lumra::client::runtest {
namespace {

class SshTunnelRunTest : public SshRouteTest {
 protected:
  // Restarts the server with keepalive requests every second: a session silent for three of them
  // is taken for gone.
  void keepaliveEverySecond() {
    process_.reset();
    serverEnvironment_ = {std::string(sql::kSshKeepaliveIntervalVariable) + "=1000"};
    startServer();
  }

  // Connects through the tunnel and waits until only the slot's connection uses it (the schema
  // load has closed its own).
  void connectAlone() {
    connectThroughTunnel();
    const auto until = Clock::now() + 30s;
    while ((schemaStage() != "finished" || exec(sessionsSql()) != "1") && Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(schemaStage(), "finished");
  }
  // Connects alone, starts a run of a minute-long sleep and waits until the database runs it;
  // the run's id.
  std::string sleepingRunAlone() {
    connectAlone();
    std::string id = text(member(postRun("select pg_sleep(60)"), "id"));
    waitForQuery("%pg_sleep%");
    return id;
  }
  std::string schemaStage() {
    return text(member(support::parseJson(sendHttp(port_, "GET", "/client/table").body), "type"));
  }
  // The processes of the SSH server's session that carries the server's newest tunnel.
  std::vector<pid_t> tunnelSession() {
    return testsupport::farEndsOfConnectionsTo(ssh_->port, process_->pid());
  }
  Json datasetOf(const Json& statement) {
    return support::parseJson(
        sendHttp(port_, "GET", "/client/dataset/" + text(member(statement, "datasetId"))).body);
  }
  // Waits until no session of the role runs a statement on the database; how long that took.
  std::optional<Clock::duration> statementsGone(std::chrono::seconds bound) {
    const std::string active = sessionsSql() + " AND state = 'active'";
    const auto from = Clock::now();
    while (exec(active) != "0" && Clock::now() - from < bound) {
      std::this_thread::sleep_for(20ms);
    }
    if (exec(active) != "0") return std::nullopt;
    return Clock::now() - from;
  }
};

// The statement is stopped by a close of its connection while the SSH session that carries it is
// paused: the cancel cannot pass, so the connection is cut off, and the run says so, and that the
// database had the statement then, so that what became of it is not known. Once the session is
// back it finds its client gone, and the database ends the statement at once instead of at its end
// a minute later.
TEST_F(SshTunnelRunTest, AStatementStoppedWhileItsSessionWasPausedEndsOnceTheSessionIsBack) {
  const std::string id = sleepingRunAlone();
  const std::vector<pid_t> session = tunnelSession();
  ASSERT_FALSE(session.empty()) << "no process of the SSH server holds the tunnel's session";
  {
    const testsupport::PausedProcesses paused(session);
    EXPECT_EQ(sendHttp(port_, "DELETE", "/client/connection").status, 204);
    const Json run = waitDone(id, 30s);
    const Json dataset = datasetOf(statements(run).at(0));
    EXPECT_EQ(text(member(dataset, "state")), "error") << support::writeJson(dataset);
    EXPECT_EQ(text(member(dataset, "message")),
              std::string(run::kCutForCloseText) + " " + std::string(run::kOutcomeUnknownText));
  }
  const std::optional<Clock::duration> gone = statementsGone(30s);
  ASSERT_TRUE(gone) << "the statement ran on after the session was back";
  std::cout << "measured: statement gone " << std::chrono::duration<double>(*gone).count()
            << " s after the session resumed" << std::endl;
}

// The user cancels a statement while the SSH session that carries it is paused: the cancel cannot
// pass, so the connection is cut off, and the statement does not read cancelled (which would say
// that it changed nothing): the database had it when its connection went, and its dataset says so.
TEST_F(SshTunnelRunTest, AStatementCancelledWhileItsSessionIsPausedEndsWithItsOutcomeUnknown) {
  const std::string id = sleepingRunAlone();
  const std::vector<pid_t> session = tunnelSession();
  ASSERT_FALSE(session.empty()) << "no process of the SSH server holds the tunnel's session";
  const testsupport::PausedProcesses paused(session);
  EXPECT_EQ(cancel(id), 204);
  const Json run = waitDone(id, 30s);
  const Json dataset = datasetOf(statements(run).at(0));
  EXPECT_EQ(text(member(dataset, "state")), "error") << support::writeJson(dataset);
  EXPECT_TRUE(text(member(dataset, "message")).starts_with(run::kConnectionLostPrefix))
      << support::writeJson(dataset);
  EXPECT_TRUE(text(member(dataset, "message")).ends_with(run::kOutcomeUnknownText))
      << support::writeJson(dataset);
}

// The SSH server's session of the tunnel is killed while the connection is idle: once the tunnel
// knows it has ended (a check of the connection says so), a statement's turn finds it so before
// it is sent. It is not sent into the tunnel, says so, why and what the reconnect did, and the
// next run goes through the new tunnel.
TEST_F(SshTunnelRunTest, AStatementIsNotSentIntoATunnelKnownToHaveEnded) {
  connectAlone();
  const std::vector<pid_t> session = tunnelSession();
  ASSERT_FALSE(session.empty()) << "no process of the SSH server holds the tunnel's session";
  for (const pid_t pid : session) ::kill(pid, SIGKILL);
  Json answer;
  for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
    answer = support::parseJson(sendHttp(port_, "GET", "/client/connection").body);
    if (text(member(member(answer, "status"), "tag")) == "Failed") break;
    std::this_thread::sleep_for(20ms);
  }
  const std::string ended = "The SSH tunnel ended: the connection to the SSH server";
  ASSERT_TRUE(text(member(member(answer, "status"), "message")).starts_with(ended))
      << support::writeJson(answer);

  const std::string written = "select count(*) from " + table_ + " where v = 3";
  const Json run = waitDone(text(member(postRun("insert into " + table_ + " values (3)"), "id")));
  const Json dataset = datasetOf(statements(run).at(0));
  const std::string message = text(member(dataset, "message"));
  EXPECT_EQ(text(member(dataset, "state")), "error") << message;
  EXPECT_TRUE(message.starts_with(std::string(run::kConnectionLostPrefix) + ended)) << message;
  EXPECT_TRUE(
      message.ends_with(" Lumra automatically reconnected (new session). This statement "
                        "was not sent to the database."))
      << message;
  EXPECT_EQ(exec(written), "0");

  const Json next = waitDone(text(member(postRun("insert into " + table_ + " values (3)"), "id")));
  EXPECT_EQ(text(member(datasetOf(statements(next).at(0)), "state")), "success")
      << support::writeJson(datasetOf(statements(next).at(0)));
  EXPECT_EQ(exec(written), "1");
  EXPECT_EQ(tunnelPorts().size(), 2u);
}

// A session that stops answering while a statement waits for the database ends the tunnel after
// three silent keepalive intervals: the run finds its connection lost, says that the SSH server
// stopped answering, and reconnects through a new tunnel. A status check of a connection whose
// tunnel ended so says the same.
TEST_F(SshTunnelRunTest, ATunnelWhoseServerStopsAnsweringEndsAndSaysWhy) {
  keepaliveEverySecond();
  const std::string silent = "The SSH tunnel ended: the SSH server did not answer for 3s.";
  const std::string id = sleepingRunAlone();
  std::vector<pid_t> session = tunnelSession();
  ASSERT_FALSE(session.empty());
  {
    const testsupport::PausedProcesses paused(session);
    const Json run = waitDone(id, 60s);
    const Json dataset = datasetOf(statements(run).at(0));
    EXPECT_EQ(text(member(dataset, "state")), "error") << support::writeJson(dataset);
    EXPECT_EQ(text(member(dataset, "message")),
              "Database connection was lost. " + silent +
                  " Lumra automatically reconnected (new session). " +
                  std::string(run::kOutcomeUnknownText));
  }
  EXPECT_TRUE(statementsGone(30s)) << "the statement ran on after the session was back";

  // The reconnected connection, idle, through the new tunnel.
  EXPECT_EQ(tunnelPorts().size(), 2u);
  session = tunnelSession();
  ASSERT_FALSE(session.empty());
  const testsupport::PausedProcesses paused(session);
  std::string status;
  Json answer;
  for (const auto until = Clock::now() + 60s; status != "Failed" && Clock::now() < until;) {
    answer = support::parseJson(sendHttp(port_, "GET", "/client/connection").body);
    status = text(member(member(answer, "status"), "tag"));
  }
  EXPECT_EQ(text(member(member(answer, "status"), "message")), silent)
      << support::writeJson(answer);
}

}  // namespace
}  // namespace lumra::client::runtest
