// The "run" routes of the running lumra executable against the PostgreSQL test server.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "Client/Routes/RunRouteFixture.hpp"
#include "Client/Routes/SshRouteFixture.hpp"
#include "Logging/LogExcerpt.hpp"
#include "Relay/DelayRelay.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PausedProcesses.hpp"
#include "TestSupport/RawConnection.hpp"
#include "TestSupport/SshServer.hpp"

namespace lumra::client::runtest {
namespace {

TEST_F(RunRouteTest, RunsEachStatementIntoTheCacheAndGoesOnAfterAFailure) {
  connect();
  const std::string sql = "select 1 as a, 'x' as b; update " + table_ +
                          " set v = v + 1;\n-- no such table\nselect * from " + table_ +
                          "_missing; select n, n * 2 as twice from generate_series(1, 100000) n";
  const Json started = postRun(sql);
  EXPECT_EQ(member(started, "userId"), Json(kUserId));
  EXPECT_EQ(member(started, "queryId"), Json(kQueryId));
  ASSERT_EQ(statements(started).size(), 4u);
  EXPECT_EQ(stageOf(statements(started)[0]), "executing");
  EXPECT_EQ(stageOf(statements(started)[1]), "waiting");
  EXPECT_EQ(text(member(statements(started)[1], "text")), " update " + table_ + " set v = v + 1;");

  const std::string id = text(member(started, "id"));
  const Json run = waitDone(id);
  const auto& done = statements(run);
  EXPECT_EQ(cachedRows(done[0]), 1);
  EXPECT_EQ(cachedRows(done[1]), -1) << "a statement without a result set stores nothing";
  EXPECT_EQ(exec("SELECT sum(v) FROM " + table_), "5");
  EXPECT_FALSE(fs::exists(resultDir(done[2]))) << "a failed statement keeps no result";
  EXPECT_FALSE(timeSet(done[2], "cachingAt"));
  EXPECT_EQ(cachedRows(done[3]), 100000);
  EXPECT_TRUE(timeSet(done[3], "computingAt"));
  for (std::size_t i : {0u, 3u}) {
    const auto count = statsCount(done[i]);
    ASSERT_TRUE(count) << "no stats.json for statement " << i;
    EXPECT_EQ(*count, Json(static_cast<long long>(i == 0 ? 1 : 100000)));
  }
  EXPECT_EQ(getRun(id), run) << "a finished run stays as it ended";
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + id).status, 204);
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + id).status, 404);
}

// The run records a statement as the user wrote it, while the server is sent what psql would
// send of it, so that an error's LINE counts the lines psql counts.
TEST_F(RunRouteTest, TheRecordKeepsTheTextAndAnErrorCountsTheLinesPsqlSends) {
  connect();
  const std::string statement = "/* c */\n\nselect nosuch;";
  const Json run = waitDone(text(member(postRun(statement), "id")));
  ASSERT_EQ(statements(run).size(), 1u);
  EXPECT_EQ(text(member(statements(run)[0], "text")), statement);
  const auto dataset =
      sendHttp(port_, "GET", "/client/dataset/" + text(member(statements(run)[0], "datasetId")));
  EXPECT_NE(text(member(support::parseJson(dataset.body), "message")).find("\nLINE 2: select"),
            std::string::npos)
      << dataset.body;
}

