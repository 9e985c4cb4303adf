// Throughput of a large result through the SSH tunnel beside the same query without it: COPY
// (query) TO STDOUT read with plain libpq, once straight from the server and once through a
// tunnel to it, alternating in each iteration so both see the same server load; and the
// driver's row stream both ways, the road a run takes.
//
// Then the round trip of one fetch of 1,000, 1,100 and 1,200 rows of the same five-column table
// (sizes where a reply's last packet once waited for a delayed acknowledgement) through the
// tunnel, beside OpenSSH's own `ssh -L` to the same SSH server (started here) and the direct
// road; and a whole run of a 1,000,000-row select over HTTP through the lumra server, once on a
// connection through the tunnel and once on a direct one.
//
// Then the acknowledgements the tunnel's SSH connection sends for replies of one byte to 32 KiB,
// and the round trip of each.
//
// The driver's stream runs both ways again with the tunnel's SSH connection across a relay that
// delays each direction 5 ms (bench/Relay, a 10 ms round trip), beside the direct road across a
// relay of the same delay: what a round trip costs the tunnel, whose every one also wakes sshd and
// the tunnel's thread.
//
// Then a whole run of the 1,000,000-row select over HTTP through the lumra server's own tunnel
// whose SSH connection crosses a relay of a 10 ms round trip, until its result is stored, beside
// psql -At through ssh -L across the same relay; and the tunnel's memory beside ssh -L's while
// fifty psql clients read a COPY slowly through each.
//
// Needs the PostgreSQL and SSH test servers (LUMRA_TEST_PG_* from scripts/test-postgres.sh,
// LUMRA_TEST_SSH_* from scripts/test-sshd.sh) and exits with a message when they are absent.
// Reported: bytes/s of each road and tunnel_over_direct, the tunnel's share of the direct
// throughput (the goal is at least 0.7 for the driver's stream); for the fetches, milliseconds
// per page (a rewind and the fetch) of each road and tunnel_over_ssh_l (the goal is at most 1.5);
// for the run over HTTP, the seconds of each and tunnel_over_direct as a time ratio (the goal is at
// most 1.2).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BesidePeer.hpp"
#include "LibpqConnection.hpp"
#include "OpenSshForward.hpp"
#include "PgBenchSelects.hpp"
#include "PgServerEnv.hpp"
#include "PsqlPeer.hpp"
#include "Relay/DelayRelay.hpp"
#include "SSH/KnownHosts.hpp"
#include "SSH/SshConnect.hpp"
#include "SSH/SshTunnel.hpp"
#include "ScratchFolder.hpp"
#include "ServerProcess.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"
#include "TestTunnel.hpp"

namespace {

using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;

std::string benchQuery(std::int64_t rows) { return bench::fourColumnSelect(rows); }

struct Servers {
  sql::ConnectionInfo direct;
  std::string sshHost;
  int sshPort = 0;
  std::string sshUser;
  std::string sshDir;
};

std::optional<Servers> serversFromEnv() {
  Servers s;
  const std::optional<sql::ConnectionInfo> direct = bench::postgresServerFromEnv();
  const auto host = bench::envValue("LUMRA_TEST_SSH_HOST");
  const auto port = bench::envValue("LUMRA_TEST_SSH_PORT");
  const auto user = bench::envValue("LUMRA_TEST_SSH_USER");
  const auto dir = bench::envValue("LUMRA_TEST_SSH_DIR");
  if (!direct || !host || !port || !user || !dir) return std::nullopt;
  s.direct = *direct;
  s.sshHost = *host;
  s.sshPort = std::stoi(*port);
  s.sshUser = *user;
  s.sshDir = *dir;
  return s;
}

// A tunnel to the database server that trusts the test server's host key, its SSH connection
// made to sshPort of the SSH server's host (the server's own port, or a relay's in front of it).
std::optional<ssh::SshProxy> startTunnel(benchmark::State& state, const Servers& servers,
                                         int sshPort) {
  return bench::startTestTunnel(
      state,
      bench::SshForwardRoad{servers.sshHost, sshPort, servers.sshUser, servers.sshDir,
                            *servers.direct.ciHost, *servers.direct.ciPort, ""},
      sshPort);
}

sql::ConnectionInfo throughTunnel(const Servers& servers, const ssh::SshProxy& tunnel) {
  sql::ConnectionInfo info = servers.direct;
  info.ciHost = "127.0.0.1";
  info.ciPort = std::to_string(tunnel.localPort());
  return info;
}

using bench::connectLibpq;
using bench::PgConnPtr;

// Reads COPY (query) TO STDOUT to its end; the bytes read, or nullopt after a failure.
std::optional<std::int64_t> copyBytes(benchmark::State& state, PGconn* conn,
                                      const std::string& query) {
  sql::PgResultPtr started{PQexec(conn, ("copy (" + query + ") to stdout").c_str())};
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    state.SkipWithError(PQerrorMessage(conn));
    return std::nullopt;
  }
  std::int64_t bytes = 0;
  for (;;) {
    char* buffer = nullptr;
    const int length = PQgetCopyData(conn, &buffer, 0);
    if (length < 0) break;
    bytes += length;
    PQfreemem(buffer);
  }
  for (sql::PgResultPtr rest{PQgetResult(conn)}; rest; rest.reset(PQgetResult(conn))) {
  }
  return bytes;
}

std::optional<std::int64_t> streamRows(benchmark::State& state, sql::RawConnection& raw,
                                       const std::string& query) {
  sql::ResourceScope scope;
  sql::QueryStart start = raw.rcQuery(query);
  sql::Outcome<sql::QueryResult> result = start.result(scope);
  if (result.isFailure()) {
    state.SkipWithError(result.failure().message.c_str());
    return std::nullopt;
  }
  std::int64_t rows = 0;
  for (;;) {
    sql::Outcome<std::optional<sql::RowBatch>> batch = result.result().rows->next();
    if (batch.isFailure() || !batch.result()) break;
    rows += static_cast<std::int64_t>(batch.result()->size());
  }
  scope.cleanup();
  return rows;
}

