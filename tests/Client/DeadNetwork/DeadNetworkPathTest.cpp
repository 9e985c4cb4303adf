// A run on a network path that stops answering, inside a network namespace of its own.
#include <cstdlib>

#include "Client/Routes/RunRouteFixture.hpp"

namespace lumra::client::runtest {
namespace {

// Started by dead-network-test.sh inside a private network namespace of its own, where the test
// may drop the PostgreSQL server's packets with nftables.
class DeadNetworkPathTest : public RunRouteTest {
 protected:
  void SetUp() override {
    if (std::getenv("LUMRA_TEST_NETNS") == nullptr) {
      GTEST_SKIP() << "runs only inside its network namespace (tests/Client/Routes/"
                      "dead-network-test.sh)";
    }
    RunRouteTest::SetUp();
  }
  void TearDown() override {
    if (dropping_) nft("delete table inet lumra_dead_path");
    RunRouteTest::TearDown();
  }

  static void nft(const std::string& command) {
    ASSERT_EQ(std::system(("nft " + command).c_str()), 0) << command;
  }
  // Every packet to or from the server's port disappears, as on a path that stopped answering.
  void dropServerPackets() {
    nft("add table inet lumra_dead_path");
    nft("add chain inet lumra_dead_path out '{ type filter hook output priority 0; }'");
    nft("add rule inet lumra_dead_path out tcp dport " + server_->port + " drop");
    nft("add rule inet lumra_dead_path out tcp sport " + server_->port + " drop");
    dropping_ = true;
  }
  void restorePath() {
    nft("delete table inet lumra_dead_path");
    dropping_ = false;
    // The idle administration session died on the dead path too.
    admin_ = sql::PgConnection::open(sql::postgresConnInfo(
        {server_->host, server_->port, server_->database, server_->user, server_->password}));
  }

  // A GET on a kept-alive connection, read only until its response is complete: the server
  // closes a connection only after the request's resources are released.
  testsupport::TestHttpResponse getKeptAlive(const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    testsupport::TestHttpResponse response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request =
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
      ::send(fd, request.data(), request.size(), 0);
      std::string raw;
      char buffer[4096];
      while (!response.complete) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(got));
        response = testsupport::parseHttpResponse(raw);
      }
    }
    ::close(fd);
    return response;
  }

  bool dropping_ = false;
};

TEST_F(DeadNetworkPathTest, ARunOnADeadPathEndsLostWhileTheRoutesKeepAnswering) {
  connect();
  const Json started = postRun("select pg_sleep(300); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  dropServerPackets();
  const auto dropped = Clock::now();

  // The run holds the connection lock; the routes that do not need it answer at once.
  const Json waiting = postRun("select 3");
  auto asked = Clock::now();
  EXPECT_EQ(cancel(text(member(waiting, "id"))), 204);
  EXPECT_EQ(stageOf(statements(getRun(text(member(waiting, "id"))))[0]), "done");
  EXPECT_EQ(stageOf(statements(getRun(id))[0]), "executing");
  EXPECT_LT(Clock::now() - asked, 1s);

  const Json run = waitDone(id, 90s);
  EXPECT_LT(Clock::now() - dropped, 60s) << "keepalives end the statement";
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_FALSE(timeSet(statements(run)[0], "cancelingAt"));

  restorePath();
  // The reconnect on the dead path failed, so the client is disconnected until it connects anew.
  if (postRunRaw("select 4").status == 400) connect();
  const Json next = waitDone(text(member(postRun("select 5 as five"), "id")));
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);

  // The status check of an open connection gives up on a dead path instead of hanging.
  dropServerPackets();
  asked = Clock::now();
  const auto checked = getKeptAlive("/client/connection");
  EXPECT_LT(Clock::now() - asked, 10s);
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(text(member(member(support::parseJson(checked.body), "status"), "tag")), "Failed");
  restorePath();
}

}  // namespace
}  // namespace lumra::client::runtest
