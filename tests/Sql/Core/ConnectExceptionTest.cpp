#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "Sql/Core/ConnectException.hpp"

namespace lumra::sql {
namespace {

using namespace std::chrono_literals;

TEST(ConnectExceptionTest, DisplaysEachAlternative) {
  const std::vector<std::pair<ConnectFailure, std::string>> cases = {
      {ConnectTimeout{kConnectTimeLimit}, "ConnectTimeout 10s"},
      {ConnectTimeout{Picoseconds(2500ms)}, "ConnectTimeout 2.5s"},
      {ConnectTimeout{Picoseconds(1)}, "ConnectTimeout 0.000000000001s"},
      {ConnectError{"no route"}, "ConnectError \"no route\""},
      {ConnectError{"a\"b\\c\nd\xC3\xA9"}, "ConnectError \"a\\\"b\\\\c\\nd\\233\""},
      {SSHConnectError{ssh::ssherror::IncorrectPassword{}}, "SSHConnectError IncorrectPassword"},
      {SSHConnectError{ssh::ssherror::FailedToLoadPrivateKey{"id_rsa"}},
       "SSHConnectError (FailedToLoadPrivateKey \"id_rsa\")"},
  };
  for (const auto& [failure, expected] : cases) {
    EXPECT_EQ(showConnectException(failure), expected);
    EXPECT_EQ(showsPrecConnectException(11, failure, "!"), "(" + expected + ")!");
    EXPECT_EQ(ConnectException(failure).what(), expected);
  }
  EXPECT_EQ(showConnectExceptions({ConnectError{"x"}, ConnectTimeout{kConnectTimeLimit}}),
            "[ConnectError \"x\",ConnectTimeout 10s]");
}

TEST(ConnectExceptionTest, IsCaughtByItsOwnTypeOnly) {
  auto raise = [] { throw ConnectException(ConnectTimeout{kConnectTimeLimit}); };
  try {
    raise();
    FAIL() << "not thrown";
  } catch (const ConnectException& e) {
    EXPECT_EQ(e.failure(), ConnectFailure(ConnectTimeout{kConnectTimeLimit}));
  }
  EXPECT_THROW(
      {
        try {
          raise();
        } catch (const std::logic_error&) {
        }
      },
      ConnectException);
}

}  // namespace
}  // namespace lumra::sql
