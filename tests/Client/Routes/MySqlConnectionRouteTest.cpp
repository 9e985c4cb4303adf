// MySQL connections through the running lumra executable's "connection" routes, against the
// MariaDB test server and its registered ODBC driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Support/Json/Json.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using support::Json;
using support::JsonObject;
using testsupport::sendHttp;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

TEST(MySqlConnectionRouteTest, OpensChecksAndClosesAMySqlConnection) {
  const std::string driver = env("LUMRA_TEST_ODBC_MARIADB_DRIVER");
  if (driver.empty() || env("LUMRA_TEST_MYSQL_HOST").empty()) {
    LUMRA_COMPONENT_ABSENT(
        "no MariaDB test server or ODBC driver: LUMRA_TEST_MYSQL_* or "
        "LUMRA_TEST_ODBC_MARIADB_DRIVER unset (scripts/test-mariadb.sh, scripts/test-odbc.sh)");
  }
  // The child process inherits the driver's name.
  ::setenv("LUMRA_MYSQL_ODBC_DRIVER", driver.c_str(), 1);
  const fs::path dir =
      fs::temp_directory_path() / ("lumra-mysql-route-" + std::to_string(::getpid()));
  fs::create_directories(dir / "static");
  {
    testsupport::ChildProcess process(
        testsupport::lumraExecutable(),
        std::vector<std::string>{"--port", "0", "--appDir", (dir / "app").string(), "--cacheDir",
                                 (dir / "cache").string(), "--staticRoot",
                                 (dir / "static").string(), "--serverUrl", "http://127.0.0.1:1"});
    const auto line = process.waitForLine("port: ");
    ASSERT_TRUE(line) << "no port line; stderr: " << process.err();
    const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(6)));

    auto post = [&](const std::string& password) {
      const JsonObject info{{"nickname", "my"},
                            {"type", "mysql"},
                            {"host", env("LUMRA_TEST_MYSQL_HOST")},
                            {"port", env("LUMRA_TEST_MYSQL_PORT")},
                            {"database", env("LUMRA_TEST_MYSQL_DATABASE")},
                            {"user", env("LUMRA_TEST_MYSQL_USER")},
                            {"password", password}};
      const auto answer =
          sendHttp(port, "POST", "/client/connection", {},
                   support::writeJson(JsonObject{{"id", "cccccccccccccccc"}, {"info", info}}));
      EXPECT_EQ(answer.status, 200) << answer.body;
      return *support::parseJson(answer.body).asObject()->find("status");
    };
    const Json open = JsonObject{{"tag", "Open"}, {"contents", support::JsonArray{}}};

    EXPECT_EQ(post(env("LUMRA_TEST_MYSQL_PASSWORD")), open);
    const auto checked = sendHttp(port, "GET", "/client/connection");
    EXPECT_EQ(checked.status, 200);
    EXPECT_EQ(*support::parseJson(checked.body).asObject()->find("status"), open);
    EXPECT_EQ(sendHttp(port, "DELETE", "/client/connection").status, 204);

    const Json denied = post("wrong-password");
    const std::string message = *denied.asObject()->find("message")->asString();
    EXPECT_NE(message.find("ERROR 1045: Access denied"), std::string::npos) << message;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::client
