// Throughput of a large result through the SSH tunnel beside the same query without it: COPY
// (query) TO STDOUT read with plain libpq, once straight from the server and once through a
// tunnel to it, alternating in each iteration so both see the same server load; and the
// driver's row stream both ways, the road a run takes.
//
// Needs the PostgreSQL and SSH test servers (LUMRA_TEST_PG_* from scripts/test-postgres.sh,
// LUMRA_TEST_SSH_* from scripts/test-sshd.sh) and exits with a message when they are absent.
// Reported: bytes/s of each road and tunnel_over_direct, the tunnel's share of the direct
// throughput (the goal is at least 0.7).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "LibpqConnection.hpp"
#include "PgServerEnv.hpp"
#include "SSH/KnownHosts.hpp"
#include "SSH/SshTunnel.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"

namespace {

using namespace lumra;

constexpr std::int64_t kRows = 1'000'000;

std::string benchQuery(std::int64_t rows) {
  return "select g::int8 as id, 'name ' || (g % 100003) as name, (g * 0.25)::numeric(14,2) as "
         "amount, 'some longer text value ' || g as note from generate_series(1, " +
         std::to_string(rows) + ") g";
}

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

// A tunnel to the database server that trusts the test server's host key.
std::optional<ssh::SshProxy> startTunnel(benchmark::State& state, const Servers& servers) {
  std::ifstream pub(servers.sshDir + "/host_ed25519.pub");
  std::string type;
  std::string key;
  pub >> type >> key;
  const ssh::HostPort server{{servers.sshHost}, {servers.sshPort}};
  ssh::KnownHostsDB db = ssh::newInMemoryKnownHostsDB();
  db.khdbInsert(server, ssh::HostSignature{{"aes128-ctr"}, {key}});
  auto started = ssh::startSshProxy(ssh::SshProxyOptions{
      ssh::CredsPrivateKey{{servers.sshUser}, {""}, {servers.sshDir + "/id_plain"}},
      server,
      ssh::HostPort{{*servers.direct.ciHost}, {std::stoi(*servers.direct.ciPort)}},
      db,
      {}});
  if (auto* outcome = std::get_if<ssh::ProxyOutcome>(&started)) {
    state.SkipWithError(ssh::showsPrecProxyOutcome(0, *outcome).c_str());
    return std::nullopt;
  }
  return std::get<ssh::SshProxy>(std::move(started));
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
  std::optional<ssh::SshProxy> tunnel = startTunnel(state, servers);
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

void BM_DriverTunnelOverDirect(benchmark::State& state, const Servers& servers) {
  std::optional<ssh::SshProxy> tunnel = startTunnel(state, servers);
  if (!tunnel) return;
  sql::RawConnection direct = sql::connectPostgres(logging::LogFn{}, servers.direct);
  sql::RawConnection tunnelled =
      sql::connectPostgres(logging::LogFn{}, throughTunnel(servers, *tunnel));
  const std::string query = benchQuery(kRows);
  std::function<std::optional<std::int64_t>()> viaDirect = [&] {
    return streamRows(state, direct, query);
  };
  std::function<std::optional<std::int64_t>()> viaTunnel = [&] {
    return streamRows(state, tunnelled, query);
  };
  compareRoads(state, "rows", viaDirect, viaTunnel);
  direct.rcClose();
  tunnelled.rcClose();
  tunnel->stop();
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
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
