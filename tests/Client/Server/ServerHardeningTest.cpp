// Hostile and faulty clients against the real lumra executable: idle and slow connections, too
// many of them, too few threads, peers that read no answers, bodies that must not be read, large
// bodies and the memory they cost, alone and together, malformed requests, links out of the static
// root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "Cache/ResultCache.hpp"
#include "Client/Server/ServerProcessFixture.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/JsonMembers.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PeakMemory.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/RawConnection.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/Threads.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::kPeakMeasurable;
using testsupport::measuredServerEnvironment;
using testsupport::PeakMeter;
using testsupport::RawConnection;
using testsupport::sendHttp;

class ServerHardeningTest : public ServerProcessFixture {};

TEST_F(ServerHardeningTest, IdleAndSlowClientsAreClosedAfterTheirTimeOuts) {
  startServer({"LUMRA_HTTP_IDLE_TIMEOUT_MS=500", "LUMRA_HTTP_HEADER_TIMEOUT_MS=500",
               "LUMRA_HTTP_BODY_TIMEOUT_MS=500"});
  const struct {
    const char* name;
    std::string bytes;
    const char* answerStart;  // what arrives before the close
  } cases[] = {
      {"sends nothing", "", ""},
      {"half a header", "GET /client/status HTTP/1.1\r\nHo", ""},
      {"half a body",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() + "Content-Length: 100\r\n\r\n{\"sql\"",
       ""},
      {"idle after an answer", "GET /client/status HTTP/1.1\r\n" + hostHeader() + "\r\n",
       "HTTP/1.1 200"},
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  const auto began = Clock::now();
  for (const auto& c : cases) {
    connections.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(connections.back()->connected());
    connections.back()->send(c.bytes);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    EXPECT_TRUE(connections[i]->closedWithin(10s)) << cases[i].name;
    EXPECT_TRUE(connections[i]->received().starts_with(cases[i].answerStart)) << cases[i].name;
  }
  EXPECT_GE(Clock::now() - began, 400ms);

  // A header dribbled a line at a time is bounded as a whole, not per line.
  RawConnection dribble(port_);
  dribble.send("GET /client/status HTTP/1.1\r\n" + hostHeader());
  const auto started = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - started < 10s) {
    closed = !dribble.send("X-Slow: 1\r\n") || dribble.closedWithin(100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(answersStatus());
}

// A connection without a whole request header has no request in flight, whatever part of one it
// has sent: in a full table the one that has waited longest gives its place to a newcomer, and is
// answered 503 with Retry-After before it closes.
TEST_F(ServerHardeningTest, AFullTableServesANewcomerInThePlaceOfTheLongestIdleConnection) {
  const struct {
    const char* name;
    std::string bytes;  // what each connection of the full table sends
    bool answered;      // whether it is first answered a whole request
  } cases[] = {
      {"sends nothing", "", false},
      {"half a header", "GET /client/status HTTP/1.1\r\nHo", false},
      {"half a header after an answer", "\r\nGET /client/status HTTP/1.1\r\nHo", true},
  };
  for (const auto& c : cases) {
    startServer({"LUMRA_HTTP_MAX_CONNECTIONS=4"});
    const std::string whole = "GET /client/status HTTP/1.1\r\n" + hostHeader();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(std::make_unique<RawConnection>(port_));
      idle.back()->send((c.answered ? whole : "") + c.bytes);
      if (c.answered) {
        EXPECT_TRUE(
            idle.back()->readUntil("The client is running.", 5s).starts_with("HTTP/1.1 200"))
            << c.name << " " << i;
        // A connection is idle from when its thread is done with the answer, which on a loaded
        // machine can come after the client has read it: a pause keeps the idle order the
        // connections' order.
        std::this_thread::sleep_for(100ms);
      }
      // Bytes the server has not read yet may be a whole request: only once read is the part of
      // a header no request in flight.
      EXPECT_TRUE(idle.back()->waitUntilPeerHasRead(5s)) << c.name << " " << i;
    }
    std::vector<std::string> before;
    for (const auto& connection : idle) before.push_back(connection->received());
    RawConnection newcomer(port_);
    newcomer.send(whole + "\r\n");
    EXPECT_TRUE(newcomer.readUntil("The client is running.", 5s).starts_with("HTTP/1.1 200"))
        << c.name << ": " << newcomer.received();
    // The one that gave its place is told so, as a newcomer to a full table would be.
    EXPECT_TRUE(idle.front()->closedWithin(5s)) << c.name;
    const std::string& received = idle.front()->received();
    ASSERT_TRUE(received.starts_with(before.front())) << c.name << ": " << received;
    const auto told = testsupport::parseHttpResponse(received.substr(before.front().size()));
    EXPECT_EQ(told.status, 503) << c.name << ": " << received;
    EXPECT_EQ(told.header("Retry-After"), "1") << c.name;
    for (std::size_t i = 1; i < idle.size(); ++i) {
      EXPECT_FALSE(idle[i]->closedWithin(100ms)) << c.name << " " << i;
    }
  }
}

// Connections that stall mid-body (told to go on, part of the body sent) fill the table, yet a
// newcomer is served once they have stalled: the one that has waited longest makes room.
TEST_F(ServerHardeningTest, ConnectionsStalledMidBodyYieldToANewcomer) {
  startServer({});
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 256; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port_));
    stalled.back()->send("POST /client/lexSql HTTP/1.1\r\n" + hostHeader() +
                         "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(stalled.back()->readUntil("\r\n\r\n", 5s).starts_with("HTTP/1.1 100 Continue"))
        << i << ": " << stalled.back()->received();
    stalled.back()->send("{\"sql\"");
    // A body stalls from when the server has read its last bytes, which on a loaded machine need
    // not follow the order they were sent in: the first one stalls well before the others.
    if (i == 0) {
      ASSERT_TRUE(stalled.back()->waitUntilPeerHasRead(5s));
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(stalled.back()->waitUntilPeerHasRead(5s));
  // Once every body has stalled (a second without a byte), any of them could make room.
  std::this_thread::sleep_for(1100ms);
  const auto began = Clock::now();
  bool served = false;
  while (!served && Clock::now() - began < 20s) {
    const auto status = sendHttp(port_, "GET", "/client/status");
    served = status.status == 200 && status.body == "The client is running.";
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(stalled.front()->closedWithin(5s));
  for (std::size_t i = 1; i < stalled.size(); ++i) {
    EXPECT_FALSE(stalled[i]->closedWithin(0ms)) << "connection " << i;
  }
  std::cout << "with 256 bodies stalled, a newcomer was served after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()
            << " ms\n";
}

// Many sockets that ask nothing, or never finish what they ask (a crashed or hostile client's), do
// not lock the front end out.
TEST_F(ServerHardeningTest, ThreeHundredIdleSocketsLeaveTheFrontEndServed) {
  const struct {
    const char* name;
    std::string_view bytes;
  } cases[] = {{"nothing", ""}, {"half a header", "GET /client/status HTTP/1.1\r\nHo"}};
  for (const auto& [name, bytes] : cases) {
    startServer({});
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(idle.back()->connected()) << i;
      idle.back()->send(bytes);
    }
    const auto began = Clock::now();
    const auto page = sendHttp(port_, "GET", "/");
    const auto status = sendHttp(port_, "GET", "/client/status");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_EQ(page.status, 200) << name;
    EXPECT_EQ(page.body, "<html>index</html>") << name;
    EXPECT_EQ(status.status, 200) << name;
    EXPECT_TRUE(idle.front()->closedWithin(5s)) << name;
    EXPECT_FALSE(idle.back()->closedWithin(100ms)) << name;
    std::cout << "with 300 idle sockets sending " << name
              << ", the front end and the status route answered in " << took.count() << " ms\n";
  }
}

// Bursts of newcomers that each send a whole request pass the connection table (256 connections,
// ten under a limit of 128 open files): every one is answered, served or turned away 503 with
// Retry-After, and none is closed without an answer. A burst's connections are all opened before
// any sends: its requests go at once, while the server is still accepting, or once it has accepted
// every connection (those it took in are then idle when the newcomers come).
TEST_F(ServerHardeningTest, EveryConnectionOfABurstIsAnsweredServedOrTurnedAway) {
  for (const char* limit : {"", "128:128"}) {
    std::vector<std::string> wrapper;
    if (*limit != '\0') wrapper = {"/usr/bin/prlimit", std::string("--nofile=") + limit, "--"};
    startServer({}, wrapper);
    ASSERT_NE(port_, 0) << limit;
    const std::string request =
        "GET /client/status HTTP/1.1\r\n" + hostHeader() + "Connection: close\r\n\r\n";
    for (const bool onceAccepted : {false, true}) {
      for (const int burst : {257, 300, 600}) {
        const std::string name =
            std::string(limit) + (onceAccepted ? " once accepted " : " ") + std::to_string(burst);
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < burst; ++i) {
          connections.push_back(std::make_unique<RawConnection>(port_));
          ASSERT_TRUE(connections.back()->connected()) << name << " " << i;
        }
        // The listening socket's queue of connections not yet accepted.
        const auto unaccepted = [this] {
          const auto queues = testsupport::tcpQueues(port_, 0);
          return queues ? queues->receive : 0;
        };
        for (const auto until = Clock::now() + 10s;
             onceAccepted && unaccepted() > 0 && Clock::now() < until;) {
          std::this_thread::sleep_for(10ms);
        }
        for (const auto& connection : connections) connection->send(request);
        int served = 0;
        int turnedAway = 0;
        for (std::size_t i = 0; i < connections.size(); ++i) {
          RawConnection& connection = *connections[i];
          EXPECT_TRUE(connection.closedWithin(30s)) << name << " " << i;
          const auto answer = testsupport::parseHttpResponse(connection.received());
          if (answer.status == 200 && answer.body == "The client is running.") {
            ++served;
          } else if (answer.status == 503 && answer.header("Retry-After") == "1") {
            ++turnedAway;
          } else {
            ADD_FAILURE() << name << ": connection " << i
                          << " answered: " << connection.received().substr(0, 200);
          }
        }
        EXPECT_GT(served, 0) << name;
        std::cout << "a burst of " << burst << " connections"
                  << (*limit != '\0' ? std::string(" under a descriptor limit of ") + limit : "")
                  << (onceAccepted ? ", sent once accepted" : "") << ": " << served << " served, "
                  << turnedAway << " turned away\n";
      }
    }
    EXPECT_TRUE(answersStatus()) << limit;
  }
}

