// Streaming a large result of eight mixed columns from PostgreSQL through the driver's row stream
// (the rows read as they arrive, decoded 1000 at a time into cell values) into nothing, beside the
// same query's COPY ... TO STDOUT read with plain libpq, which is the floor a client can reach.
//
// Reads the server from LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (scripts/test-postgres.sh
// writes them) and exits with a message when they are absent.
// Reported per benchmark: rows/s (items_per_second) and the process's peak resident set size.
// The streams run smallest first, so a peak RSS that stays put from 100k to 1M rows shows that
// memory is flat in the number of rows. BM_DriverOverCopy times both in one iteration and gives
// the ratio of the driver's time to COPY's; BM_DriverOverFetch does the same beside a bare cursor
// FETCH loop of plain libpq.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "LibpqConnection.hpp"
#include "PgBenchSelects.hpp"
#include "PgServerEnv.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"

namespace {

using namespace lumra;

constexpr std::int64_t kSmallRows = 100'000;
constexpr std::int64_t kLargeRows = 1'000'000;

std::string benchQuery(std::int64_t rows) { return bench::eightColumnSelect(rows); }

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void fail(benchmark::State& state, const std::string& message) {
  state.SkipWithError(message.c_str());
}

// Pulls every batch of the query's row stream and drops it; the number of rows seen, or nullopt
// after reporting a failure.
std::optional<std::int64_t> streamThroughDriver(benchmark::State& state, sql::RawConnection& raw,
                                                const std::string& query) {
  sql::ResourceScope scope;
  sql::QueryStart start = raw.rcQuery(query);
  sql::Outcome<sql::QueryResult> result = start.result(scope);
  if (result.isFailure()) {
    fail(state, result.failure().message);
    return std::nullopt;
  }
  std::int64_t rows = 0;
  sql::RowStream& stream = *result.result().rows;
  for (;;) {
    sql::Outcome<std::optional<sql::RowBatch>> batch = stream.next();
    if (batch.isFailure()) {
      fail(state, batch.failure().message);
      return std::nullopt;
    }
    if (!batch.result()) break;
    rows += static_cast<std::int64_t>(batch.result()->size());
    benchmark::DoNotOptimize(batch.result()->back());
  }
  scope.cleanup();
  return rows;
}

using bench::connectLibpq;
using bench::PgConnPtr;

// Reads COPY (query) TO STDOUT to its end; the number of lines, or nullopt after a failure.
std::optional<std::int64_t> copyThroughLibpq(benchmark::State& state, PGconn* conn,
                                             const std::string& query) {
  sql::PgResultPtr started{PQexec(conn, ("copy (" + query + ") to stdout").c_str())};
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    fail(state, PQerrorMessage(conn));
    return std::nullopt;
  }
  std::int64_t lines = 0;
  for (;;) {
    char* buffer = nullptr;
    const int length = PQgetCopyData(conn, &buffer, 0);
    if (length < 0) break;
    benchmark::DoNotOptimize(buffer[length - 1]);
    PQfreemem(buffer);
    ++lines;
  }
  for (sql::PgResultPtr rest{PQgetResult(conn)}; rest; rest.reset(PQgetResult(conn))) {
    if (PQresultStatus(rest.get()) != PGRES_COMMAND_OK) {
      fail(state, PQresultErrorMessage(rest.get()));
      return std::nullopt;
    }
  }
  return lines;
}

// A transaction, a cursor and fetches of 1000 over plain libpq without decoding a cell: the
// round trips a client that reads through a cursor pays before any work of its own.
std::optional<std::int64_t> fetchThroughLibpq(benchmark::State& state, PGconn* conn,
                                              const std::string& query) {
  auto run = [&](const std::string& sql, ExecStatusType expected) -> sql::PgResultPtr {
    sql::PgResultPtr result{PQexec(conn, sql.c_str())};
    if (!result || PQresultStatus(result.get()) != expected) {
      fail(state, PQerrorMessage(conn));
      return nullptr;
    }
    return result;
  };
  if (!run("start transaction isolation level read committed", PGRES_COMMAND_OK) ||
      !run("declare bench_cursor no scroll cursor for " + query, PGRES_COMMAND_OK)) {
    return std::nullopt;
  }
  std::int64_t rows = 0;
  for (;;) {
    sql::PgResultPtr batch = run("fetch forward 1000 from bench_cursor", PGRES_TUPLES_OK);
    if (!batch) return std::nullopt;
    const int count = PQntuples(batch.get());
    rows += count;
    if (count < 1000) break;
  }
  if (!run("end transaction", PGRES_COMMAND_OK)) return std::nullopt;
  return rows;
}

