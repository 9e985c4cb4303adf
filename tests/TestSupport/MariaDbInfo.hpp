#pragma once
// The settings ("info") of a connection to the MariaDB test server (scripts/test-mariadb.sh), as
// the connection routes take them, read from its LUMRA_TEST_MYSQL_* variables.
#include <cstdlib>
#include <string>

#include "Support/Json/Json.hpp"

namespace lumra::testsupport {

inline support::JsonObject mariaDbConnectionInfo(const std::string& nickname) {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  return support::JsonObject{{"nickname", nickname},
                             {"type", "mysql"},
                             {"host", variable("LUMRA_TEST_MYSQL_HOST")},
                             {"port", variable("LUMRA_TEST_MYSQL_PORT")},
                             {"database", variable("LUMRA_TEST_MYSQL_DATABASE")},
                             {"user", variable("LUMRA_TEST_MYSQL_USER")},
                             {"password", variable("LUMRA_TEST_MYSQL_PASSWORD")}};
}

}  // namespace lumra::testsupport