// The soft limit on open files of a process, from /proc.
std::optional<long> openFilesLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    long soft = 0;
    if (fields >> soft) return soft;
  }
  return std::nullopt;
}

// Under a low descriptor limit, silent sockets cannot keep a newcomer waiting, and an export
// answers either whole or with an error status, never a 200 that is cut off.
TEST_F(ServerHardeningTest, AtALowDescriptorLimitSilentSocketsLeaveNewcomersServed) {
  const struct {
    const char* limit;      // soft:hard
    long soft;              // the soft limit the server runs with
    const char* loweredTo;  // soft:hard once started, so that accepting meets the limit
  } cases[] = {{"256:4096", 4096, nullptr}, {"256:256", 256, nullptr}, {"256:256", 80, "80:80"}};
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer tests whether memory can be read through a pipe of its own: with
    // every descriptor taken it finds none and reports a false fault, which ends the server.
    if (c.loweredTo != nullptr) continue;
#endif
    startServer({}, {"/usr/bin/prlimit", std::string("--nofile=") + c.limit, "--"});
    ASSERT_NE(port_, 0) << c.limit;
    if (c.loweredTo != nullptr) {
      testsupport::ChildProcess lower("/usr/bin/prlimit", {"--pid", std::to_string(server_->pid()),
                                                           std::string("--nofile=") + c.loweredTo});
      ASSERT_EQ(lower.waitForExit(10s), 0);
    }
    EXPECT_EQ(openFilesLimit(server_->pid()), c.soft) << c.limit;
    const entity::Bid id("wwwwwwwwwwwwwwww");
    {
      const cache::ResultCache cache(dir_ / "cache" / "app_data" / "result_cache", 20,
                                     [](support::Json) {});
      cache::ResultWriter writer = cache.writeResultRows(id, {{"v", entity::ColumnKind::TextT}});
      std::vector<cache::CacheRow> rows;
      for (int i = 0; i < 5000; ++i) rows.push_back({entity::TextF{"row" + std::to_string(i)}});
      ASSERT_FALSE(writer.append(rows));
      writer.finish();
    }
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 250; ++i) {
      silent.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(silent.back()->connected()) << c.limit << " " << i;
    }
    const auto began = Clock::now();
    const auto status = sendHttp(port_, "GET", "/client/status");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_EQ(status.status, 200) << c.limit;
    EXPECT_LT(took, 10s) << c.limit;

    const std::string target = "/client/dataset/" + id.text() + "/export?schema=" +
                               testsupport::urlEncode(R"([{"name":"v","type":"text"}])");
    std::vector<testsupport::TestHttpResponse> answers(40);
    {
      std::vector<std::jthread> exports;
      for (auto& answer : answers) {
        exports.emplace_back(
            [&answer, &target, port = port_] { answer = sendHttp(port, "GET", target); });
      }
    }
    int whole = 0;
    for (const auto& answer : answers) {
      if (answer.status == 200) {
        EXPECT_TRUE(answer.complete)
            << c.limit << ": a 200 cut off after " << answer.body.size() << " bytes";
        whole += answer.complete && answer.body.ends_with("\r\nrow4999\r\n") ? 1 : 0;
      } else if (answer.status != 0) {
        EXPECT_GE(answer.status, 400) << c.limit;
        EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.limit;
      }
    }
    EXPECT_GT(whole, 0) << c.limit;
    std::cout << "under a descriptor limit of " << c.limit << ", with 250 silent sockets the "
              << "status route answered in " << took.count() << " ms; " << whole
              << " of 40 concurrent exports answered whole\n";
  }
}

