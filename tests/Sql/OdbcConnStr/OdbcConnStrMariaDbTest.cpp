// The MySQL connection string against the real driver: quoted passwords reach the server as
// written, and no value can add an attribute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "Odbc/OdbcConnection.hpp"
#include "Sql/OdbcConnStr/OdbcConnStr.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The value must arrive as VARCHAR, or std::get throws. With no row or a NULL, the failure is
// recorded and "" returned, so the caller goes on without dereferencing nothing.
std::string singleValue(odbc::OdbcConnection& conn, const std::string& sql) {
  auto query = conn.query(sql, nullptr);
  auto batch = query->next();
  EXPECT_TRUE(batch && batch->size() == 1 && (*batch)[0][0]) << sql;
  if (!batch || batch->empty() || !(*batch)[0][0]) return "";
  return std::get<odbc::OdbcCell<odbc::OdbcType::VARCHAR>>(*(*batch)[0][0]).value;
}

TEST(OdbcConnStrMariaDbTest, PasswordsWithDelimitersConnectAndAddNoAttribute) {
  if (env("LUMRA_TEST_ODBC_MARIADB_DRIVER").empty() || env("LUMRA_TEST_MYSQL_HOST").empty()) {
    LUMRA_COMPONENT_ABSENT(
        "no MariaDB test server or driver registration (scripts/test-mariadb.sh, "
        "scripts/test-odbc.sh)");
  }
  OdbcConnSettings admin;
  admin.server = env("LUMRA_TEST_MYSQL_HOST");
  admin.port = env("LUMRA_TEST_MYSQL_PORT");
  admin.database = env("LUMRA_TEST_MYSQL_DATABASE");
  admin.user = env("LUMRA_TEST_MYSQL_USER");
  admin.password = env("LUMRA_TEST_MYSQL_PASSWORD");
  admin.driver = env("LUMRA_TEST_ODBC_MARIADB_DRIVER");
  auto root =
      odbc::OdbcConnection::connect(std::get<std::string>(renderMySqlConnStr(admin)), nullptr);
  // Unquoted, the first password would end at its semicolon and go on as a Database attribute. The
  // others put braces, a non-ASCII character, a space and an equals sign in the value.
  for (const std::string& password : {std::string("x;Database=mysql"), std::string("{b=c"),
                                      std::string("d}e"), std::string("\xC3\xA9 ;=")}) {
    // The process id keeps concurrent runs on one machine apart, and the password's length in
    // bytes tells the accounts apart: 16, 4, 3 and 5.
    const std::string user =
        "q" + std::to_string(::getpid()) + "_" + std::to_string(password.size());
    // An account may remain from a run that stopped before its last DROP USER, and CREATE USER
    // would then fail.
    root->execute("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'", nullptr);
    // The password enters the SQL literal unescaped, so the list above must hold no single quote
    // or backslash.
    root->execute("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + password + "'",
                  nullptr);
    root->execute("GRANT ALL ON " + *admin.database + ".* TO '" + user + "'@'127.0.0.1'", nullptr);
    OdbcConnSettings settings = admin;
    settings.user = user;
    settings.password = password;
    const auto text = renderMySqlConnStr(settings);
    ASSERT_TRUE(std::holds_alternative<std::string>(text)) << password;
    auto conn = odbc::OdbcConnection::connect(std::get<std::string>(text), nullptr);
    // Still being in the configured database shows that the password's text did not choose
    // another.
    EXPECT_EQ(singleValue(*conn, "SELECT DATABASE()"), *admin.database) << password;
    // Characters outside the BMP survive the connection's character set.
    EXPECT_EQ(singleValue(*conn, "SELECT CONVERT(_utf8mb4 0xF09F9880 USING utf8mb4)"),
              "\xF0\x9F\x98\x80");
    conn->disconnect(nullptr);
    root->execute("DROP USER '" + user + "'@'127.0.0.1'", nullptr);
  }
}

}  // namespace
}  // namespace lumra::sql
