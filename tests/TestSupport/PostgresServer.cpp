/*
 * Takes the description of a PostgreSQL test server from the environment, turns it into connection
 * settings, and makes names for the objects tests create there. A caller first asks for the
 * server, and only when there is one passes it on to get the settings.
 */
#include "TestSupport/PostgresServer.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace lumra::testsupport {

std::optional<PostgresServer> postgresServerFromEnv() {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Only an unset variable counts as absent; one set to an empty string, such as a blank
    // password, is kept.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto host = get("LUMRA_TEST_PG_HOST");
  auto port = get("LUMRA_TEST_PG_PORT");
  auto user = get("LUMRA_TEST_PG_USER");
  auto password = get("LUMRA_TEST_PG_PASSWORD");
  auto database = get("LUMRA_TEST_PG_DATABASE");
  if (!host || !port || !user || !password || !database) return std::nullopt;
  return PostgresServer{*host, *port, *user, *password, *database};
}

sql::ConnectionInfo postgresConnectionInfo(const PostgresServer& server) {
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  info.ciHost = server.host;
  info.ciPort = server.port;
  info.ciDatabase = server.database;
  info.ciUser = server.user;
  info.ciPassword = server.password;
  return info;
}

std::string uniquePostgresName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  std::random_device random;
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(prefix);
  // The process id separates tests running at the same time, the atomic counter separates calls
  // and threads within one process, and the random letters separate runs that happen to get the
  // same process id.
  name += "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
  for (int i = 0; i < 4; ++i) name += kLetters[random() % kLetters.size()];
  return name;
}

}  // namespace lumra::testsupport