// Under a limit of 128 open files, exports held open by clients that read nothing, and sorted
// pages that build their indexes meanwhile, each of a result of its own (a result read holds its
// file, -wal and -shm; an index build may add its sorter's files): every answer is served whole
// or turned away (closed unanswered, or refused before any of it), never failed half-way. The
// limit admits 10 connections at six descriptors each, 32 at two: a budget that counts less lets
// admitted requests run out of descriptors, which none may, nor the server reach its limit.
TEST_F(ServerHardeningTest, UnderALowDescriptorLimitHeldResultsAreServedWholeOrTurnedAway) {
  startServer({"LUMRA_HTTP_WRITE_STALL_TIMEOUT_MS=300000"},
              {"/usr/bin/prlimit", "--nofile=128:128", "--"});
  ASSERT_NE(port_, 0);
  ASSERT_EQ(openFilesLimit(server_->pid()), 128);
  constexpr int kResults = 32;
  constexpr int kRows = 20000;
  const auto bidOf = [](int i) {
    return entity::Bid(std::string(14, 'd') + static_cast<char>('a' + i / 26) +
                       static_cast<char>('a' + i % 26));
  };
  // About 1.4 MB of CSV each, far more than a socket that is not read takes. Made after the
  // start, whose sweep would remove results without statistics; one stored, the others copies.
  const fs::path root = dir_ / "cache" / "app_data" / "result_cache";
  {
    const cache::ResultCache cache(root, 20, [](support::Json) {});
    cache::ResultWriter writer = cache.writeResultRows(
        bidOf(0), {{"n", entity::ColumnKind::NumberT}, {"t", entity::ColumnKind::TextT}});
    std::vector<cache::CacheRow> rows;
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({entity::NumberF{static_cast<double>((i * 7919) % kRows)},
                      entity::TextF{"row " + std::to_string(i) + std::string(50, 'x')}});
    }
    ASSERT_FALSE(writer.append(rows));
    writer.finish();
  }
  for (int i = 1; i < kResults; ++i) {
    fs::create_directories(root / bidOf(i).text());
    fs::copy_file(root / bidOf(0).text() / "results.sqlite3",
                  root / bidOf(i).text() / "results.sqlite3");
  }
  const std::string schema =
      testsupport::urlEncode(R"([{"name":"n","type":"number"},{"name":"t","type":"text"}])");

  std::atomic<bool> sampling{true};
  std::size_t peak = 0;
  std::jthread sampler([&] {
    while (sampling) {
      peak = std::max(peak, testsupport::descriptorsOf(server_->pid()));
      std::this_thread::sleep_for(2ms);
    }
  });
  // Exports whose clients read their header and then nothing: each holds its result open.
  constexpr int kHeld = 6;
  std::vector<std::unique_ptr<RawConnection>> held;
  int heldOpen = 0;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_, 4096));
    held.back()->send("GET /client/dataset/" + bidOf(i).text() + "/export?schema=" + schema +
                      " HTTP/1.1\r\n" + hostHeader() + "\r\n");
    const std::string header = held.back()->readUntil("\r\n\r\n", 30s);
    heldOpen += header.starts_with("HTTP/1.1 200") ? 1 : 0;
  }
  EXPECT_GT(heldOpen, 0);
  // Sorted pages of every result at once, each building its sort index.
  std::vector<testsupport::TestHttpResponse> pages(40);
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      readers.emplace_back([&, i] {
        pages[i] = sendHttp(port_, "GET",
                            "/client/dataset/" + bidOf(static_cast<int>(i) % kResults).text() +
                                "/data?sortColumn=2&sortOrder=asc&nullOrder=last&limit=10"
                                "&offset=0&totalNumRows=" +
                                std::to_string(kRows) + "&schema=" + schema);
      });
    }
  }
  int served = 0;
  int turnedAway = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& page = pages[i];
    if (page.status == 0) {
      ++turnedAway;
    } else if (page.status == 200) {
      EXPECT_TRUE(page.complete) << i << ": a 200 cut off after " << page.body.size() << " bytes";
      const support::Json answer = support::parseJson(page.body);
      EXPECT_EQ(answer.asObject()->find("rows")->asArray()->size(), 10u) << i;
      ++served;
    } else {
      EXPECT_EQ(page.status, 503) << i << ": " << page.body;
      EXPECT_EQ(page.body.find("too many files open"), std::string::npos)
          << i << ": admitted, then out of descriptors: " << page.body;
      ++turnedAway;
    }
  }
  EXPECT_GT(served, 0);
  held.clear();
  EXPECT_TRUE(answersStatus());
  sampling = false;
  testsupport::joinWithin(sampler, "the sampling thread to end");
  EXPECT_LT(peak, 128u) << "the server reached its descriptor limit";
  EXPECT_FALSE(server_->waitForExit(0ms).has_value()) << server_->err();
  std::cout << "under a limit of 128 open files, with " << heldOpen << " exports held, " << served
            << " of 40 sorted pages were served and " << turnedAway
            << " turned away; the server held at most " << peak << " descriptors\n";
}

// The threads (of all processes) of one user, from /proc.
int threadsOfUser(uid_t user) {
  int total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    bool mine = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:")) mine = std::stoul(line.substr(4)) == user;
      if (mine && line.starts_with("Threads:")) total += std::stoi(line.substr(8));
    }
  }
  return total;
}