// A statement of 32 MiB (whose JSON body holds escapes) runs and its rows arrive; the run's
// answers carry its whole text, and what it logs holds excerpts of it with its length. What a
// short statement logs has just the event's own members.
TEST_F(RunRouteTest, AStatementOf32MiBRunsAndItsEventsHoldAnExcerpt) {
  connect();
  const fs::path log = dir_ / "cache" / "app_data" / "client.log";
  const std::uintmax_t logBefore = fs::file_size(log);
  std::string literal;
  while (literal.size() < 32u * 1024 * 1024) literal += "abc\tdef \"ghi\"\n";
  const std::string sql =
      "select g, length('" + literal + "') as n from generate_series(1, 2500) g;\n";
  const Json started = postRun(sql);
  ASSERT_EQ(statements(started).size(), 1u);
  const Json run = waitDone(text(member(started, "id")), 120s);
  ASSERT_EQ(statements(run).size(), 1u);
  EXPECT_EQ(text(member(statements(run)[0], "text")), sql.substr(0, sql.size() - 1))
      << "the run's answer carries the whole statement";
  EXPECT_EQ(cachedRows(statements(run)[0]), 2500);
  const auto head = sendHttp(
      port_, "GET",
      "/client/dataset/" + text(member(statements(run)[0], "datasetId")) + "/data/head?schema=" +
          urlEncode(R"([{"name":"g","type":"number"},{"name":"n","type":"number"}])"));
  ASSERT_EQ(head.status, 200) << head.body.substr(0, 200);
  EXPECT_EQ(member(support::parseJson(head.body), "rows").asArray()->at(0),
            Json(support::JsonArray{1, static_cast<long long>(literal.size())}));

  const std::string shortSql = "select 2 as short";
  waitDone(text(member(postRun(shortSql), "id")));

  // Both classification events, and the records of their failed uploads, hold the excerpt. The
  // records of the uploads come once the uploads have failed: the log is read until it holds
  // all four (its whole lines), or a generous bound has passed.
  const auto wholeLines = [&log] {
    std::string logged = support::readWholeFile(log);
    logged.resize(logged.rfind('\n') + 1);
    return logged;
  };
  const auto classifications = [](const std::string& logged, const std::string& start) {
    std::size_t count = 0;
    std::istringstream in(logged);
    for (std::string line; std::getline(in, line);) {
      const Json record = support::parseJson(line);
      count += text(member(record, "eventType")) == "clientPostgresClassification" &&
                       text(member(member(record, "eventData"), "statement")).starts_with(start)
                   ? 1
                   : 0;
    }
    return count;
  };
  std::string lines = wholeLines();
  for (const auto until = Clock::now() + 30s;
       (classifications(lines, "select g, length(") < 2 || classifications(lines, shortSql) < 2) &&
       Clock::now() < until;
       lines = wholeLines()) {
    std::this_thread::sleep_for(20ms);
  }
  const std::size_t statementLength = sql.size() - 1;
  std::size_t classified = 0;
  std::size_t classifiedShort = 0;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    EXPECT_LT(line.size(), 4 * logging::kExcerptBytes) << line.substr(0, 200);
    const Json record = support::parseJson(line);
    const Json& data = member(record, "eventData");
    if (text(member(record, "eventType")) != "clientPostgresClassification") continue;
    const std::string excerpt = text(member(data, "statement"));
    if (excerpt == shortSql) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : *data.asObject()) keys.push_back(key);
      EXPECT_EQ(keys,
                (std::vector<std::string>{"statement", "executionState", "executionStrategy"}))
          << line;
      ++classifiedShort;
    }
    if (!excerpt.starts_with("select g, length(")) continue;
    EXPECT_EQ(member(data, "statementLength"), Json(static_cast<long long>(statementLength)));
    EXPECT_EQ(excerpt.size(), logging::kExcerptBytes);
    EXPECT_TRUE(sql.starts_with(excerpt));
    ++classified;
  }
  EXPECT_EQ(classified, 2u);
  EXPECT_EQ(classifiedShort, 2u);
  EXPECT_LT(fs::file_size(log) - logBefore, 1024u * 1024) << "client.log grew by the statement";
}

// The run's answer goes out in chunks of about 64 KiB and cuts a long text where a chunk ends:
// between characters, never inside one. The two halves of "é" start at opposite byte parities,
// so wherever the answer's other members put the cuts, one of them falls beside a character's
// second byte.
TEST_F(RunRouteTest, ALongStatementOfMultiByteCharactersComesBackByteForByte) {
  connect();
  std::string half;
  for (int i = 0; i < 35000; ++i) half += "\xc3\xa9";
  const std::string sql = "select '" + half + "x" + half + "' as e";
  const auto sameText = [&](const Json& run) {
    ASSERT_EQ(statements(run).size(), 1u);
    const std::string got = text(member(statements(run)[0], "text"));
    const auto differs = std::mismatch(got.begin(), got.end(), sql.begin(), sql.end());
    EXPECT_TRUE(got == sql) << "the statement's text differs from byte "
                            << (differs.first - got.begin()) << " on, of " << sql.size();
  };
  const Json started = postRun(sql);
  sameText(started);
  const std::string id = text(member(started, "id"));
  waitDone(id);
  sameText(getRun(id));
}