template <class Road>
void compareRoads(benchmark::State& state, const char* unit, Road&& direct, Road&& tunnelled) {
  using Clock = std::chrono::steady_clock;
  Clock::duration directTime{};
  Clock::duration tunnelTime{};
  double amount = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::optional<std::int64_t> a = direct();
    const Clock::time_point middle = Clock::now();
    const std::optional<std::int64_t> b = tunnelled();
    if (!a || !b) return;
    if (*a != *b) {
      state.SkipWithError("the two roads gave different results");
      return;
    }
    directTime += middle - start;
    tunnelTime += Clock::now() - middle;
    amount += static_cast<double>(*a);
  }
  const double directSeconds = std::chrono::duration<double>(directTime).count();
  const double tunnelSeconds = std::chrono::duration<double>(tunnelTime).count();
  state.counters[std::string("direct_") + unit + "_per_s"] = amount / directSeconds;
  state.counters[std::string("tunnel_") + unit + "_per_s"] = amount / tunnelSeconds;
  state.counters["tunnel_over_direct"] = directSeconds / tunnelSeconds;
}

// Runs road(conn) over a direct libpq connection and over one through a tunnel.
void compareLibpqRoads(benchmark::State& state, const Servers& servers, const char* unit,
                       const std::function<std::optional<std::int64_t>(PGconn*)>& road) {
  std::optional<ssh::SshProxy> tunnel = startTunnel(state, servers, servers.sshPort);
  if (!tunnel) return;
  PgConnPtr direct = connectLibpq(state, servers.direct);
  PgConnPtr tunnelled = connectLibpq(state, throughTunnel(servers, *tunnel));
  if (!direct || !tunnelled) return;
  std::function<std::optional<std::int64_t>()> viaDirect = [&] { return road(direct.get()); };
  std::function<std::optional<std::int64_t>()> viaTunnel = [&] { return road(tunnelled.get()); };
  compareRoads(state, unit, viaDirect, viaTunnel);
  tunnelled.reset();
  tunnel->stop();
}

void BM_CopyTunnelOverDirect(benchmark::State& state, const Servers& servers) {
  const std::string query = benchQuery(kRows);
  compareLibpqRoads(state, servers, "bytes",
                    [&](PGconn* conn) { return copyBytes(state, conn, query); });
}

// Short statements one after the other: the round-trip latency the tunnel adds.
void BM_RoundTripTunnelOverDirect(benchmark::State& state, const Servers& servers) {
  constexpr int kStatements = 2000;
  compareLibpqRoads(state, servers, "statements", [&](PGconn* conn) -> std::optional<std::int64_t> {
    for (int i = 0; i < kStatements; ++i) {
      sql::PgResultPtr result{PQexec(conn, "select 1")};
      if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        return std::nullopt;
      }
    }
    return kStatements;
  });
}

// The driver's stream both ways. range(0): each direction's delay in microseconds, on the SSH
// connection of the tunnel and on the direct road alike (0: no relay).
void BM_DriverTunnelOverDirect(benchmark::State& state, const Servers& servers) {
  const std::chrono::microseconds delay(state.range(0));
  std::unique_ptr<bench::DelayRelay> sshRelay;
  std::unique_ptr<bench::DelayRelay> dbRelay;
  sql::ConnectionInfo direct = servers.direct;
  int sshPort = servers.sshPort;
  if (delay.count() > 0) {
    sshRelay = std::make_unique<bench::DelayRelay>(
        bench::DelayRelaySettings{servers.sshHost, servers.sshPort, delay});
    dbRelay = std::make_unique<bench::DelayRelay>(
        bench::DelayRelaySettings{*direct.ciHost, std::stoi(*direct.ciPort), delay});
    sshPort = sshRelay->port();
    direct.ciHost = "127.0.0.1";
    direct.ciPort = std::to_string(dbRelay->port());
  }
  std::optional<ssh::SshProxy> tunnel = startTunnel(state, servers, sshPort);
  if (!tunnel) return;
  sql::RawConnection straight = sql::connectPostgres(logging::LogFn{}, direct);
  sql::RawConnection tunnelled =
      sql::connectPostgres(logging::LogFn{}, throughTunnel(servers, *tunnel));
  const std::string query = benchQuery(kRows);
  std::function<std::optional<std::int64_t>()> viaDirect = [&] {
    return streamRows(state, straight, query);
  };
  std::function<std::optional<std::int64_t>()> viaTunnel = [&] {
    return streamRows(state, tunnelled, query);
  };
  compareRoads(state, "rows", viaDirect, viaTunnel);
  straight.rcClose();
  tunnelled.rcClose();
  tunnel->stop();
}

using bench::freeLoopbackPort;
using bench::ListeningChild;

// OpenSSH's client forwarding a local port to the database through the test SSH server, as a user
// would run it by hand; stopped when destroyed.
class OpenSshForward : public bench::OpenSshForward {
 public:
  // To the SSH server at sshPort of its host (the test server's own when 0), offering only cipher
  // when one is named (as a user of an older server would, for CBC).
  explicit OpenSshForward(const Servers& servers, int sshPort = 0, const std::string& cipher = "")
      : bench::OpenSshForward(bench::SshForwardRoad{
            servers.sshHost, sshPort != 0 ? sshPort : servers.sshPort, servers.sshUser,
            servers.sshDir, *servers.direct.ciHost, *servers.direct.ciPort, cipher}) {}
};

// The tunnel and ssh -L to the same SSH server; false after marking the benchmark failed (and
// stopping a tunnel it started).
bool startBothForwards(benchmark::State& state, const Servers& servers,
                       std::optional<ssh::SshProxy>& tunnel,
                       std::optional<OpenSshForward>& openSsh) {
  tunnel = startTunnel(state, servers, servers.sshPort);
  if (!tunnel) return false;
  openSsh.emplace(servers);
  if (openSsh->ready()) return true;
  state.SkipWithError("ssh -L did not start");
  tunnel->stop();
  return false;
}

