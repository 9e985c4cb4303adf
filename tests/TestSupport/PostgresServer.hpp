#pragma once
// The PostgreSQL test server the CI script starts, as its LUMRA_TEST_PG_* variables describe it,
// the settings of a connection to it, and unique names for the objects a test creates on it
// (tests run in parallel processes).
#include <optional>
#include <string>
#include <string_view>

#include "Sql/Core/ConnectionInfo.hpp"

namespace lumra::testsupport {

struct PostgresServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string database;
};

// The reason tests give when they skip for want of a server.
inline constexpr std::string_view kNoPostgresServer =
    "no PostgreSQL test server: LUMRA_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE are not set "
    "(bash scripts/test-postgres.sh start <dir> && source <dir>/env)";

// nullopt when any of the five variables is absent.
std::optional<PostgresServer> postgresServerFromEnv();

// The settings of a "postgres" connection to server as its own user.
sql::ConnectionInfo postgresConnectionInfo(const PostgresServer& server);

// prefix followed by a lower-case suffix unique to this process and call ("t_4711_3_k2j9").
std::string uniquePostgresName(std::string_view prefix);

}  // namespace lumra::testsupport
