#pragma once
// The PostgreSQL test server the benchmarks connect to, read from the variables
// scripts/test-postgres.sh writes (LUMRA_TEST_PG_HOST, _PORT, _USER, _PASSWORD, _DATABASE).
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Sql/Core/ConnectionInfo.hpp"

namespace lumra::bench {

// The variable's value; nullopt when it is unset or empty.
inline std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The server's connection record, on `database` when that is not empty (else the variable's),
// or nullopt when any of the five values is missing.
inline std::optional<sql::ConnectionInfo> postgresServerFromEnv(const std::string& database = "") {
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  info.ciHost = envValue("LUMRA_TEST_PG_HOST");
  info.ciPort = envValue("LUMRA_TEST_PG_PORT");
  info.ciUser = envValue("LUMRA_TEST_PG_USER");
  info.ciPassword = envValue("LUMRA_TEST_PG_PASSWORD");
  info.ciDatabase = database.empty() ? envValue("LUMRA_TEST_PG_DATABASE") : database;
  if (!info.ciHost || !info.ciPort || !info.ciUser || !info.ciPassword || !info.ciDatabase) {
    return std::nullopt;
  }
  return info;
}

// The server's connection record as postgresServerFromEnv reads it; when it is missing, says on
// standard error what program needs and how to start a server for it.
inline std::optional<sql::ConnectionInfo> postgresServerOrSay(std::string_view program) {
  std::optional<sql::ConnectionInfo> info = postgresServerFromEnv();
  if (!info) {
    std::cerr << program
              << " needs LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE "
                 "(bash scripts/test-postgres.sh start <dir> && source <dir>/env)\n";
  }
  return info;
}

}  // namespace lumra::bench