// libpq sessions to the database through the tunnel and through ssh -L, both to the SSH server at
// sshPort of its host (with cipher alone offered to ssh -L when one is named). Its destruction
// closes the sessions and stops the tunnel.
struct SessionsBesideSshL {
  std::optional<ssh::SshProxy> tunnel;
  std::optional<OpenSshForward> openSsh;
  PgConnPtr tunnelled;
  PgConnPtr openSshed;
  SessionsBesideSshL() = default;
  SessionsBesideSshL(const SessionsBesideSshL&) = delete;
  SessionsBesideSshL& operator=(const SessionsBesideSshL&) = delete;
  ~SessionsBesideSshL() {
    tunnelled.reset();
    if (tunnel) tunnel->stop();
  }
};

// nullptr after marking the benchmark failed.
std::unique_ptr<SessionsBesideSshL> sessionsBesideSshL(benchmark::State& state,
                                                       const Servers& servers, int sshPort,
                                                       const std::string& cipher = "") {
  auto roads = std::make_unique<SessionsBesideSshL>();
  roads->tunnel = startTunnel(state, servers, sshPort);
  if (!roads->tunnel) return nullptr;
  roads->openSsh.emplace(servers, sshPort, cipher);
  if (!roads->openSsh->ready()) {
    state.SkipWithError("ssh -L did not start");
    return nullptr;
  }
  sql::ConnectionInfo viaOpenSsh = servers.direct;
  viaOpenSsh.ciHost = "127.0.0.1";
  viaOpenSsh.ciPort = std::to_string(roads->openSsh->port());
  roads->tunnelled = connectLibpq(state, throughTunnel(servers, *roads->tunnel));
  roads->openSshed = connectLibpq(state, viaOpenSsh);
  if (!roads->tunnelled || !roads->openSshed) return nullptr;
  return roads;
}

constexpr const char* kFetchTable = "bench_tunnel_fetch";

// The five-column table the fetches read, made once.
bool makeFetchTable(benchmark::State& state, PGconn* conn) {
  const std::string sql = std::string("create table if not exists ") + kFetchTable +
                          " as select g::int8 as id, 'name ' || g as name, (g * 0.25)::numeric(14,"
                          "2) as amount, now() as at, 'some longer text value ' || g as note from "
                          "generate_series(1, 10000) g";
  sql::PgResultPtr made{PQexec(conn, sql.c_str())};
  if (!made || PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
    state.SkipWithError(PQerrorMessage(conn));
    return false;
  }
  return true;
}

// fetches pages of rows rows from a cursor, as a client that pages through a result does, each
// a rewind and the fetch (two round trips); the number of fetches, or nullopt after a failure.
std::optional<std::int64_t> fetchRoundTrips(benchmark::State& state, PGconn* conn, int rows,
                                            int fetches) {
  const auto ok = [&](const std::string& sql, ExecStatusType expected) {
    sql::PgResultPtr result{PQexec(conn, sql.c_str())};
    if (result && PQresultStatus(result.get()) == expected) return true;
    state.SkipWithError(PQerrorMessage(conn));
    return false;
  };
  if (!ok("begin", PGRES_COMMAND_OK)) return std::nullopt;
  if (!ok(std::string("declare c scroll cursor for select * from ") + kFetchTable,
          PGRES_COMMAND_OK)) {
    return std::nullopt;
  }
  for (int i = 0; i < fetches; ++i) {
    if (!ok("fetch absolute 0 from c", PGRES_TUPLES_OK)) return std::nullopt;
    if (!ok("fetch " + std::to_string(rows) + " from c", PGRES_TUPLES_OK)) return std::nullopt;
  }
  if (!ok("commit", PGRES_COMMAND_OK)) return std::nullopt;
  return fetches;
}

void BM_FetchRoundTripTunnelOverSshL(benchmark::State& state, const Servers& servers) {
  const int rows = static_cast<int>(state.range(0));
  constexpr int kFetches = 200;
  std::optional<ssh::SshProxy> tunnel;
  std::optional<OpenSshForward> openSsh;
  if (!startBothForwards(state, servers, tunnel, openSsh)) return;
  sql::ConnectionInfo viaOpenSsh = servers.direct;
  viaOpenSsh.ciHost = "127.0.0.1";
  viaOpenSsh.ciPort = std::to_string(openSsh->port());
  PgConnPtr direct = connectLibpq(state, servers.direct);
  PgConnPtr tunnelled = connectLibpq(state, throughTunnel(servers, *tunnel));
  PgConnPtr openSshed = connectLibpq(state, viaOpenSsh);
  if (!direct || !tunnelled || !openSshed || !makeFetchTable(state, direct.get())) return;
  using Clock = std::chrono::steady_clock;
  Clock::duration times[3]{};
  PGconn* roads[3] = {direct.get(), tunnelled.get(), openSshed.get()};
  for (auto _ : state) {
    for (int road = 0; road < 3; ++road) {
      const Clock::time_point start = Clock::now();
      if (!fetchRoundTrips(state, roads[road], rows, kFetches)) return;
      times[road] += Clock::now() - start;
    }
  }
  const double perTrip = 1000.0 / static_cast<double>(state.iterations() * kFetches);
  const auto ms = [&](int road) {
    return std::chrono::duration<double>(times[road]).count() * perTrip;
  };
  state.counters["direct_ms"] = ms(0);
  state.counters["tunnel_ms"] = ms(1);
  state.counters["ssh_l_ms"] = ms(2);
  state.counters["tunnel_over_ssh_l"] = ms(1) / ms(2);
  state.counters["tunnel_over_direct"] = ms(1) / ms(0);
  tunnelled.reset();
  tunnel->stop();
}