// The cancel stops the statement on the server: the run ends far sooner than the sleep would
// (the bound allows for a busy machine), and the session runs nothing any more.
TEST_F(RunRouteTest, ACancelEndsASleepingRunOnTheServer) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  EXPECT_EQ(cancel(id), 204);
  const Json run = waitDone(id, 20s);
  // The sleep alone: the connection's schema load runs its own queries under the same role.
  const std::string active =
      sessionsSql() +
      " AND state = 'active' AND query LIKE '%pg_sleep%' AND pid <> pg_backend_pid()";
  for (const auto until = Clock::now() + 20s; exec(active) != "0" && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(exec(active), "0") << "the sleep still runs on the server";
  for (const Json& statement : statements(run)) {
    EXPECT_TRUE(timeSet(statement, "cancelingAt"));
    EXPECT_EQ(cachedRows(statement), -1);
  }
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cancel(id), 204) << "a second cancel changes nothing";
  EXPECT_EQ(getRun(id), run);
}

TEST_F(RunRouteTest, ATerminatedSessionEndsTheRunAndTheNextRunWorksOnTheNewSession) {
  connect();
  const Json started = postRun("select pg_sleep(60); select 2");
  const std::string id = text(member(started, "id"));
  waitForQuery("%pg_sleep%");
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ +
       "' AND state = 'active'");
  const Json run = waitDone(id, 30s);
  // The second statement never reached the database.
  EXPECT_FALSE(timeSet(statements(run)[1], "executingAt"));
  EXPECT_EQ(cachedRows(statements(run)[1]), -1);

  const Json next = waitDone(text(member(postRun("select 3 as x"), "id")));
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);
}

// Once a run has ended, no run holds the connection: a status check that comes while another
// one holds the lock, probing a session that has stopped answering (its backend paused), waits
// for its turn and probes too, rather than answer for a run's connection as if it were open.
TEST_F(RunRouteTest, StatusChecksAfterARunHasEndedProbeTheConnection) {
  connect();
  const Json ran = waitDone(text(member(postRun("select 1 as one"), "id")));
  ASSERT_EQ(cachedRows(statements(ran).at(0)), 1);
  // The run's last statement reads done a moment before its flow lets the connection go, and a
  // check in that moment answers as the run saw it, sending nothing: the run has let go once a
  // check's probe has reached the session.
  const std::string probed = sessionsSql() + " AND query = 'select 1'";
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        if (exec(probed) != "0") return true;
        EXPECT_EQ(sendHttp(port_, "GET", "/client/connection").status, 200);
        return false;
      },
      30s, 10ms))
      << "no status check probed the session after the run";
  std::vector<pid_t> backends;
  {
    sql::PgConnection::ExecResult pids =
        admin_->exec("SELECT pid FROM pg_stat_activity WHERE usename = '" + role_ + "'");
    ASSERT_TRUE(pids.result) << pids.connectionError;
    for (int row = 0; row < PQntuples(pids.result.get()); ++row) {
      backends.push_back(static_cast<pid_t>(std::stol(PQgetvalue(pids.result.get(), row, 0))));
    }
  }
  ASSERT_FALSE(backends.empty());
  const testsupport::PausedProcesses paused(backends);
  // Both at once: whichever takes the lock first holds it while its probe waits on the paused
  // session, for the cancel limit, and the other comes meanwhile.
  std::vector<testsupport::TestHttpResponse> checks(2);
  {
    std::vector<std::jthread> checkers;
    for (auto& check : checks) {
      checkers.emplace_back(
          [&check, this] { check = sendHttp(port_, "GET", "/client/connection"); });
    }
  }
  for (const auto& check : checks) {
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_NE(text(member(member(support::parseJson(check.body), "status"), "tag")), "Open")
        << check.body;
  }
}

