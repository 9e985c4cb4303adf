// Loading the schema of a generated database (tables of ten columns each, with a primary key, an
// index and a foreign key apiece) through the background schema load, beside the driver's table
// and column queries streamed on their own into nothing, measured in the same run; and the
// metadata fold beside the metadata query's rows gathered on their own.
//
// The databases lumra_bench_schema_<tables> are made once on the test server (scripts/test-
// postgres.sh writes LUMRA_TEST_PG_*) and kept, since making 20,000 tables takes a while; they
// live apart from the tests' database, whose schema loads they would otherwise slow down.
// Reported: tables and columns per benchmark; the difference between BM_SchemaLoad and
// BM_DriverListingsAlone at one size is the load's own cost, and the sizes 5,000, 10,000 and
// 20,000 show how it grows with the number of tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Client/Routes/TableRoutes.hpp"
#include "Client/SchemaLoad.hpp"
#include "PgServerEnv.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgSchemaSql.hpp"
#include "Support/Json/Json.hpp"

namespace {

using namespace lumra;

constexpr int kColumnsPerTable = 10;
constexpr int kTablesPerStatement = 500;

std::shared_ptr<sql::PgConnection> open(const sql::ConnectionInfo& info) {
  return sql::PgConnection::open(sql::postgresConnInfo(
      {info.ciHost, info.ciPort, info.ciDatabase, info.ciUser, info.ciPassword}));
}

bool exec(sql::PgConnection& conn, const std::string& text, std::string& error) {
  const sql::PgConnection::ExecResult result = conn.exec(text);
  if (!result.result) {
    error = result.connectionError;
    return false;
  }
  const ExecStatusType status = PQresultStatus(result.result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = PQresultErrorMessage(result.result.get());
    return false;
  }
  return true;
}

// One statement making tables [first, last) of ten columns, each with its key, an index and a
// foreign key to the table before it.
std::string tablesSql(int first, int last) {
  std::string sql;
  for (int i = first; i < last; ++i) {
    const std::string t = "t" + std::to_string(i);
    sql += "create table " + t + " (c0 integer primary key, c1 integer";
    if (i > 0) sql += " references t" + std::to_string(i - 1) + " (c0)";
    for (int c = 2; c < kColumnsPerTable; ++c) sql += ", c" + std::to_string(c) + " text";
    sql += "); create index " + t + "_c2 on " + t + " (c2, c3);";
  }
  return sql;
}

// The connection settings of the database with that many tables, made when missing.
std::optional<sql::ConnectionInfo> generatedDatabase(benchmark::State& state, int tables) {
  const std::string name = "lumra_bench_schema_" + std::to_string(tables);
  std::optional<sql::ConnectionInfo> admin = bench::postgresServerFromEnv("");
  std::optional<sql::ConnectionInfo> target = bench::postgresServerFromEnv(name);
  if (!admin || !target) {
    state.SkipWithError("no PostgreSQL test server: LUMRA_TEST_PG_* are not set");
    return std::nullopt;
  }
  std::string error;
  auto adminConn = open(*admin);
  const sql::PgConnection::ExecResult found =
      adminConn->exec("select 1 from pg_database where datname = '" + name + "'");
  if (found.result && PQntuples(found.result.get()) == 1) {
    auto conn = open(*target);
    const auto count = conn->exec("select count(*) from pg_tables where schemaname = 'public'");
    if (count.result && std::stoi(PQgetvalue(count.result.get(), 0, 0)) == tables) return target;
    exec(*adminConn, "drop database " + name, error);
  }
  if (!exec(*adminConn, "create database " + name, error)) {
    state.SkipWithError(error.c_str());
    return std::nullopt;
  }
  auto conn = open(*target);
  for (int first = 0; first < tables; first += kTablesPerStatement) {
    if (!exec(*conn, tablesSql(first, std::min(tables, first + kTablesPerStatement)), error)) {
      state.SkipWithError(error.c_str());
      return std::nullopt;
    }
  }
  exec(*conn, "analyze", error);
  return target;
}

std::optional<sql::Connection> connect(benchmark::State& state, const sql::ConnectionInfo& info) {
  sql::ConnectResult result =
      sql::connectDatabase([](logging::RawLogEvent) {}, ssh::KnownHostsDB{}, info);
  if (auto* failure = std::get_if<sql::ConnectException>(&result)) {
    state.SkipWithError(failure->what());
    return std::nullopt;
  }
  return std::get<sql::Connection>(std::move(result));
}

template <class T>
std::int64_t drain(const sql::Listing<T>& listing) {
  std::int64_t items = 0;
  sql::ResourceScope scope;
  {
    std::unique_ptr<sql::Stream<T>> stream = listing(scope);
    for (;;) {
      auto batch = stream->next();
      if (batch.isFailure() || !batch.result()) break;
      items += static_cast<std::int64_t>(batch.result()->size());
      benchmark::DoNotOptimize(batch.result()->back());
    }
  }
  scope.cleanup();
  return items;
}

void report(benchmark::State& state, int tables) {
  state.counters["tables"] = tables;
  state.counters["columns"] = tables * kColumnsPerTable;
}

// Runs body(connection) on a connection to the database of state.range(0) generated tables,
// then closes it and reports the sizes; skips the benchmark when either cannot be had.
template <class Body>
void onGeneratedDatabase(benchmark::State& state, Body&& body) {
  const int tables = static_cast<int>(state.range(0));
  const auto info = generatedDatabase(state, tables);
  if (!info) return;
  const auto main = connect(state, *info);
  if (!main) return;
  body(*main);
  main->cClose();
  report(state, tables);
}

// The peer: a connection of its own (as the load opens one), then both listings into nothing.
void BM_DriverListingsAlone(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    for (auto _ : state) {
      sql::ReconnectResult own = main.cReconnect();
      auto& connection = std::get<sql::Connection>(own);
      benchmark::DoNotOptimize(drain(connection.cRaw.rcTables));
      benchmark::DoNotOptimize(drain(connection.cRaw.rcColumns));
      connection.cClose();
    }
  });
}