// Other clients of a forwarded port: n idle libpq sessions, or one that streams a COPY for as
// long as it lives (reading everything as fast as it comes).
class OtherClients {
 public:
  // copying: one client streaming a COPY instead of idle ones.
  OtherClients(benchmark::State& state, const sql::ConnectionInfo& info, int idle, bool copying) {
    for (int i = 0; i < (copying ? 1 : idle); ++i) {
      PgConnPtr conn = connectLibpq(state, info);
      if (!conn) return;
      clients_.push_back(std::move(conn));
    }
    if (copying && !clients_.empty()) {
      PGconn* conn = clients_.front().get();
      // A thousand million rows made as they are sent: the series of a set-returning function
      // are made whole before the first row, so two short ones are joined instead.
      if (PQsendQuery(conn,
                      "copy (select repeat('x', 200) from generate_series(1, 100000) a, "
                      "generate_series(1, 10000) b) to stdout") != 1) {
        state.SkipWithError(PQerrorMessage(conn));
        return;
      }
      streamer_ = std::jthread([conn, this](std::stop_token stop) {
        const sql::PgResultPtr started{PQgetResult(conn)};
        if (PQresultStatus(started.get()) == PGRES_COPY_OUT) {
          while (!stop.stop_requested()) {
            char* buffer = nullptr;
            const int length = PQgetCopyData(conn, &buffer, 0);
            if (length < 0) break;
            PQfreemem(buffer);
            bytes_ += length;
            streaming_ = true;
          }
        }
        ended_ = true;
      });
      // Until the stream has begun: the run is measured beside it, not beside its start.
      while (!streaming_ && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!streaming_) state.SkipWithError(PQerrorMessage(conn));
    }
  }
  OtherClients(const OtherClients&) = delete;
  OtherClients& operator=(const OtherClients&) = delete;
  // The bytes the COPY brought so far (0 beside idle clients).
  std::int64_t copiedBytes() const noexcept { return bytes_; }
  ~OtherClients() {
    if (streamer_.joinable()) {
      streamer_.request_stop();
      // The stream never ends by itself: the connection is cut to end the reader's last wait.
      ::shutdown(PQsocket(clients_.front().get()), SHUT_RDWR);
      streamer_.join();
    }
  }

 private:
  std::vector<PgConnPtr> clients_;
  std::atomic<bool> streaming_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::int64_t> bytes_{0};
  std::jthread streamer_;  // last: stopped before what it reads goes
};

// The run's road, the driver's row stream of 100,000 rows, through the tunnel and through ssh -L,
// each alone and then beside other clients of the same forwarded port (state.range(0) idle ones,
// or with -1 one that streams a COPY): a loop that waits for the session's socket while another
// channel's reply already sits in the library would cost each fetch up to a second. Reported:
// the seconds of each, and each road's beside_over_alone (the goal is at most 1.5); beside a COPY
// also the MB/s the COPY moved meanwhile on each road.
void BM_RunBesideOtherClients(benchmark::State& state, const Servers& servers) {
  const int idle = static_cast<int>(state.range(0));
  const bool copying = idle < 0;
  constexpr std::int64_t kRunRows = 100'000;
  std::optional<ssh::SshProxy> tunnel;
  std::optional<OpenSshForward> openSsh;
  if (!startBothForwards(state, servers, tunnel, openSsh)) return;
  sql::ConnectionInfo roads[2] = {throughTunnel(servers, *tunnel), servers.direct};
  roads[1].ciHost = "127.0.0.1";
  roads[1].ciPort = std::to_string(openSsh->port());
  const char* names[2] = {"tunnel", "ssh_l"};
  const std::string query = benchQuery(kRunRows);
  using Clock = std::chrono::steady_clock;
  Clock::duration alone[2]{};
  Clock::duration beside[2]{};
  std::int64_t copied[2]{};
  {
    sql::RawConnection runs[2] = {sql::connectPostgres(logging::LogFn{}, roads[0]),
                                  sql::connectPostgres(logging::LogFn{}, roads[1])};
    const auto timed = [&](int road, Clock::duration& total) {
      const Clock::time_point start = Clock::now();
      const std::optional<std::int64_t> rows = streamRows(state, runs[road], query);
      total += Clock::now() - start;
      if (rows && *rows != kRunRows) state.SkipWithError("the run lost rows");
      return rows.has_value() && *rows == kRunRows;
    };
    for (auto _ : state) {
      for (int road = 0; road < 2; ++road) {
        if (!timed(road, alone[road])) return;
        const OtherClients others(state, roads[road], idle, copying);
        const std::int64_t before = others.copiedBytes();
        if (!timed(road, beside[road])) return;
        copied[road] += others.copiedBytes() - before;
      }
    }
    for (sql::RawConnection& run : runs) run.rcClose();
  }
  const double n = static_cast<double>(state.iterations());
  for (int road = 0; road < 2; ++road) {
    const double a = std::chrono::duration<double>(alone[road]).count() / n;
    const double b = std::chrono::duration<double>(beside[road]).count() / n;
    state.counters[std::string(names[road]) + "_alone_s"] = a;
    state.counters[std::string(names[road]) + "_beside_s"] = b;
    state.counters[std::string(names[road]) + "_beside_over_alone"] = b / a;
    if (copying) {
      state.counters[std::string(names[road]) + "_copy_mb_per_s"] =
          static_cast<double>(copied[road]) / 1e6 / (b * n);
    }
  }
  tunnel->stop();
}