// The socket inodes the process holds open.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The process's established TCP connections to the given remote port.
int connectionsTo(pid_t pid, int remotePort) {
  const std::set<std::string> inodes = socketInodes(pid);
  std::istringstream table(support::readWholeFile("/proc/" + std::to_string(pid) + "/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const int port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (state == "01" && port == remotePort && inodes.contains(inode)) ++count;
  }
  return count;
}

// The runs of a connection through the shared SSH test server.
class SshRunRouteTest : public SshRouteTest {};

TEST_F(SshRunRouteTest, ALostSessionReconnectsThroughANewTunnelAndStopsTheOldOne) {
  connectThroughTunnel();
  // Once the schema load has finished and closed its own session, only the slot's connection
  // uses the tunnel.
  const auto loaded = Clock::now() + 30s;
  auto schemaStage = [&] {
    return text(member(support::parseJson(sendHttp(port_, "GET", "/client/table").body), "type"));
  };
  while ((schemaStage() != "finished" || exec(sessionsSql()) != "1") && Clock::now() < loaded) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(schemaStage(), "finished");
  const Json started = postRun("select pg_sleep(60); select 2");
  waitForQuery("%pg_sleep%");
  ASSERT_EQ(tunnelPorts().size(), 1u);
  const int oldPort = tunnelPorts()[0];
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ +
       "' AND state = 'active'");
  const Json run = waitDone(text(member(started, "id")), 30s);
  const auto lost =
      sendHttp(port_, "GET", "/client/dataset/" + text(member(statements(run)[0], "datasetId")));
  EXPECT_EQ(text(member(support::parseJson(lost.body), "message")),
            "Database connection was lost. Lumra automatically reconnected (new session).")
      << lost.body;

  const Json next = waitDone(text(member(postRun("select 3 as x"), "id")));
  ASSERT_EQ(statements(next).size(), 1u) << "the client is still connected";
  EXPECT_EQ(cachedRows(statements(next)[0]), 1);

  // The old tunnel's threads are joined (its stop is logged after the join) and its listener
  // and SSH session are closed; only the new tunnel's session is left.
  const auto until = Clock::now() + 30s;
  while (stoppedTunnels() < 1 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stoppedTunnels(), 1);
  const std::vector<int> ports = tunnelPorts();
  ASSERT_EQ(ports.size(), 2u) << "one new tunnel for the reconnect";
  if (ports[1] != oldPort) {  // the new listener may have been given the freed port
    EXPECT_FALSE(testsupport::acceptsConnections(oldPort));
  }
  EXPECT_EQ(connectionsTo(process_->pid(), ssh_->port), 1);
}