// The whole load: its own connection, both passes, a published status after every row, and the
// finished status read once at the end.
void BM_SchemaLoad(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    for (auto _ : state) {
      auto worker = std::make_shared<client::SchemaLoadWorker>();
      client::loadSchema(main, worker, [](logging::RawLogEvent) {});
      const auto status = worker->status()->snapshot();
      if (!std::holds_alternative<client::SchemaLoadProgress>(*status)) {
        state.SkipWithError(std::get<client::SchemaLoadFailure>(*status).message.c_str());
        break;
      }
      benchmark::DoNotOptimize(status);
    }
  });
}

// The same load with a reader taking a snapshot as fast as it can meanwhile, as a polling front
// end would (far more often than one does).
void BM_SchemaLoadWhilePolled(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    std::int64_t reads = 0;
    for (auto _ : state) {
      auto worker = std::make_shared<client::SchemaLoadWorker>();
      std::atomic<bool> done{false};
      std::thread reader([&] {
        while (!done) {
          benchmark::DoNotOptimize(worker->status()->snapshot());
          ++reads;
        }
      });
      client::loadSchema(main, worker, [](logging::RawLogEvent) {});
      done = true;
      reader.join();
    }
    state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
  });
}

// GET table/schema's work on a finished load: the tree's JSON text.
void BM_SchemaTreeJson(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    auto worker = std::make_shared<client::SchemaLoadWorker>();
    client::loadSchema(main, worker, [](logging::RawLogEvent) {});
    const auto status = worker->status()->snapshot();
    for (auto _ : state) {
      const auto& progress = std::get<client::SchemaLoadProgress>(*status);
      benchmark::DoNotOptimize(support::writeJson(client::schemaTreeToJson(progress.tables)));
    }
  });
}

// The peer: the metadata query's rows gathered with no fold.
void BM_MetadataQueryAlone(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(sql::collectConnectionRows(main.cRaw, sql::kPgMetadataSql));
    }
  });
}

// The driver's metadata operation: the same query streamed through the row parser and the fold.
void BM_Metadata(benchmark::State& state) {
  onGeneratedDatabase(state, [&](const sql::Connection& main) {
    for (auto _ : state) {
      sql::Outcome<sql::Metadata> metadata = sql::runScoped(main.cRaw.rcMetadata);
      if (metadata.isFailure()) {
        state.SkipWithError(metadata.failure().message.c_str());
        break;
      }
      benchmark::DoNotOptimize(metadata);
    }
  });
}

constexpr auto kUnit = benchmark::kMillisecond;

BENCHMARK(BM_DriverListingsAlone)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(kUnit);
BENCHMARK(BM_SchemaLoad)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(kUnit);
BENCHMARK(BM_SchemaLoadWhilePolled)->Arg(20000)->Unit(kUnit);
BENCHMARK(BM_SchemaTreeJson)->Arg(20000)->Unit(kUnit);
BENCHMARK(BM_MetadataQueryAlone)->Arg(5000)->Arg(20000)->Unit(kUnit);
BENCHMARK(BM_Metadata)->Arg(5000)->Arg(20000)->Unit(kUnit);

}  // namespace

BENCHMARK_MAIN();