// A second OpenSSH server beside the test server: its program (the link named after its PAM
// service), user, keys and settings, on a port of its own and offering only the ciphers given.
class CipherServer {
 public:
  CipherServer(const Servers& servers, const std::string& ciphers)
      : port_(freeLoopbackPort()),
        dir_(bench::scratchFolder("ssh-tunnel-bench") / ("sshd-" + std::to_string(port_))) {
    std::filesystem::create_directories(dir_);
    std::ifstream in(servers.sshDir + "/sshd_config");
    std::ofstream config(dir_ / "sshd_config");
    for (std::string line; std::getline(in, line);) {
      const std::string keyword = line.substr(0, line.find(' '));
      if (keyword != "Port" && keyword != "Ciphers" && keyword != "PidFile") config << line << "\n";
    }
    config << "Port " << port_ << "\nCiphers " << ciphers << "\nPidFile " << (dir_ / "pid").string()
           << "\n";
    config.close();
    std::string program = "/usr/sbin/sshd";
    for (const auto& entry : std::filesystem::directory_iterator(servers.sshDir)) {
      if (entry.path().filename().string().starts_with("lumra-test-sshd-")) {
        program = entry.path().string();
      }
    }
    sshd_.emplace(std::vector<std::string>{program, "-D", "-f", (dir_ / "sshd_config").string(),
                                           "-E", (dir_ / "sshd.log").string()},
                  port_);
  }
  ~CipherServer() {
    sshd_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  CipherServer(const CipherServer&) = delete;
  CipherServer& operator=(const CipherServer&) = delete;
  bool ready() const { return sshd_ && sshd_->ready(); }
  int port() const noexcept { return port_; }

 private:
  int port_;
  std::filesystem::path dir_;
  std::optional<ListeningChild> sshd_;  // stopped before its folder goes
};

// The cipher families of the round trip: the AEAD ones, CTR and CBC (with HMAC).
const std::vector<std::string>& cipherFamilies() {
  static const std::vector<std::string> families{"chacha20-poly1305@openssh.com",
                                                 "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                                                 "aes128-ctr", "aes128-cbc"};
  return families;
}

// Seconds of `select 1` run one after another, count times; nullopt after a failure.
std::optional<double> selectOnes(benchmark::State& state, PGconn* conn, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    sql::PgResultPtr result{PQexec(conn, "select 1")};
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      state.SkipWithError(PQerrorMessage(conn));
      return std::nullopt;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The round trip of `select 1` through the tunnel beside ssh -L, both to an SSH server that offers
// one cipher only (state.range(0) indexes cipherFamilies()), so both use it: 200 statements a
// measurement, the roads alternating, medians of the iterations. Reported: lumra_s and ssh_l_s
// (seconds of the 200) and lumra_over_ssh_l (the goal is at most 1.05).
void BM_SelectRoundTripBesideSshL(benchmark::State& state, const Servers& servers) {
  const std::string& cipher = cipherFamilies().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(cipher);
  const CipherServer sshd(servers, cipher);
  if (!sshd.ready()) {
    state.SkipWithError("the SSH server of the cipher did not start");
    return;
  }
  const std::unique_ptr<SessionsBesideSshL> roads =
      sessionsBesideSshL(state, servers, sshd.port(), cipher);
  if (!roads) return;
  constexpr int kStatements = 200;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const std::optional<double> a = selectOnes(state, roads->tunnelled.get(), kStatements);
    const std::optional<double> b = selectOnes(state, roads->openSshed.get(), kStatements);
    if (!a || !b) return;
    ours.push_back(*a);
    theirs.push_back(*b);
  }
  bench::reportBesidePeer(state, ours, theirs, "ssh_l");
}

// A descriptor of the socket of this process connected to port (the tunnel's SSH connection, when
// it is the only one to its server, whichever descriptors it has); -1 when there is none, or more
// than one.
int onlySocketTo(int port) {
  int found = -1;
  ino_t foundSocket = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    struct stat status {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port || ::fstat(fd, &status) != 0) {
      continue;
    }
    if (found >= 0 && status.st_ino != foundSocket) return -1;
    found = fd;
    foundSocket = status.st_ino;
  }
  return found;
}

// The acknowledgements a TCP socket has sent alone, without data: its segments less those that
// carried data.
std::optional<std::uint64_t> pureAcknowledgements(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  return info.tcpi_segs_out - info.tcpi_data_segs_out;
}

// Replies of state.range(0) bytes (`select repeat('x', n)`) one after another through the tunnel,
// 200 a measurement: the acknowledgements its SSH connection sent without data per reply (a reply
// that reaches 16 KiB, or a segment, gets its own at once, so that the SSH server does not hold
// back the rest of it for the delayed one; a shorter one leaves nothing held back and its
// acknowledgement rides on the next request), and the milliseconds of a round trip. The goal: an
// acknowledgement per reply from 16 KiB up, and no 40 ms delayed acknowledgement in a reply's
// round trip (ms_per_reply of a 32 KiB reply far below 40).
void BM_ReplyAcknowledgements(benchmark::State& state, const Servers& servers) {
  const int bytes = static_cast<int>(state.range(0));
  constexpr int kReplies = 200;
  std::optional<ssh::SshProxy> tunnel = startTunnel(state, servers, servers.sshPort);
  if (!tunnel) return;
  PgConnPtr conn = connectLibpq(state, throughTunnel(servers, *tunnel));
  const int socket = onlySocketTo(servers.sshPort);
  if (!conn) return;
  if (socket < 0) {
    state.SkipWithError("the tunnel's SSH connection was not found");
    return;
  }
  const std::string sql = "select repeat('x', " + std::to_string(bytes) + ")";
  std::uint64_t acknowledgements = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::optional<std::uint64_t> before = pureAcknowledgements(socket);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReplies; ++i) {
      sql::PgResultPtr result{PQexec(conn.get(), sql.c_str())};
      if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::optional<std::uint64_t> after = pureAcknowledgements(socket);
    if (!before || !after) {
      state.SkipWithError("the SSH connection's segments could not be read");
      return;
    }
    acknowledgements += *after - *before;
  }
  const double replies = static_cast<double>(state.iterations() * kReplies);
  state.counters["acks_per_reply"] = static_cast<double>(acknowledgements) / replies;
  state.counters["ms_per_reply"] = seconds * 1000 / replies;
  conn.reset();
  tunnel->stop();
}