void BM_CursorFetchOnly(benchmark::State& state, const sql::ConnectionInfo& info) {
  const std::int64_t rows = state.range(0);
  PgConnPtr conn = connectLibpq(state, info);
  if (!conn) return;
  const std::string query = benchQuery(rows);
  for (auto _ : state) {
    const std::optional<std::int64_t> seen = fetchThroughLibpq(state, conn.get(), query);
    if (!seen) break;
    if (*seen != rows) fail(state, "the cursor gave " + std::to_string(*seen) + " rows");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_DriverStream(benchmark::State& state, const sql::ConnectionInfo& info) {
  const std::int64_t rows = state.range(0);
  sql::RawConnection raw = sql::connectPostgres(logging::LogFn{}, info);
  const std::string query = benchQuery(rows);
  for (auto _ : state) {
    const std::optional<std::int64_t> seen = streamThroughDriver(state, raw, query);
    if (!seen) break;
    if (*seen != rows) fail(state, "the driver streamed " + std::to_string(*seen) + " rows");
  }
  raw.rcClose();
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

// A TABLE statement (which names no keyword the classifier knows) over the same rows, kept in a
// temporary table: it streams as a SELECT does. Run it alone (--benchmark_filter=BM_DirectStream)
// to read its peak RSS.
void BM_DirectStream(benchmark::State& state, const sql::ConnectionInfo& info) {
  const std::int64_t rows = state.range(0);
  sql::RawConnection raw = sql::connectPostgres(logging::LogFn{}, info);
  if (!streamThroughDriver(state, raw, "create temp table bench_direct as " + benchQuery(rows))) {
    return;
  }
  for (auto _ : state) {
    const std::optional<std::int64_t> seen = streamThroughDriver(state, raw, "table bench_direct");
    if (!seen) break;
    if (*seen != rows) fail(state, "the direct road gave " + std::to_string(*seen) + " rows");
  }
  raw.rcClose();
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_CopyToStdout(benchmark::State& state, const sql::ConnectionInfo& info) {
  const std::int64_t rows = state.range(0);
  PgConnPtr conn = connectLibpq(state, info);
  if (!conn) return;
  const std::string query = benchQuery(rows);
  for (auto _ : state) {
    const std::optional<std::int64_t> seen = copyThroughLibpq(state, conn.get(), query);
    if (!seen) break;
    if (*seen != rows) fail(state, "COPY gave " + std::to_string(*seen) + " lines");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

// Both roads in one iteration, so the ratio compares runs under the same server load.
void BM_DriverOverCopy(benchmark::State& state, const sql::ConnectionInfo& info) {
  using Clock = std::chrono::steady_clock;
  const std::int64_t rows = state.range(0);
  sql::RawConnection raw = sql::connectPostgres(logging::LogFn{}, info);
  PgConnPtr conn = connectLibpq(state, info);
  if (!conn) return;
  const std::string query = benchQuery(rows);
  Clock::duration driverTime{};
  Clock::duration copyTime{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!streamThroughDriver(state, raw, query)) break;
    const Clock::time_point middle = Clock::now();
    if (!copyThroughLibpq(state, conn.get(), query)) break;
    driverTime += middle - start;
    copyTime += Clock::now() - middle;
  }
  raw.rcClose();
  const double driverSeconds = std::chrono::duration<double>(driverTime).count();
  const double copySeconds = std::chrono::duration<double>(copyTime).count();
  if (driverSeconds > 0 && copySeconds > 0) {
    const double total = static_cast<double>(state.iterations() * rows);
    state.counters["driver_rows_per_s"] = total / driverSeconds;
    state.counters["copy_rows_per_s"] = total / copySeconds;
    state.counters["driver_time_over_copy"] = driverSeconds / copySeconds;
  }
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

// The driver's row stream beside the bare cursor FETCH loop, both in one iteration: the ratio is
// what decoding the cells and the stream's own work cost over the statements the road must send.
void BM_DriverOverFetch(benchmark::State& state, const sql::ConnectionInfo& info) {
  using Clock = std::chrono::steady_clock;
  const std::int64_t rows = state.range(0);
  sql::RawConnection raw = sql::connectPostgres(logging::LogFn{}, info);
  PgConnPtr conn = connectLibpq(state, info);
  if (!conn) return;
  const std::string query = benchQuery(rows);
  Clock::duration driverTime{};
  Clock::duration fetchTime{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!streamThroughDriver(state, raw, query)) break;
    const Clock::time_point middle = Clock::now();
    if (!fetchThroughLibpq(state, conn.get(), query)) break;
    driverTime += middle - start;
    fetchTime += Clock::now() - middle;
  }
  raw.rcClose();
  const double driverSeconds = std::chrono::duration<double>(driverTime).count();
  const double fetchSeconds = std::chrono::duration<double>(fetchTime).count();
  if (driverSeconds > 0 && fetchSeconds > 0) {
    const double total = static_cast<double>(state.iterations() * rows);
    state.counters["driver_rows_per_s"] = total / driverSeconds;
    state.counters["fetch_rows_per_s"] = total / fetchSeconds;
    state.counters["driver_time_over_fetch"] = driverSeconds / fetchSeconds;
  }
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sql::ConnectionInfo> info = bench::postgresServerOrSay("bench_postgres");
  if (!info) return 0;
  benchmark::RegisterBenchmark("BM_DriverStream", BM_DriverStream, *info)
      ->Arg(kSmallRows)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_CopyToStdout", BM_CopyToStdout, *info)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_CursorFetchOnly", BM_CursorFetchOnly, *info)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_DriverOverCopy", BM_DriverOverCopy, *info)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_DirectStream", BM_DirectStream, *info)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_DriverOverFetch", BM_DriverOverFetch, *info)
      ->Arg(kLargeRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