TEST_F(ServerHardeningTest, RunningOutOfThreadsClosesThoseConnectionsOnly) {
  // The per-user thread limit binds no root process, so as root the server runs as nobody, from a
  // copy of its own and in /: the tree may lie where nobody cannot enter.
  std::vector<std::string> wrapper;
  uid_t user = ::getuid();
  if (user == 0) {
    user = 65534;
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(dir_ / "static", fs::perms::all);
    executable_ = testsupport::copyForOtherLocalUser(executable_, dir_ / "bin").string();
  }
  const int limit = threadsOfUser(user) + 24;
  wrapper = {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "--"};
  if (::getuid() == 0) {
    for (const char* arg : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "/usr/bin/env", "--chdir=/"})
      wrapper.emplace_back(arg);
  }
  startServer({}, wrapper);
  ASSERT_NE(port_, 0);

  // The server serves its own user only, so the connections are made as that user: the kernel
  // gives a socket the file-system user of the thread that makes it.
  std::thread([&] {
    ASSERT_EQ(::syscall(SYS_setfsuid, user), static_cast<long>(::getuid()));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 60; ++i) held.push_back(std::make_unique<RawConnection>(port_));
    int turnedAway = 0;
    for (auto& connection : held) turnedAway += connection->closedWithin(200ms) ? 1 : 0;
    EXPECT_GT(turnedAway, 0) << "the thread limit was never reached";
    EXPECT_LT(turnedAway, 60);
    EXPECT_FALSE(server_->waitForExit(0ms).has_value()) << server_->err();
    held.clear();
    EXPECT_TRUE(answersStatus());
    EXPECT_FALSE(server_->waitForExit(0ms).has_value()) << server_->err();
  }).join();
}