// The COPY of the 1,000,000-row select (57 MB) through the tunnel beside ssh -L, both with their
// SSH connection across the same relay, which delays each direction by state.range(0)
// microseconds: what the channel's window lets through a round trip. The roads alternate;
// reported are the median seconds of each and lumra_over_ssh_l (the goal at a 10 ms round trip is
// at most 1.3, and so at a 40 ms one, where a window widened too seldom halves the stream).
void BM_CopyThroughRelayBesideSshL(benchmark::State& state, const Servers& servers) {
  const bench::DelayRelay relay(bench::DelayRelaySettings{
      servers.sshHost, servers.sshPort, std::chrono::microseconds(state.range(0))});
  const std::unique_ptr<SessionsBesideSshL> roads =
      sessionsBesideSshL(state, servers, relay.port());
  if (!roads) return;
  const std::string query = benchQuery(kRows);
  std::vector<double> ours;
  std::vector<double> theirs;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::optional<std::int64_t> a = copyBytes(state, roads->tunnelled.get(), query);
    const Clock::time_point middle = Clock::now();
    const std::optional<std::int64_t> b = copyBytes(state, roads->openSshed.get(), query);
    if (!a || !b) return;
    if (*a != *b) {
      state.SkipWithError("the two roads gave different results");
      return;
    }
    bytes = *a;
    ours.push_back(std::chrono::duration<double>(middle - start).count());
    theirs.push_back(std::chrono::duration<double>(Clock::now() - middle).count());
  }
  state.counters["copy_mb"] = static_cast<double>(bytes) / 1e6;
  bench::reportBesidePeer(state, ours, theirs, "ssh_l");
}

