// The SQL Server connection string through the real FreeTDS ODBC driver (tdsodbc, registered by
// scripts/test-odbc.sh), aimed at a loopback port where nothing listens: the driver takes the
// string and fails to connect with its own words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/SqlServer/SqlServerDriver.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

// A loopback port bound but not listening, so a connection is refused at once and no other
// process can take the port while the test runs.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port";
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string text() const { return std::to_string(port_); }

 private:
  int fd_;
  unsigned port_ = 0;
};

TEST(SqlServerFreeTdsTest, AClosedPortFailsTheConnectWithTheDriversMessage) {
  const char* driver = std::getenv("LUMRA_TEST_ODBC_FREETDS_DRIVER");
  if (driver == nullptr || *driver == '\0') {
    LUMRA_COMPONENT_ABSENT(
        "no FreeTDS ODBC driver registered: LUMRA_TEST_ODBC_FREETDS_DRIVER unset "
        "(scripts/test-odbc.sh, package tdsodbc)");
  }
  ::setenv(std::string(kSqlServerOdbcDriverVariable).c_str(), driver, 1);
  const ClosedPort port;
  for (entity::DBType kind : {entity::DBType::DBSqlServer, entity::DBType::DBSqlWarehouse}) {
    try {
      connectSqlServer({}, "test", kind, "127.0.0.1", port.text(), "master", "sa", "secret");
      ADD_FAILURE() << "connected to a closed port";
    } catch (const OdbcConnectionError& e) {
      const std::string message = e.what();
      // The driver's own error number and words, its "[vendor][component]" tags removed.
      EXPECT_TRUE(message.starts_with("ERROR 20009: Unable to connect")) << message;
      EXPECT_EQ(message.find('['), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace lumra::sql