TEST_F(ServerHardeningTest, HeaderIsCheckedBeforeAnyBodyIsRead) {
  startServer({});
  const std::string port = std::to_string(port_);
  const std::string huge = "Content-Length: 209715200\r\n";
  const struct {
    const char* name;
    std::string header;
    const char* status;
  } cases[] = {
      {"foreign Origin",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() +
           "Origin: http://attacker.example\r\nContent-Type: text/plain\r\n" + huge +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 403"},
      {"foreign Host",
       "POST /client/lexSql HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n" + huge + "\r\n",
       "HTTP/1.1 403"},
      {"over the body limit",
       "POST /client/lexSql HTTP/1.1\r\n" + hostHeader() + "Content-Length: 300000000\r\n" +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.header);
    const std::string answer = connection.readUntil("\r\n\r\n", 5s);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.name << ": " << answer;
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.name;
  }

  // An admitted request is told to go on, then answered once its body arrives.
  RawConnection connection(port_);
  connection.send("POST /client/status HTTP/1.1\r\n" + hostHeader() +
                  "Content-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(connection.readUntil("\r\n\r\n", 5s).starts_with("HTTP/1.1 100 Continue\r\n\r\n"))
      << connection.received();
  connection.send("{}");
  EXPECT_TRUE(connection.closedWithin(5s));
  const std::string rest = connection.received().substr(connection.received().find("\r\n\r\n") + 4);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 404")) << rest;
}

// The memory a large request may cost the server beyond four times its body: the process's own
// working set (threads, buffers, allocator caches) while it serves one.
constexpr std::size_t kPerRequestAllowance = 32u * 1024 * 1024;

// Peak memory of large bodies stays under four times the body (plus a constant): the JSON value
// of a body of tiny values is refused once it outgrows the body, and a value quoted in a failure
// text is cut short.
TEST_F(ServerHardeningTest, LargeBodiesCostAtMostFourTimesTheirSize) {
  startServer(measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  std::string array = "[0";
  while (array.size() < 20u * 1024 * 1024) array += ",0";
  array += "]";
  const std::string id(100u * 1024 * 1024, '!');
  const struct {
    const char* name;
    const char* target;
    std::string body;
    int status;
  } cases[] = {
      {"a 20 MB array of numbers", "/client/lexSql", std::move(array), 413},
      {"a 100 MB id", "/client/run",
       R"({"q":"select 1","userId":"abcdefghijkmnpq2","queryId":")" + id + "\"}", 400},
  };
  for (const auto& c : cases) {
    const PeakMeter meter(server_->pid());
    const auto answer = sendHttp(port_, "POST", c.target, {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.substr(0, 200);
    EXPECT_LT(answer.body.size(), 8u * 1024) << c.name;
    const std::size_t growth = meter.growth();
    if (kPeakMeasurable) {
      EXPECT_LT(growth, 4 * c.body.size() + kPerRequestAllowance) << c.name;
    }
    std::cout << c.name << ": peak grew " << growth / (1024 * 1024) << " MiB for a body of "
              << c.body.size() / (1024 * 1024) << " MiB\n";
  }
  const auto answer = sendHttp(port_, "POST", "/client/run", {}, cases[1].body);
  EXPECT_EQ(support::parseJson(answer.body),
            support::Json(support::JsonObject{
                {"status", 400},
                {"message", "error decoding JSON body: Error in $.queryId: Invalid Bid: " +
                                id.substr(0, 4096) + "... (104857600 bytes)"}}));
}

// The member of a JSON object, or null when the value is no object or has no such member.
const support::Json* member(const support::Json* value, std::string_view key) {
  const support::JsonObject* object = value ? value->asObject() : nullptr;
  return object ? object->find(key) : nullptr;
}

// The id in the answer to a posted run; nullopt when the run was not taken.
std::optional<std::string> runId(const testsupport::TestHttpResponse& answer) {
  if (answer.status != 200) return std::nullopt;
  const support::Json run = support::parseJson(answer.body);
  const support::Json* id = member(&run, "id");
  return id && id->asString() ? std::optional<std::string>(*id->asString()) : std::nullopt;
}

// The state of a run's first statement ("done" once it has finished); empty when unknown.
std::string firstStatementStage(const testsupport::TestHttpResponse& answer) {
  if (answer.status != 200) return "";
  const support::Json run = support::parseJson(answer.body);
  const support::Json* statements = member(&run, "statements");
  if (!statements || !statements->asArray() || statements->asArray()->empty()) return "";
  const support::Json* stage =
      member(member(&statements->asArray()->front(), "statementState"), "type");
  return stage && stage->asString() ? *stage->asString() : "";
}

// A peer that pipelines GET /client/connection and reads none of the answers: the thread
// answering it blocks in a write while its request holds the database connection. Once the peer
// has accepted nothing for the write stall bound the server closes it, and a run from another
// client goes through.
TEST_F(ServerHardeningTest, APeerThatReadsNoAnswersHoldsTheDatabaseConnectionOnlyForTheStallBound) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  constexpr auto kStallBound = 2s;
  startServer({"LUMRA_HTTP_WRITE_STALL_TIMEOUT_MS=2000"});
  ASSERT_NE(port_, 0);
  // A long nickname makes every answer large, so the socket buffers fill after a few of them.
  const support::JsonObject info{{"nickname", std::string(200'000, 'n')},
                                 {"type", "postgres"},
                                 {"host", pg->host},
                                 {"port", pg->port},
                                 {"database", pg->database},
                                 {"user", pg->user},
                                 {"password", pg->password}};
  const auto connected =
      sendHttp(port_, "POST", "/client/connection", {},
               support::writeJson(support::JsonObject{{"id", "abcdefghijkmnpq4"}, {"info", info}}));
  ASSERT_EQ(connected.status, 200) << connected.body.substr(0, 200);

  RawConnection peer(port_, 4096);
  std::string pipeline;
  for (int i = 0; i < 20; ++i)
    pipeline += "GET /client/connection HTTP/1.1\r\n" + hostHeader() + "\r\n";
  std::thread sender([&peer, &pipeline] {
    while (peer.send(pipeline)) {
    }
  });
  // Ends the sender however the test ends: its send fails once the socket is shut down.
  const struct StopSender {
    RawConnection& peer;
    std::thread& sender;
    ~StopSender() {
      peer.hangUp();
      testsupport::joinWithin(sender, "the sending thread to end");
    }
  } stopSender{peer, sender};
  // The server has stopped writing once its send queue to the peer stays the same.
  bool stalled = false;
  std::size_t queued = 0;
  auto stillSince = Clock::now();
  for (const auto until = Clock::now() + 60s; !stalled && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    const auto queues = testsupport::tcpQueues(port_, peer.localPort());
    const std::size_t now = queues ? queues->send : 0;
    if (now == 0 || now != queued) stillSince = Clock::now();
    queued = now;
    stalled = Clock::now() - stillSince >= 500ms;
  }
  ASSERT_TRUE(stalled) << "the server never stalled on the peer";

  const auto began = Clock::now();
  const auto posted =
      sendHttp(port_, "POST", "/client/run", {},
               R"({"q":"select 1","queryId":"qqqqqqqqqqqqqqqq","userId":"uuuuuuuuuuuuuuuu"})");
  std::string state;
  if (const std::optional<std::string> id = runId(posted)) {
    while (state != "done" && Clock::now() - began < kStallBound + 30s) {
      state = firstStatementStage(sendHttp(port_, "GET", "/client/run/" + *id));
      if (state != "done") std::this_thread::sleep_for(20ms);
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  EXPECT_EQ(posted.status, 200) << posted.body;
  EXPECT_EQ(state, "done");
  EXPECT_LT(took, kStallBound + 10s);
  std::cout << "with a peer that reads nothing, a run completed " << took.count()
            << " ms after the stall was seen (stall bound " << kStallBound.count() << " s)\n";
}

// Eight uploads of 120 MiB that stall one byte short: together they would hold 960 MiB, but the
// bodies held at once share a budget of 512 MiB, so the fifth and later are answered 503 before
// any of their body is sent, and small requests are still served.
TEST_F(ServerHardeningTest, EightStalledLargeUploadsStayWithinTheBodyBudget) {
  startServer(measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  constexpr std::size_t kBody = 120u * 1024 * 1024;
  constexpr std::size_t kBudget = 512u * 1024 * 1024;
  const std::string almostAll(kBody - 1, ' ');
  const PeakMeter meter(server_->pid());
  std::vector<std::unique_ptr<RawConnection>> uploads;
  std::size_t admitted = 0;
  for (int i = 0; i < 8; ++i) {
    auto upload = std::make_unique<RawConnection>(port_);
    upload->send("POST /client/lexSql HTTP/1.1\r\n" + hostHeader() +
                 "Content-Type: application/json\r\nContent-Length: " + std::to_string(kBody) +
                 "\r\nExpect: 100-continue\r\n\r\n");
    const std::string answer = upload->readUntil("\r\n\r\n", 30s);
    if (answer.starts_with("HTTP/1.1 100 Continue")) {
      ++admitted;
      EXPECT_TRUE(upload->send(almostAll)) << i;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << i << ": " << answer;
      EXPECT_NE(upload->readUntil("later", 5s).find("budget of 512 MiB"), std::string::npos)
          << upload->received();
    }
    uploads.push_back(std::move(upload));
  }
  EXPECT_EQ(admitted, kBudget / kBody);
  // The peak counts only what the server has read: wait until its side holds nothing unread.
  for (const auto& upload : uploads) {
    upload->waitUntilPeerHasRead(60s);
  }
  const std::size_t growth = meter.growth();
  // Answered as usual (there is no database connection to lex for), not refused for the budget.
  const auto small = sendHttp(port_, "POST", "/client/lexSql", {}, R"({"sql":"select 1"})");
  EXPECT_EQ(small.status, 400) << small.body;
  EXPECT_NE(small.body.find("Must be connected"), std::string::npos) << small.body;
  if (kPeakMeasurable) {
    EXPECT_LT(growth, kBudget + kPerRequestAllowance);
  }
  std::cout << "eight stalled 120 MiB uploads: " << admitted << " admitted, peak grew "
            << growth / (1024 * 1024) << " MiB\n";
}

// A 20 MB script of many short statements, lexed for an open PostgreSQL connection.
TEST_F(ServerHardeningTest, LexingALargeScriptCostsAtMostFourTimesItsSize) {
  const auto pg = testsupport::postgresServerFromEnv();
  if (!pg) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  startServer(measuredServerEnvironment());
  ASSERT_NE(port_, 0);
  const support::JsonObject info{{"nickname", "memory"},     {"type", "postgres"},
                                 {"host", pg->host},         {"port", pg->port},
                                 {"database", pg->database}, {"user", pg->user},
                                 {"password", pg->password}};
  const auto connected =
      sendHttp(port_, "POST", "/client/connection", {},
               support::writeJson(support::JsonObject{{"id", "abcdefghijkmnpq3"}, {"info", info}}));
  ASSERT_EQ(connected.status, 200) << connected.body;

  std::string script;
  std::size_t statements = 0;
  for (; script.size() < 20u * 1024 * 1024; ++statements) script += "select 1;\n";
  const std::string body = support::writeJson(support::JsonObject{{"sql", script}});
  const PeakMeter meter(server_->pid());
  // Two million statements take a sanitizer build beside a busy machine well past the usual wait.
  const auto answer = sendHttp(port_, "POST", "/client/lexSql", {}, body, std::chrono::minutes(3));
  const std::size_t growth = meter.growth();
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_TRUE(answer.complete);
  std::size_t spans = 0;
  for (std::size_t at = answer.body.find("offsetStart"); at != std::string::npos;
       at = answer.body.find("offsetStart", at + 1)) {
    ++spans;
  }
  // Every statement; the line end after the last semicolon holds nothing to run, so it is no
  // statement of its own.
  EXPECT_EQ(spans, statements);
  EXPECT_TRUE(answer.body.ends_with(",\"unrecognized\":null}")) << answer.body.substr(0, 200);
  if (kPeakMeasurable) {
    EXPECT_LT(growth, 4 * body.size() + kPerRequestAllowance);
  }
  std::cout << "a 20 MB script: peak grew " << growth / (1024 * 1024) << " MiB for a body of "
            << body.size() / (1024 * 1024) << " MiB\n";
}

// The value at path ("info.port", "schema[0].name") of a JSON document, which must be there.
support::Json& valueAt(support::Json& document, std::string_view path) {
  support::Json* value = &document;
  while (!path.empty()) {
    if (path.front() == '.') path.remove_prefix(1);
    if (path.front() == '[') {
      const std::size_t end = path.find(']');
      value = &(*value->asArray())[std::stoul(std::string(path.substr(1, end - 1)))];
      path.remove_prefix(end + 1);
      continue;
    }
    const std::size_t end = std::min(path.find('.'), path.find('['));
    value = value->asObject()->find(path.substr(0, end));
    path.remove_prefix(std::min(end, path.size()));
  }
  return *value;
}

// A body of each route that reads one, well formed, with the members whose failures the tests
// below look at.
struct BodyOfRoute {
  std::string target;
  std::string prefix;  // what every decoding failure of it begins with
  std::string body;
};
std::vector<BodyOfRoute> bodiesOfRoutes() {
  const std::string info =
      R"({"type":"postgres","nickname":"n","host":"h","port":"5432","database":"d","user":"u",)"
      R"("password":"p","useSsh":false,"sshHost":"s","sshPort":"22","sshUser":"su",)"
      R"("sshKeyFile":"/k","sshPassword":"sp","bigQueryKey":"{}"})";
  const std::string schema = R"([{"name":"a","type":"number"},{"name":"b","type":"text"}])";
  const std::string decoding = "error decoding JSON body: Error in ";
  return {
      {"/client/connection", decoding, R"({"id":"aaaaaaaaaaaaaaaa","info":)" + info + "}"},
      {"/client/storedconnection", decoding,
       R"({"type":"info","id":"aaaaaaaaaaaaaaaa","lastConnected":null,"info":)" + info + "}"},
      {"/client/storedconnection", decoding,
       R"({"type":"credentials","id":"aaaaaaaaaaaaaaaa","lastConnected":null,"credentials":)"
       R"({"user":"u","password":"p","sshUser":"su","sshPassword":"sp","sshKeyFile":"/k"}})"},
      {"/client/known-host", decoding,
       R"({"server":{"host":"h","port":22},"signature":{"method":"m","pubkey":"k"}})"},
      {"/client/chartdata", "Unable to parse request body: Error in ",
       R"({"schema":)" + schema +
           R"(,"chart":{"id":"chartchartcharta","datasetId":"aaaaaaaaaaaaaaaa","title":"t",)"
           R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z",)"
           R"("config":{"chartType":"Bar","metrics":[{"name":"m","index":0,"agg":"sum"},)"
           R"({"name":"n","index":1,"agg":"count"}],"dim1":{"name":"d","index":0},)"
           R"("dim2":{"name":"e","index":1},"xlabel":"x","ylabel":"y"}}})"},
      {"/client/dataset/aaaaaaaaaaaaaaaa/share", decoding,
       R"({"cookie":"c","schema":)" + schema + "}"},
      {"/client/lexSql", decoding, R"({"sql":"select 1"})"},
      {"/client/run", decoding,
       R"({"q":"select 1","queryId":"aaaaaaaaaaaaaaaa","userId":"aaaaaaaaaaaaaaaa"})"},
  };
}

// A member of a body with a value of the wrong kind is refused 400 by its whole path from the
// body's top ("$.info.port", "$.chart.config.metrics[1].index"), whatever body it is in.
TEST_F(ServerHardeningTest, EveryMemberOfEveryBodyIsNamedByItsPathWhenItIsWrong) {
  startServer({});
  const std::vector<BodyOfRoute> bodies = bodiesOfRoutes();
  const std::vector<std::string> infoMembers = {
      "type",   "nickname", "host",    "port",    "database",   "user",        "password",
      "useSsh", "sshHost",  "sshPort", "sshUser", "sshKeyFile", "sshPassword", "bigQueryKey"};
  const struct {
    std::size_t body;  // in bodiesOfRoutes()
    std::vector<std::string> members;
  } cases[] = {
      {0, {"id", "info"}},
      {1, {"type", "info", "lastConnected"}},
      {2,
       {"credentials", "credentials.user", "credentials.password", "credentials.sshUser",
        "credentials.sshPassword", "credentials.sshKeyFile"}},
      {3,
       {"server", "server.host", "server.port", "signature", "signature.method",
        "signature.pubkey"}},
      {4,
       {"chart",
        "chart.id",
        "chart.datasetId",
        "chart.title",
        "chart.createdAt",
        "chart.updatedAt",
        "chart.config",
        "chart.config.chartType",
        "chart.config.metrics",
        "chart.config.metrics[1]",
        "chart.config.metrics[1].name",
        "chart.config.metrics[1].index",
        "chart.config.metrics[1].agg",
        "chart.config.dim1",
        "chart.config.dim1.name",
        "chart.config.dim1.index",
        "chart.config.dim2",
        "chart.config.dim2.name",
        "chart.config.dim2.index",
        "chart.config.xlabel",
        "chart.config.ylabel",
        "schema",
        "schema[1]",
        "schema[1].name",
        "schema[1].type"}},
      {5, {"cookie", "schema", "schema[1]", "schema[1].name", "schema[1].type"}},
      {6, {"sql"}},
      {7, {"q", "queryId", "userId"}},
  };
  std::vector<std::pair<std::size_t, std::string>> members;
  for (const auto& c : cases) {
    for (const std::string& member : c.members) members.emplace_back(c.body, member);
  }
  for (const std::size_t body : {0u, 1u}) {
    for (const std::string& member : infoMembers) members.emplace_back(body, "info." + member);
  }
  for (const auto& [index, member] : members) {
    const BodyOfRoute& route = bodies[index];
    support::Json body = support::parseJson(route.body);
    support::Json& value = valueAt(body, member);
    // Of the wrong kind whatever the member is: a number where a text is, a text elsewhere.
    value = value.asString() != nullptr ? support::Json(7) : support::Json("seven");
    const auto answer = sendHttp(port_, "POST", route.target, {}, support::writeJson(body));
    const std::string expected = route.prefix + "$." + member + ": ";
    EXPECT_EQ(answer.status, 400) << route.target << " " << member << ": " << answer.body;
    EXPECT_TRUE(testsupport::text(testsupport::member(support::parseJson(answer.body), "message"))
                    .starts_with(expected))
        << route.target << " " << member << ": " << answer.body;
  }
}

// A member a client is told is an integer (a known host's port, a chart's indexes) refuses a
// number with a fraction and one out of its range, naming the member, while a whole number in any
// notation is that number.
TEST_F(ServerHardeningTest, IntegerMembersRefuseFractionsAndNumbersOutOfTheirRange) {
  startServer({});
  const std::vector<BodyOfRoute> bodies = bodiesOfRoutes();
  const std::string chartMembers = "failed to parse field chart: failed to parse field config: ";
  const struct {
    std::size_t body;  // in bodiesOfRoutes()
    std::string member;
    std::string number;
    int status;
    std::string message;  // after the route's prefix; none for an answer of another kind
  } cases[] = {
      {3, "server.port", "22.5", 400,
       "$.server.port: expected Int, a whole number, encountered 22.5"},
      {3, "server.port", "-0.5", 400,
       "$.server.port: expected Int, a whole number, encountered -0.5"},
      {3, "server.port", "0", 400, "$.server.port: 0 is out of range for a port, 1 to 65535"},
      {3, "server.port", "65536", 400,
       "$.server.port: 65536 is out of range for a port, 1 to 65535"},
      {3, "server.port", "-22", 400, "$.server.port: -22 is out of range for a port, 1 to 65535"},
      {3, "server.port", "1e30", 400, "$.server.port: 1e30 is out of range for Int"},
      // Read as 22: no attempt presented that key.
      {3, "server.port", "2.2e1", 403, ""},
      {4, "chart.config.metrics[1].index", "0.5", 400,
       "$.chart.config.metrics[1].index: " + chartMembers +
           "failed to parse field metrics: failed to parse field index: expected Int, a whole "
           "number, encountered 0.5"},
      {4, "chart.config.metrics[1].index", "1e30", 400,
       "$.chart.config.metrics[1].index: " + chartMembers +
           "failed to parse field metrics: failed to parse field index: 1e30 is out of range for "
           "Int"},
      {4, "chart.config.dim1.index", "1e-9", 400,
       "$.chart.config.dim1.index: " + chartMembers +
           "failed to parse field dim1: failed to parse field index: expected Int, a whole "
           "number, encountered 1e-9"},
      {4, "chart.config.dim1.index", "-9223372036854775809", 400,
       "$.chart.config.dim1.index: " + chartMembers +
           "failed to parse field dim1: failed to parse field index: -9223372036854775809 is out "
           "of range for Int"},
      {4, "chart.config.dim2.index", "1.5", 400,
       "$.chart.config.dim2.index: " + chartMembers +
           "failed to parse field dim2: failed to parse field index: expected Int, a whole "
           "number, encountered 1.5"},
      {4, "chart.config.dim2.index", "2", 400, ""},  // a whole number, but no column
      // Read as 1: the result is not there.
      {4, "chart.config.dim2.index", "1.0", 404, ""},
  };
  for (const auto& c : cases) {
    const BodyOfRoute& route = bodies[c.body];
    support::Json body = support::parseJson(route.body);
    valueAt(body, c.member) = support::parseJson(c.number);
    const auto answer = sendHttp(port_, "POST", route.target, {}, support::writeJson(body));
    EXPECT_EQ(answer.status, c.status) << c.member << " " << c.number << ": " << answer.body;
    if (c.message.empty()) continue;
    EXPECT_EQ(
        support::parseJson(answer.body),
        support::Json(support::JsonObject{{"status", 400}, {"message", route.prefix + c.message}}))
        << c.member << " " << c.number;
  }
}

TEST_F(ServerHardeningTest, MalformedRequestsAreAnsweredBeforeTheClose) {
  startServer({});
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"no request line", "garbage\r\n\r\n", 400},
      {"broken header line", "GET / HTTP/1.1\r\n" + hostHeader() + "No colon here\r\n\r\n", 400},
      {"two Host headers", "GET /client/status HTTP/1.1\r\n" + hostHeader() + hostHeader() + "\r\n",
       400},
      {"oversized header",
       "GET / HTTP/1.1\r\n" + hostHeader() + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    const auto answer = testsupport::parseHttpResponse(testsupport::sendRaw(port_, c.bytes));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(ServerHardeningTest, StaticFilesStayInsideTheRealRootAndRefuseFraming) {
  startServer({});
  const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/inside.txt", "inside"},
      {"/link-inside.txt", "inside"},
      {"/link-out.txt", "<html>index</html>"},
      {"/up/secret.txt", "<html>index</html>"},
  };
  for (const auto& c : cases) {
    const auto response = sendHttp(port_, "GET", c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
  const auto page = sendHttp(port_, "GET", "/");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Content-Security-Policy"), "frame-ancestors 'none'");
}

// What the README says of the front end's files, of methods, of the header's limits and of JSON
// bodies, each beside the answer the server gives a request sent as the bytes written (no client
// resolves the dot segments or folds a line for it).
TEST_F(ServerHardeningTest, TheReadmesStatementsOfFilesMethodsLimitsAndJsonHold) {
  std::ofstream(dir_ / "static" / ".hidden") << "hidden";
  fs::create_directories(dir_ / "static" / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "static" / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir_ / "static" / "null");
  startServer({});
  const std::string port = std::to_string(port_);
  const std::string host = hostHeader();
  const auto get = [&host](std::string_view target, std::string_view headers = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\n" + host + std::string(headers) +
           "Connection: close\r\n\r\n";
  };
  const auto lex = [&host](std::string_view body) {
    return "POST /client/lexSql HTTP/1.1\r\n" + host +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  };
  const auto nested = [](std::size_t depth) {
    return R"({"sql":"select 1","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
  };
  const std::string index = "<html>index</html>";
  const std::string notConnected = R"({"status":400,"message":"Must be connected)";
  const struct {
    const char* statement;
    std::string request;
    int status;
    std::string body;  // its start
  } cases[] = {
      {"dotfiles are served", get("/.hidden"), 200, "hidden"},
      {"a link inside staticRoot is followed", get("/link-inside.txt"), 200, "inside"},
      {"a link that leads out of it is no file", get("/link-out.txt"), 200, index},
      {"a FIFO is no file", get("/fifo"), 200, index},
      {"a device is no file", get("/null"), 200, index},
      {"a folder is no file", get("/sub"), 200, index},
      {"a .. segment is dropped", get("/../inside.txt"), 200, "inside"},
      {"a .. segment is dropped, as %2e%2e too", get("/%2e%2e/inside.txt"), 200, "inside"},
      {"a .. segment is not resolved", get("/sub/../inside.txt"), 200, index},
      {"a . segment names its folder", get("/./inside.txt"), 200, "inside"},
      {"an empty segment names its folder", get("//inside.txt"), 200, "inside"},
      {"a segment that holds / is dropped", get("/sub%2finside.txt"), 200, index},
      {"Range is not read", get("/inside.txt", "Range: bytes=0-1\r\n"), 200, "inside"},
      {"another method on a file answers 405",
       "POST /inside.txt HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 0\r\n\r\n",
       405, R"({"status":405,"message":"method not allowed)"},
      {"HEAD on a route answers 404",
       "HEAD /client/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404, ""},
      {"OPTIONS on a route answers 404",
       "OPTIONS /client/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404,
       R"({"status":404,"message":"not found"})"},
      {"another method on a route answers 404",
       "DELETE /client/version HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404,
       R"({"status":404,"message":"not found"})"},
      {"Host is compared case-blind",
       "GET /client/status HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\nConnection: close\r\n\r\n",
       200, "The client is running."},
      {"Origin is compared case-blind",
       get("/client/status", "Origin: HTTP://LocalHost:" + port + "\r\n"), 200,
       "The client is running."},
      {"an Origin is scheme, host and port alone",
       get("/client/status", "Origin: http://127.0.0.1:" + port + "/\r\n"), 403,
       R"({"status":403,"message":"request refused: foreign Origin"})"},
      {"a folded header line continues the one before it",
       "GET /client/status HTTP/1.1\r\nHost:\r\n 127.0.0.1:" + port +
           "\r\nConnection: close\r\n\r\n",
       200, "The client is running."},
      {"a Content-Length past 2^64-1 is a body too large",
       "POST /client/lexSql HTTP/1.1\r\n" + host + "Content-Length: 18446744073709551616\r\n\r\n",
       413, R"({"status":413,"message":"request body too large"})"},
      {"a Content-Length that is no length is malformed",
       "POST /client/lexSql HTTP/1.1\r\n" + host + "Content-Length: 1e3\r\n\r\n", 400,
       R"({"status":400,"message":"malformed request"})"},
      {"JSON nests 512 deep", lex(nested(512)), 400, notConnected},
      {"JSON deeper than 512 answers 400", lex(nested(513)), 400,
       R"({"status":400,"message":"error decoding JSON body: Error in $: nesting too deep"})"},
      {"a byte-order mark answers 400", lex("\xEF\xBB\xBF{\"sql\":\"select 1\"}"), 400,
       R"({"status":400,"message":"error decoding JSON body: Error in $: unexpected character"})"},
      {"half a surrogate pair answers 400", lex(R"({"sql":"select '\ud800'"})"), 400,
       R"({"status":400,"message":"error decoding JSON body: Error in $: lone surrogate escape"})"},
      {"a whole surrogate pair is its character", lex(R"({"sql":"select '\ud83d\ude00'"})"), 400,
       notConnected},
  };
  for (const auto& c : cases) {
    const std::string raw = testsupport::sendRaw(port_, c.request, 30s);
    const auto answer = testsupport::parseHttpResponse(raw);
    EXPECT_EQ(answer.status, c.status) << c.statement << ": " << raw;
    EXPECT_EQ(answer.body.substr(0, c.body.size()), c.body) << c.statement << ": " << raw;
    const std::optional<std::string> allow =
        c.status == 405 ? std::optional<std::string>("GET, HEAD") : std::nullopt;
    EXPECT_EQ(answer.header("Allow"), allow) << c.statement;
  }
}

// A request refused from its header closes its connection: the requests pipelined after it are
// not read and get no answer, while a route's own 404 keeps the connection for the next.
TEST_F(ServerHardeningTest, ARefusalInAPipelineClosesItsConnection) {
  startServer({});
  const std::string status = "GET /client/status HTTP/1.1\r\n" + hostHeader() + "\r\n";
  const struct {
    const char* name;
    std::string second;
    std::vector<int> statuses;
  } cases[] = {
      {"a foreign Host", "GET /client/status HTTP/1.1\r\nHost: evil.example\r\n\r\n", {200, 403}},
      {"an unknown route",
       "GET /client/nothing HTTP/1.1\r\n" + hostHeader() + "\r\n",
       {200, 404, 200}},
  };
  for (const auto& c : cases) {
    const std::string last =
        "GET /client/version HTTP/1.1\r\n" + hostHeader() + "Connection: close\r\n\r\n";
    const std::string raw = testsupport::sendRaw(port_, status + c.second + last, 30s);
    std::vector<int> statuses;
    for (std::size_t at = raw.find("HTTP/1.1 "); at != std::string::npos;
         at = raw.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(std::stoi(raw.substr(at + 9, 3)));
    }
    EXPECT_EQ(statuses, c.statuses) << c.name << ": " << raw;
  }
}

TEST_F(ServerHardeningTest, AppDataAndClientLogAreOwnerOnly) {
  startServer({});
  EXPECT_EQ(fs::status(dir_ / "cache" / "app_data").permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "cache" / "app_data" / "client.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace lumra::client