// A client of the tunnel's port that stops reading (the user's own psql in the middle of a large
// COPY) holds back its own connection only: the back end's status check and a run through the
// same tunnel go on. Once it reads again, its COPY comes whole and in order, every line as sent.
TEST_F(SshRunRouteTest, AClientOfTheTunnelThatStopsReadingHoldsBackOnlyItsOwnConnection) {
  connectThroughTunnel();
  ASSERT_EQ(tunnelPorts().size(), 1u);
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(tunnelPorts()[0]) +
                               " dbname=" + server_->database + " user=" + role_ +
                               " password=" + password_;
  const std::unique_ptr<PGconn, decltype(&PQfinish)> stuck(PQconnectdb(conninfo.c_str()),
                                                           &PQfinish);
  ASSERT_EQ(PQstatus(stuck.get()), CONNECTION_OK) << PQerrorMessage(stuck.get());
  constexpr int kLines = 500000;
  const auto line = [](int number) { return std::to_string(number) + ":" + std::string(993, 'x'); };
  ASSERT_EQ(PQsendQuery(stuck.get(),
                        ("copy (select g || ':' || repeat('x', 993) from generate_series(1, " +
                         std::to_string(kLines) + ") g) to stdout")
                            .c_str()),
            1);
  // Never read: once every buffer on the way is full, the server waits to write to its client.
  // The wait shows between the moments the channel's window lets a few bytes through, so it
  // counts once it has held for a second.
  const std::string writing =
      sessionsSql() + " AND wait_event = 'ClientWrite' AND query LIKE 'copy%'";
  const auto heldBack = [&] {
    const auto until = Clock::now() + 60s;
    for (auto since = Clock::now(); Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (exec(writing) != "1") {
        since = Clock::now();
      } else if (Clock::now() - since >= 1s) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(heldBack()) << "the COPY never filled the buffers";

  const auto checked = sendHttp(port_, "GET", "/client/connection");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(text(member(member(support::parseJson(checked.body), "status"), "tag")), "Open")
      << checked.body;
  const Json run = waitDone(text(member(postRun("select 3 as x"), "id")), 30s);
  ASSERT_EQ(statements(run).size(), 1u);
  EXPECT_EQ(cachedRows(statements(run)[0]), 1);
  EXPECT_TRUE(heldBack()) << "the stuck client's COPY is still held back, not dropped";

  const sql::PgResultPtr copying{PQgetResult(stuck.get())};
  ASSERT_EQ(PQresultStatus(copying.get()), PGRES_COPY_OUT) << PQerrorMessage(stuck.get());
  // Read without blocking and within a bound: a stream the tunnel garbled (bytes lost, repeated
  // or out of order) leaves libpq waiting for a row that never ends, so the read stops at the
  // first wrong line, and at the bound.
  const auto until = Clock::now() + 60s;
  int lines = 0;
  bool wrong = false;
  bool copyEnded = false;
  while (!wrong && Clock::now() < until) {
    char* data = nullptr;
    const int length = PQgetCopyData(stuck.get(), &data, 1);
    if (length == 0) {
      pollfd readable{PQsocket(stuck.get()), POLLIN, 0};
      ::poll(&readable, 1, 100);
      if (PQconsumeInput(stuck.get()) == 0) break;
      continue;
    }
    if (length < 0) {
      copyEnded = length == -1;
      break;
    }
    const std::string_view got(data, static_cast<std::size_t>(length));
    const std::string expected = line(lines + 1) + "\n";
    if (got != expected) {
      wrong = true;
      ADD_FAILURE() << "line " << lines + 1 << " came as " << got.size()
                    << " bytes: " << got.substr(0, 20) << "..."
                    << got.substr(got.size() - std::min<std::size_t>(got.size(), 20));
    }
    PQfreemem(data);
    ++lines;
  }
  if (wrong) {
    // The garbled stream may hold libpq's goodbye too: the connection is cut instead.
    ::shutdown(PQsocket(stuck.get()), SHUT_RDWR);
    return;
  }
  ASSERT_TRUE(copyEnded) << "the COPY did not end within a minute, after " << lines
                         << " lines: " << PQerrorMessage(stuck.get());
  EXPECT_EQ(lines, kLines) << PQerrorMessage(stuck.get());
  const sql::PgResultPtr ended{PQgetResult(stuck.get())};
  EXPECT_EQ(PQresultStatus(ended.get()), PGRES_COMMAND_OK) << PQerrorMessage(stuck.get());
}

// Runs posted while a statement holds the connection wait for it; one cancelled while it waits
// ends at once, and the other runs once the first has ended (here, cancelled in its turn: a
// statement that ended by itself could end before the runs behind it were posted).
TEST_F(RunRouteTest, ASecondRunWaitsForTheLockAndCanBeCancelledWhileWaiting) {
  connect();
  const Json first = postRun("select pg_sleep(60)");
  waitForQuery("%pg_sleep%");
  const Json second = postRun("select 2 as y");
  EXPECT_EQ(stageOf(statements(second)[0]), "waiting") << "the lock was held";
  const Json third = postRun("select 3 as z");
  EXPECT_EQ(cancel(text(member(third, "id"))), 204);
  const Json cancelled = getRun(text(member(third, "id")));
  EXPECT_EQ(stageOf(statements(cancelled)[0]), "done") << "a waiting run ends at once";
  EXPECT_FALSE(timeSet(statements(cancelled)[0], "executingAt"));
  EXPECT_EQ(stageOf(statements(getRun(text(member(second, "id"))))[0]), "waiting")
      << "the lock is still held";

  EXPECT_EQ(cancel(text(member(first, "id"))), 204);
  const Json firstDone = waitDone(text(member(first, "id")));
  const Json secondDone = waitDone(text(member(second, "id")));
  const auto at = [](const Json& statement, const std::string& stage) {
    return text(member(member(member(statement, "statementState"), "timeState"), stage));
  };
  EXPECT_GE(at(statements(secondDone)[0], "executingAt"), at(statements(firstDone)[0], "doneAt"));
  EXPECT_EQ(cachedRows(statements(secondDone)[0]), 1);
  EXPECT_EQ(cachedRows(statements(waitDone(text(member(third, "id"))))[0]), -1);
}

// A run posted while another connection is being opened in place of its own waits behind the
// switch; cancelled meanwhile, it ends cancelled at once, and stays so when its turn comes on the
// new connection, where it would otherwise end saying that the connection changed. The new
// connection goes through a relay that makes its open take a while.
TEST_F(RunRouteTest, ARunCancelledWhileItWaitsForASwitchStaysCancelled) {
  connect();
  bench::DelayRelay relay({.targetHost = server_->host, .targetPort = std::stoi(server_->port)});
  relay.setDelay(500ms);
  testsupport::TestHttpResponse switched;
  std::jthread switcher([&] {
    switched = sendHttp(
        port_, "POST", "/client/connection", {},
        newConnectionBody("dddddddddddddddd", JsonObject{{"port", std::to_string(relay.port())}}));
  });
  // The switch holds the connection from here until its open is done.
  ASSERT_TRUE(testsupport::eventually([&] { return relay.accepted() > 0; }, 30s))
      << "the switch never began its open";
  const std::string waiting = text(member(postRun("select 2 as y"), "id"));
  EXPECT_EQ(cancel(waiting), 204);
  testsupport::joinWithin(switcher, "the switch to end");
  ASSERT_EQ(switched.status, 200) << switched.body;
  relay.setDelay(0s);
  // Posted after the cancelled run, so taking the connection after it: once this one is done,
  // the cancelled one has had its turn.
  waitDone(text(member(postRun("select 3 as z"), "id")));
  const Json statement = statements(getRun(waiting)).at(0);
  EXPECT_FALSE(timeSet(statement, "executingAt"));
  const auto answer =
      sendHttp(port_, "GET", "/client/dataset/" + text(member(statement, "datasetId")));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json dataset = support::parseJson(answer.body);
  EXPECT_EQ(text(member(dataset, "state")), "canceled") << answer.body;
  EXPECT_TRUE(member(dataset, "message").isNull()) << answer.body;
}

// While a run reconnects after its session went, a status check answers for the run, without
// waiting for it, that the connection failed; once the run is over, the check probes the new
// session. The connection goes through a relay that makes the reconnect take seconds.
TEST_F(RunRouteTest, AStatusCheckWhileARunReconnectsSaysTheConnectionFailed) {
  bench::DelayRelay relay({.targetHost = server_->host, .targetPort = std::stoi(server_->port)});
  connect({{"port", std::to_string(relay.port())}});
  const std::string id = text(member(postRun("select pg_sleep(60)"), "id"));
  waitForQuery("%pg_sleep%");
  const auto status = [this] {
    const auto answer = sendHttp(port_, "GET", "/client/connection");
    if (answer.status != 200) return std::to_string(answer.status);
    return text(member(member(support::parseJson(answer.body), "status"), "tag"));
  };
  EXPECT_EQ(status(), "Open") << "for the run, whose connection has not failed";
  relay.setDelay(1s);
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ +
       "' AND query LIKE '%pg_sleep%' AND pid <> pg_backend_pid()");
  EXPECT_TRUE(testsupport::eventually([&] { return status() == "Failed"; }, 30s))
      << "the check never said the connection failed while the run reconnected";
  relay.setDelay(0s);
  waitDone(id, 60s);
  EXPECT_EQ(status(), "Open") << "the new session was not probed";
}

TEST_F(RunRouteTest, RefusesRunsWithoutAConnectionOrABodyAndIgnoresOtherPaths) {
  const auto unconnected = postRunRaw("select 1");
  EXPECT_EQ(unconnected.status, 400);
  EXPECT_EQ(support::parseJson(unconnected.body),
            support::parseJson(
                R"({"status":400,"message":"Must be connected to a database to run query."})"));
  const std::string typeName = "Lumra.Client.Resource.Run.NewRun";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "$: When parsing the constructor NewRun of type " + typeName +
                 " expected Object but got Array."},
      {R"({"userId":1})",
       "$: When parsing the record NewRun of type " + typeName + " the key q was not present."},
      {R"({"q":null,"queryId":"qqqqqqqqqqqqqqqq","userId":"uuuuuuuuuuuuuuuu"})",
       "$.q: expected Text, encountered Null"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqQ","userId":"uuuuuuuuuuuuuuuu"})",
       "$.queryId: Invalid Bid: qqqqqqqqqqqqqqqQ"},
      {R"({"q":"","queryId":"qqqqqqqqqqqqqqqq","userId":5})",
       "$.userId: expected Bid, encountered Number"},
  };
  for (const auto& [body, reason] : cases) {
    const auto answer = sendHttp(port_, "POST", "/client/run", {}, body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(text(member(support::parseJson(answer.body), "message")),
              "error decoding JSON body: Error in " + reason);
  }
  const std::string unknown = "aaaaaaaaaaaaaaaa";
  EXPECT_EQ(sendHttp(port_, "GET", "/client/run/" + unknown).status, 404);
  EXPECT_EQ(sendHttp(port_, "DELETE", "/client/run/" + unknown).status, 204);
  EXPECT_EQ(cancel(unknown), 204);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/client/run"},
           {"PUT", "/client/run"},
           {"POST", "/client/run/" + unknown},
           {"POST", "/client/run/" + unknown + "/cancel/x"},
           {"GET", "/client/run/" + unknown + "/cancel"},
           {"GET", "/client/run/aaaaaaaaaaaaaaa"}}) {
    EXPECT_EQ(sendHttp(port_, method, target).status, 404) << method << " " << target;
  }

  connect();
  const Json vacuous = postRun("-- nothing to run\n;");
  ASSERT_EQ(statements(vacuous).size(), 1u);
  EXPECT_EQ(text(member(statements(vacuous)[0], "text")), "-- nothing to run\n;");
}