// The seconds from posting the run to its statement being done.
std::optional<double> runSeconds(benchmark::State& state, bench::ServerProcess& server,
                                 const std::string& sql) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const support::Json started = support::parseJson(server.send(
      "POST", "run",
      support::writeJson(support::JsonObject{
          {"q", sql}, {"queryId", "qqqqqqqqqqqqqqqq"}, {"userId", "uuuuuuuuuuuuuuuu"}})));
  for (;;) {
    const support::Json run =
        support::parseJson(server.send("GET", "run/" + bench::member(started, "id")));
    const support::Json& statement = run.asObject()->find("statements")->asArray()->front();
    const support::Json& status = *statement.asObject()->find("statementState");
    if (bench::member(status, "type") == "done") {
      if (statement.asObject()->find("datasetId") == nullptr ||
          bench::member(statement, "datasetId").empty()) {
        state.SkipWithError(("the run failed: " + support::writeJson(statement)).c_str());
        return std::nullopt;
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_RunOverHttpTunnelOverDirect(benchmark::State& state, const Servers& servers) {
  const sql::ConnectionInfo& db = servers.direct;
  const support::JsonObject direct{{"nickname", "bench"},        {"type", "postgres"},
                                   {"host", *db.ciHost},         {"port", *db.ciPort},
                                   {"database", *db.ciDatabase}, {"user", *db.ciUser},
                                   {"password", *db.ciPassword}};
  support::JsonObject tunnelled = direct;
  tunnelled.set("useSsh", true);
  tunnelled.set("sshHost", servers.sshHost);
  tunnelled.set("sshPort", std::to_string(servers.sshPort));
  tunnelled.set("sshUser", servers.sshUser);
  tunnelled.set("sshKeyFile", servers.sshDir + "/id_plain");
  std::ifstream pub(servers.sshDir + "/host_ed25519.pub");
  std::string type;
  std::string key;
  pub >> type >> key;
  const std::string knownHosts = support::writeJson(support::JsonArray{
      support::JsonArray{support::JsonObject{{"host", servers.sshHost}, {"port", servers.sshPort}},
                         support::JsonObject{{"method", "aes128-ctr"}, {"pubkey", key}}}});
  const std::filesystem::path dir = bench::scratchFolder("ssh-tunnel-bench") / "server";
  bench::ServerProcess server(dir, {{"known_hosts.json", knownHosts}});
  const std::string sql = benchQuery(kRows);
  double directSeconds = 0;
  double tunnelSeconds = 0;
  const auto open = [&](const support::JsonObject& info) {
    server.send(
        "POST", "connection",
        support::writeJson(support::JsonObject{{"id", "cccccccccccccccc"}, {"info", info}}));
  };
  for (auto _ : state) {
    open(direct);
    const std::optional<double> a = runSeconds(state, server, sql);
    open(tunnelled);
    const std::optional<double> b = runSeconds(state, server, sql);
    if (!a || !b) return;
    directSeconds += *a;
    tunnelSeconds += *b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["direct_s"] = directSeconds / n;
  state.counters["tunnel_s"] = tunnelSeconds / n;
  state.counters["tunnel_over_direct"] = tunnelSeconds / directSeconds;
}

// One run of the 1,000,000-row select through the lumra server over HTTP, its connection through
// the server's own tunnel, from the post until its result is stored (the driver, the cache and the
// statistics), beside psql -At -c of the same select through ssh -L (its connect included), the
// SSH connections of both across the same relay, which delays each direction by state.range(0)
// microseconds. The two alternate; reported are the median seconds of each and lumra_over_psql
// (the goal at a 10 ms round trip is at most 0.7).
void BM_RunThroughRelayBesideSshL(benchmark::State& state, const Servers& servers) {
  const bench::DelayRelay relay(bench::DelayRelaySettings{
      servers.sshHost, servers.sshPort, std::chrono::microseconds(state.range(0))});
  const OpenSshForward openSsh(servers, relay.port());
  if (!openSsh.ready()) {
    state.SkipWithError("ssh -L did not start");
    return;
  }
  const sql::ConnectionInfo& db = servers.direct;
  support::JsonObject tunnelled{
      {"nickname", "bench"},        {"type", "postgres"},
      {"host", *db.ciHost},         {"port", *db.ciPort},
      {"database", *db.ciDatabase}, {"user", *db.ciUser},
      {"password", *db.ciPassword}, {"useSsh", true},
      {"sshHost", "127.0.0.1"},     {"sshPort", std::to_string(relay.port())},
      {"sshUser", servers.sshUser}, {"sshKeyFile", servers.sshDir + "/id_plain"}};
  std::ifstream pub(servers.sshDir + "/host_ed25519.pub");
  std::string type;
  std::string key;
  pub >> type >> key;
  const std::string knownHosts = support::writeJson(support::JsonArray{
      support::JsonArray{support::JsonObject{{"host", "127.0.0.1"}, {"port", relay.port()}},
                         support::JsonObject{{"method", "aes128-ctr"}, {"pubkey", key}}}});
  const std::filesystem::path dir = bench::scratchFolder("ssh-tunnel-bench") / "relay-server";
  bench::ServerProcess server(dir, {{"known_hosts.json", knownHosts}});
  server.send("POST", "connection",
              support::writeJson(
                  support::JsonObject{{"id", "cccccccccccccccc"}, {"info", std::move(tunnelled)}}));
  sql::ConnectionInfo viaOpenSsh = db;
  viaOpenSsh.ciHost = "127.0.0.1";
  viaOpenSsh.ciPort = std::to_string(openSsh.port());
  const std::string sql = benchQuery(kRows);
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    const std::optional<double> a = runSeconds(state, server, sql);
    const std::optional<double> b = bench::psqlSeconds(viaOpenSsh, {"-At", "-c", sql});
    if (!a) return;
    if (!b) {
      state.SkipWithError("psql failed");
      return;
    }
    ours.push_back(*a);
    theirs.push_back(*b);
  }
  bench::reportBesidePeer(state, ours, theirs, "psql");
}

// The tunnel in a process of its own (bench_tunnel_host: this build's, or the one a path names),
// so that its memory is measured apart from its clients'. Started and read until it names its
// port; stopped and waited for when destroyed.
class TunnelHostProcess {
 public:
  explicit TunnelHostProcess(const std::string& program) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (pid_ != 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("port: ")) port_ = std::stoi(line.substr(6));
  }
  TunnelHostProcess(const TunnelHostProcess&) = delete;
  TunnelHostProcess& operator=(const TunnelHostProcess&) = delete;
  ~TunnelHostProcess() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const noexcept { return port_ != 0; }
  int port() const noexcept { return port_; }
  pid_t pid() const noexcept { return pid_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

constexpr int kSlowReaders = 50;
constexpr double kSlowReadBytesPerSecond = 0.5e6;
constexpr std::chrono::seconds kSlowReadTime{6};
constexpr double kMiB = 1024.0 * 1024.0;

// What one forwarder held while the slow readers read through it: its resident memory before
// they came, at its peak, and once they had left and it had settled.
struct ForwarderMemory {
  double baseMiB = 0;
  double peakMiB = 0;
  double keptMiB = 0;
};

// One slow reader as a user makes it: psql running COPY (query) TO STDOUT through port, its
// standard output a pipe that this process reads at kSlowReadBytesPerSecond for kSlowReadTime
// and then closes in the middle of the COPY (psql then ends on its next write). psql reads its
// session as fast as the pipe lets it write, so what it does not take yet waits in its socket and
// in the forwarder. Stopped, if it has not ended by then, and waited for when destroyed.
class SlowPsqlReader {
 public:
  SlowPsqlReader(const sql::ConnectionInfo& info, const std::string& copy) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::vector<std::string> args{
        "psql",       "-X", "-q",         "-h", *info.ciHost,     "-p",
        *info.ciPort, "-U", *info.ciUser, "-d", *info.ciDatabase, "-c",
        copy};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (::posix_spawnp(&pid_, "psql", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    pipe_ = out[0];
  }
  SlowPsqlReader(const SlowPsqlReader&) = delete;
  SlowPsqlReader& operator=(const SlowPsqlReader&) = delete;
  ~SlowPsqlReader() {
    closePipe();
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Reads the pipe at kSlowReadBytesPerSecond for kSlowReadTime, then closes it; the bytes read.
  std::int64_t readSlowly() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::vector<char> buffer(16 * 1024);
    std::int64_t bytes = 0;
    while (pipe_ >= 0 && Clock::now() - start < kSlowReadTime) {
      const ssize_t n = ::read(pipe_, buffer.data(), buffer.size());
      if (n <= 0) break;
      bytes += n;
      const Clock::time_point due =
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(bytes) / kSlowReadBytesPerSecond));
      if (due - Clock::now() > std::chrono::milliseconds(10)) std::this_thread::sleep_until(due);
    }
    closePipe();
    return bytes;
  }
  bool started() const noexcept { return pid_ != 0 && pipe_ >= 0; }

 private:
  void closePipe() {
    if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
  }

  pid_t pid_ = 0;
  int pipe_ = -1;
};

// kSlowReaders psql clients (SlowPsqlReader) reading COPY of the 1,000,000-row select (57 MB)
// through port at the same time; the forwarder's memory meanwhile. nullopt after marking the
// benchmark failed.
std::optional<ForwarderMemory> slowReadersThrough(benchmark::State& state, const Servers& servers,
                                                  int port, pid_t forwarder) {
  sql::ConnectionInfo info = servers.direct;
  info.ciHost = "127.0.0.1";
  info.ciPort = std::to_string(port);
  ::setenv("PGPASSWORD", info.ciPassword->c_str(), 1);
  const auto residentMiB = [&] { return bench::procStatusBytes(forwarder, "VmRSS") / kMiB; };
  ForwarderMemory memory;
  memory.baseMiB = residentMiB();
  // Writing 5 sets the peak (VmHWM) back to what is resident now.
  std::ofstream("/proc/" + std::to_string(forwarder) + "/clear_refs") << "5";
  const std::string copy = "copy (" + benchQuery(kRows) + ") to stdout";
  std::atomic<int> failed{0};
  {
    std::vector<std::unique_ptr<SlowPsqlReader>> clients;
    for (int i = 0; i < kSlowReaders; ++i) {
      clients.push_back(std::make_unique<SlowPsqlReader>(info, copy));
      if (!clients.back()->started()) ++failed;
    }
    std::vector<std::jthread> readers;
    for (const std::unique_ptr<SlowPsqlReader>& client : clients) {
      readers.emplace_back([&, reader = client.get()] {
        if (reader->readSlowly() == 0) ++failed;
      });
    }
    readers.clear();
    memory.peakMiB = bench::procStatusBytes(forwarder, "VmHWM") / kMiB;
  }
  if (failed != 0) {
    state.SkipWithError("a slow reader's psql did not start or sent nothing");
    return std::nullopt;
  }
  // Settled once it has not changed by more than a MiB for two seconds (fifteen at most).
  memory.keptMiB = residentMiB();
  for (int still = 0, i = 0; still < 20 && i < 150; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double now = residentMiB();
    still = std::abs(now - memory.keptMiB) < 1 ? still + 1 : 0;
    memory.keptMiB = now;
  }
  return memory;
}

// The memory of the tunnel (in a process of its own) while kSlowReaders psql clients read a large
// COPY slowly through it (SlowPsqlReader), beside ssh -L's for the same clients, and beside the
// tunnel of the build before when LUMRA_BENCH_BEFORE_TUNNEL_HOST names its bench_tunnel_host. The
// forwarders stay up from one iteration to the next, each iteration takes them in turn (the order
// rotating), so what one keeps after its clients left shows in the next one's base. Reported,
// medians of the iterations unless said: each one's resident MiB before the clients ("_base_MiB"),
// at its peak
// ("_peak_MiB"), and after they left ("_kept_MiB"), the peak over the base per client
// ("_per_client_MiB": what one slow client costs it), the most it kept above its first base in any
// iteration ("_kept_over_base_MiB", the goal is to keep nothing), and tunnel_over_ssh_l, the
// tunnel's peak over ssh -L's (the goal is at most 1.5).
void BM_SlowReadersMemoryBesideSshL(benchmark::State& state, const Servers& servers) {
  struct Road {
    std::string name;
    int port = 0;
    pid_t pid = 0;
    std::vector<double> base = {}, peak = {}, kept = {};
    double firstBase = 0;
    double keptOverBase = 0;
  };
  const TunnelHostProcess tunnel(LUMRA_TUNNEL_HOST);
  const OpenSshForward openSsh(servers);
  std::optional<TunnelHostProcess> before;
  if (const std::optional<std::string> program =
          bench::envValue("LUMRA_BENCH_BEFORE_TUNNEL_HOST")) {
    before.emplace(*program);
  }
  if (!tunnel.ready() || !openSsh.ready() || (before && !before->ready())) {
    state.SkipWithError("a forwarder did not start");
    return;
  }
  std::vector<Road> roads{{"tunnel", tunnel.port(), tunnel.pid()},
                          {"ssh_l", openSsh.port(), openSsh.pid()}};
  if (before) roads.push_back({"before", before->port(), before->pid()});
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < roads.size(); ++i) {
      Road& road = roads[(first + i) % roads.size()];
      const std::optional<ForwarderMemory> memory =
          slowReadersThrough(state, servers, road.port, road.pid);
      if (!memory) return;
      if (road.base.empty()) road.firstBase = memory->baseMiB;
      road.base.push_back(memory->baseMiB);
      road.peak.push_back(memory->peakMiB);
      road.kept.push_back(memory->keptMiB);
      road.keptOverBase = std::max(road.keptOverBase, memory->keptMiB - road.firstBase);
    }
    first = (first + 1) % roads.size();
  }
  for (const Road& road : roads) {
    state.counters[road.name + "_base_MiB"] = bench::median(road.base);
    state.counters[road.name + "_peak_MiB"] = bench::median(road.peak);
    state.counters[road.name + "_kept_MiB"] = bench::median(road.kept);
    state.counters[road.name + "_per_client_MiB"] =
        (bench::median(road.peak) - bench::median(road.base)) / kSlowReaders;
    state.counters[road.name + "_kept_over_base_MiB"] = road.keptOverBase;
  }
  state.counters["tunnel_over_ssh_l"] = bench::median(roads[0].peak) / bench::median(roads[1].peak);
  if (before) {
    state.counters["before_over_ssh_l"] =
        bench::median(roads[2].peak) / bench::median(roads[1].peak);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Servers> servers = serversFromEnv();
  if (!servers) {
    std::fprintf(stderr,
                 "bench_ssh_tunnel needs the PostgreSQL and SSH test servers: "
                 "bash scripts/test-postgres.sh start <dir> && source <dir>/env, "
                 "bash scripts/test-sshd.sh start <dir2> && source <dir2>/env\n");
    return 0;
  }
  benchmark::RegisterBenchmark("BM_CopyTunnelOverDirect", BM_CopyTunnelOverDirect, *servers)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_RoundTripTunnelOverDirect", BM_RoundTripTunnelOverDirect,
                               *servers)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_DriverTunnelOverDirect", BM_DriverTunnelOverDirect, *servers)
      ->Arg(0)
      ->Arg(5'000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_FetchRoundTripTunnelOverSshL", BM_FetchRoundTripTunnelOverSshL,
                               *servers)
      ->Arg(1000)
      ->Arg(1100)
      ->Arg(1200)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_RunBesideOtherClients", BM_RunBesideOtherClients, *servers)
      ->Arg(1)
      ->Arg(5)
      ->Arg(20)
      ->Arg(-1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_SelectRoundTripBesideSshL", BM_SelectRoundTripBesideSshL,
                               *servers)
      ->DenseRange(0, static_cast<int>(cipherFamilies().size()) - 1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(15);
  benchmark::RegisterBenchmark("BM_ReplyAcknowledgements", BM_ReplyAcknowledgements, *servers)
      ->Arg(1)
      ->Arg(4096)
      ->Arg(8192)
      ->Arg(16384)
      ->Arg(32768)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_CopyThroughRelayBesideSshL", BM_CopyThroughRelayBesideSshL,
                               *servers)
      ->Arg(0)
      ->Arg(5'000)
      ->Arg(20'000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_RunOverHttpTunnelOverDirect", BM_RunOverHttpTunnelOverDirect,
                               *servers)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_RunThroughRelayBesideSshL", BM_RunThroughRelayBesideSshL,
                               *servers)
      ->Arg(5'000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_SlowReadersMemoryBesideSshL", BM_SlowReadersMemoryBesideSshL,
                               *servers)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
