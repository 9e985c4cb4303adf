#pragma once
// A plain libpq connection for the benchmarks that measure the driver beside libpq itself.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::bench {

using sql::PgConnPtr;

// The open connection, or null after marking the benchmark as failed.
inline PgConnPtr connectLibpq(benchmark::State& state, const sql::ConnectionInfo& info) {
  const std::string conninfo = sql::postgresConnInfo(
      {info.ciHost, info.ciPort, info.ciDatabase, info.ciUser, info.ciPassword});
  PgConnPtr conn{PQconnectdb(conninfo.c_str())};
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    state.SkipWithError(conn ? PQerrorMessage(conn.get())
                             : "libpq could not allocate a connection");
    return nullptr;
  }
  return conn;
}

}  // namespace lumra::bench