// A server killed while a result's rows stream into the cache leaves that result cut short. The
// next start removes it, so that it never reads as a finished (empty) result; one finished before
// the kill stays readable.
TEST_F(RunRouteTest, AResultCutShortByAKillIsGoneAfterTheRestart) {
  connect();
  // The second statement's rows stop coming after the first three batches.
  const std::string id = text(member(
      postRun("select 1 as a; select g as b, case when g = 3001 then pg_sleep(60)::text end as s "
              "from generate_series(1, 5000) g"),
      "id"));
  Json cut;
  for (const auto until = Clock::now() + 60s;;) {
    cut = statements(getRun(id)).at(1);
    // A file with content holds the store's table: its rows are on their way.
    std::error_code ec;
    if (stageOf(cut) == "computing" && fs::file_size(resultDir(cut) / "results.sqlite3", ec) > 0 &&
        !ec) {
      break;
    }
    ASSERT_LT(Clock::now(), until) << "the rows never streamed: " << support::writeJson(cut);
    std::this_thread::sleep_for(10ms);
  }
  const Json finished = statements(getRun(id)).at(0);
  ASSERT_EQ(::kill(process_->pid(), SIGKILL), 0);
  EXPECT_EQ(process_->waitForExit(), 128 + SIGKILL);
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role_ + "'");
  ASSERT_TRUE(fs::exists(resultDir(cut) / "results.sqlite3"));

  startServer();
  EXPECT_FALSE(fs::exists(resultDir(cut)));
  const std::string cutId = text(member(cut, "datasetId"));
  const std::string cutSchema =
      "?schema=" + urlEncode(R"([{"name":"b","type":"number"},{"name":"s","type":"text"}])");
  for (const std::string route : {"/data/head", "/export", "/stats"}) {
    EXPECT_EQ(sendHttp(port_, "GET", "/client/dataset/" + cutId + route + cutSchema).status, 404)
        << route;
  }
  const auto head =
      sendHttp(port_, "GET",
               "/client/dataset/" + text(member(finished, "datasetId")) +
                   "/data/head?schema=" + urlEncode(R"([{"name":"a","type":"number"}])"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(member(support::parseJson(head.body), "rows"), support::parseJson("[[1]]"))
      << head.body;
  const std::string removal = "Removed cached result " + cutId;
  const fs::path log = dir_ / "cache" / "app_data" / "client.log";
  for (const auto until = Clock::now() + 10s;
       support::readWholeFile(log).find(removal) == std::string::npos && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(support::readWholeFile(log).find(removal), std::string::npos);
}

// The app folder renamed and made anew under the running server: a run's statements after it
// are not sent (the table holds nothing of them) and say so, naming the folder, though the
// cache's folder is where it was.
TEST_F(RunRouteTest, NoStatementIsSentOnceTheAppFolderMoved) {
  connect();
  fs::rename(dir_ / "app", dir_ / "app.moved");
  fs::create_directories(dir_ / "app");
  const Json run = waitDone(
      text(member(postRun("insert into " + table_ + " values (3); select 1 as one"), "id")));
  ASSERT_EQ(statements(run).size(), 2u);
  for (const Json& statement : statements(run)) {
    const Json dataset = support::parseJson(
        sendHttp(port_, "GET", "/client/dataset/" + text(member(statement, "datasetId"))).body);
    EXPECT_EQ(text(member(dataset, "state")), "error");
    const std::string message = text(member(dataset, "message"));
    EXPECT_TRUE(message.starts_with("The folder " + (dir_ / "app").string() +
                                    " is no longer the one this back end started on"))
        << message;
    EXPECT_TRUE(message.ends_with(". This statement was not sent to the database.")) << message;
  }
  EXPECT_EQ(exec("select count(*) from " + table_ + " where v = 3"), "0");
}

// The server, started as users start it, with its log posted to a loopback stand-in: a write
// beyond its file size limit must fail instead of ending it.
class LimitedLogRunTest : public RunRouteTest {
 protected:
  LimitedLogRunTest() { serverUrl_ = service_.url(); }

  // Sets the running server's file size limit (the soft one, so that it can be raised again),
  // or with nullopt gives back the limit it had first.
  void limitServerFiles(std::optional<rlim_t> bytes) {
    if (!started_) {
      ASSERT_EQ(::prlimit(process_->pid(), RLIMIT_FSIZE, nullptr, &started_.emplace()), 0)
          << std::strerror(errno);
    }
    rlimit limit = *started_;
    if (bytes) limit.rlim_cur = *bytes;
    ASSERT_EQ(::prlimit(process_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  }

  // Runs a query, checks its cached row, then reads it back, which logs an event naming the
  // dataset; returns once that event was posted, so its line has been tried by then.
  void runAndRead() {
    const Json run = waitDone(text(member(postRun("select 1 as a"), "id")));
    ASSERT_EQ(statements(run).size(), 1u);
    EXPECT_EQ(cachedRows(statements(run)[0]), 1);
    const std::string id = text(member(statements(run)[0], "datasetId"));
    const auto head = sendHttp(port_, "GET",
                               "/client/dataset/" + id + "/data/head?schema=" +
                                   urlEncode(R"([{"name":"a","type":"number"}])"));
    EXPECT_EQ(head.status, 200) << head.body;
    for (std::size_t count = 1;;) {
      const auto posted = service_.waitForRequests(count);
      ASSERT_GE(posted.size(), count) << "the event of " << id << " was never posted";
      if (std::any_of(posted.begin(), posted.end(), [&id](const auto& request) {
            return request.body.find(id) != std::string::npos;
          })) {
        return;
      }
      count = posted.size() + 1;
    }
  }

  testsupport::TestHttpServer service_;
  std::optional<rlimit> started_;
};

TEST_F(LimitedLogRunTest, AClientLogThatCannotGrowStopsNoRunAndLosesNoWholeRecord) {
  const fs::path log = dir_ / "cache" / "app_data" / "client.log";
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 0; i < 10000; ++i) out << "{\"filler\":" << i << "}\n";
  }
  const std::uintmax_t filled = fs::file_size(log);
  // Some bytes of the next line fit; the cached results stay far below the limit.
  limitServerFiles(filled + 16);
  connect();
  runAndRead();
  runAndRead();
  EXPECT_EQ(fs::file_size(log), filled) << "a line, or a piece of one, went in";

  limitServerFiles(std::nullopt);
  runAndRead();
  std::vector<std::string> lines;
  const auto dropped = [&lines] {
    return std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("lines dropped") != std::string::npos;
    });
  };
  for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
    lines.clear();
    std::istringstream in(support::readWholeFile(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (dropped() != lines.end()) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto warning = dropped();
  ASSERT_NE(warning, lines.end()) << "no count of the dropped lines";
  EXPECT_EQ(warning - lines.begin(), 10000) << "the warning comes first";
  EXPECT_EQ(text(member(support::parseJson(*warning), "level")), "WARN");
  // The two reads' events, and whatever else was logged meanwhile.
  const std::string prefix = "log file could not be written (File too large): ";
  const std::size_t at = warning->find(prefix);
  ASSERT_NE(at, std::string::npos) << *warning;
  EXPECT_GE(std::stoi(warning->substr(at + prefix.size())), 2) << *warning;
  for (const std::string& line : lines) {
    EXPECT_NO_THROW(support::parseJson(line)) << line;
  }
  EXPECT_EQ(lines.front(), "{\"filler\":0}");
}

}  // namespace
}  // namespace lumra::client::runtest
