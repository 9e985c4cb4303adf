#pragma once
// ConnectException: the one failure of opening a database connection.
//
// The connection dispatch returns it (or throws it) when it cannot hand out a Connection; the
// connection and table routes show its display text to the user. It is an exception type whose
// what() is that display text, so it is caught by its own type or as support::Error.
// Threads: an immutable value.
#include <chrono>
#include <cstdint>
#include <ratio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "SSH/SshError.hpp"
#include "Support/Error.hpp"

namespace lumra::sql {

using Picoseconds = std::chrono::duration<std::int64_t, std::pico>;

// A connect attempt did not finish within limit.
struct ConnectTimeout {
  Picoseconds limit{0};
  friend bool operator==(const ConnectTimeout&, const ConnectTimeout&) = default;
};
// The attempt failed with a message (a bad port, a driver's failure text).
struct ConnectError {
  std::string message;
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};
// The SSH tunnel ended with an SSH failure before the database connection was made. cause is
// what the library or the clock said about it ("could not connect to 127.0.0.1:22: Connection
// refused", "timed out after 30s during key exchange"), empty when nothing is known; the display
// leaves it out, the connection route's message adds it.
struct SSHConnectError {
  ssh::SSHError error;
  std::string cause = {};
  friend bool operator==(const SSHConnectError&, const SSHConnectError&) = default;
};

using ConnectFailure = std::variant<ConnectTimeout, ConnectError, SSHConnectError>;

// The time limit of the dispatch's connect wait.
inline constexpr Picoseconds kConnectTimeLimit = std::chrono::seconds(10);

class ConnectException : public support::Error {
 public:
  explicit ConnectException(ConnectFailure failure);

  const ConnectFailure& failure() const noexcept { return failure_; }

  friend bool operator==(const ConnectException& a, const ConnectException& b) {
    return a.failure_ == b.failure_;
  }

 private:
  ConnectFailure failure_;
};

// The display followed by rest: "ConnectTimeout 10s", "ConnectTimeout 2.5s",
// "ConnectError \"no route\"" (the message as a quoted literal, so one line of printable ASCII),
// "SSHConnectError IncorrectPassword"; the whole in parentheses when precedence is 11 or more.
std::string showsPrecConnectException(int precedence, const ConnectFailure& failure,
                                      std::string_view rest = {});
// The display at precedence 0: the text consumers show, and the exception's what().
std::string showConnectException(const ConnectFailure& failure);
// "[" then the displays at precedence 0 separated by "," then "]".
std::string showConnectExceptions(const std::vector<ConnectFailure>& failures);

// The display of an SSH failure kind at a precedence (ssh::showsPrecSshError).
std::string showsPrecSshError(int precedence, const ssh::SSHError& error);

}  // namespace lumra::sql
