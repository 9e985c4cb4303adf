/*
 * Checks how connection outcomes become the status reported to the client. One test runs
 * checkConnectionStatus with a scripted status and a fake probe query that records its SQL; the
 * other passes connect exceptions through connectFailureStatus and connStatusToJson and compares
 * the resulting JSON.
 */
#include <gtest/gtest.h>

#include "Client/ConnectionRoutes.hpp"

namespace lumra::client {
namespace {

using sql::ConnectionStatus;
using support::Json;

const entity::Bid kId("aaaaaaaaaaaaaaaa");

// Builds a fake query starter. Each call appends its SQL to seen at the start, before the result
// is asked for, so seen must outlive the returned function. With a failure text the result is that
// failure; with nullopt it is a success whose stream holds no batches.
std::function<sql::QueryStart(const std::string&)> probe(std::optional<std::string> failure,
                                                         std::vector<std::string>* seen) {
  return [failure, seen](const std::string& sql) {
    seen->push_back(sql);
    sql::QueryStart start;
    start.cancel = [] {};
    start.result = [failure](sql::ResourceScope&) -> sql::Outcome<sql::QueryResult> {
      if (failure) return sql::Failure{*failure};
      sql::QueryResult result;
      // An empty optional is a successful pull that brings no batch, which is distinct from a
      // Failure.
      result.rows = sql::makeStream<sql::Row>(
          []() -> sql::Outcome<std::optional<sql::RowBatch>> { return std::optional<sql::RowBatch>{}; });
      return result;
    };
    return start;
  };
}

TEST(ConnectionStatusTest, CheckReportsBadStatusProbeFailureOrOpen) {
  struct Case {
    ConnectionStatus status;
    std::optional<std::string> probeFailure;
    ConnStatus expected;
    // Queries expected to start: 0 when the status is already bad, because the check then answers
    // without probing.
    std::size_t probes;
  };
  const std::vector<Case> cases = {
      {ConnectionStatus::ConnectionBad, std::nullopt,
       ConnFailed{"Connection failed status check. Try reconnecting."}, 0},
      {ConnectionStatus::ConnectionOk, "server closed the connection unexpectedly",
       ConnFailed{"server closed the connection unexpectedly"}, 1},
      {ConnectionStatus::ConnectionOk, std::nullopt, ConnOpen{}, 1},
  };
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBRedshift);
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    const ConnectionResponse response = checkConnectionStatus(
        [&] { return c.status; }, probe(c.probeFailure, &seen), info, kId);
    EXPECT_EQ(response, (ConnectionResponse{kId, info, c.expected}));
    EXPECT_EQ(seen.size(), c.probes);
    // The bad-status case leaves seen empty, so seen[0] may be read only behind this check.
    if (!seen.empty()) {
      EXPECT_EQ(seen[0], "select 1");
    }
  }
}

TEST(ConnectionStatusTest, ConnectFailuresBecomeTheUserFacingStatus) {
  namespace e = ssh::ssherror;
  using sql::ConnectException;
  // Time limits are given in picoseconds and shown in seconds: 2'500'000'000'000 / 10^12 gives
  // "2.5s", while a whole value such as "10s" has no fraction. Failed server key validation has a
  // tag of its own with its detail under contents; the other cases share the Failed tag and differ
  // in message.
  const std::vector<std::pair<ConnectException, Json>> cases = {
      {ConnectException(sql::ConnectTimeout{sql::kConnectTimeLimit}),
       support::parseJson(R"({"tag":"Failed","message":"Timed out after 10s while connecting to your database."})")},
      {ConnectException(sql::ConnectTimeout{sql::Picoseconds(2'500'000'000'000)}),
       support::parseJson(R"({"tag":"Failed","message":"Timed out after 2.5s while connecting to your database."})")},
      {ConnectException(sql::ConnectError{"Invalid port: 22a"}),
       support::parseJson(R"({"tag":"Failed","message":"Invalid port: 22a"})")},
      {ConnectException(sql::SSHConnectError{e::FailedToLoadPrivateKey{"cannot read ~/.ssh/id"}}),
       support::parseJson(R"({"tag":"Failed","message":"cannot read ~/.ssh/id"})")},
      {ConnectException(sql::SSHConnectError{e::InvalidPrivateKey{}}),
       support::parseJson(R"({"tag":"Failed","message":"Invalid SSH private key file. Double check your SSH credentials."})")},
      {ConnectException(sql::SSHConnectError{e::IncorrectPassword{}}),
       support::parseJson(R"({"tag":"Failed","message":"Incorrect SSH key password. Double check your SSH credentials."})")},
      {ConnectException(sql::SSHConnectError{e::FailedDuringSelect{}}),
       support::parseJson(R"({"tag":"Failed","message":"SSH connection error: FailedDuringSelect"})")},
      {ConnectException(sql::SSHConnectError{e::FailedToValidateServerPublicKey{"unknown"}}),
       support::parseJson(R"({"tag":"SSHServerValidationError","contents":"unknown"})")},
  };
  for (const auto& [failure, expected] : cases) {
    // The expected text was parsed to Json as well, so its spacing plays no part in the
    // comparison.
    EXPECT_EQ(connStatusToJson(connectFailureStatus(failure)), expected) << failure.what();
  }
  // A state without details still carries contents, as an empty array.
  EXPECT_EQ(connStatusToJson(ConnOpen{}), support::parseJson(R"({"tag":"Open","contents":[]})"));
  EXPECT_EQ(connStatusToJson(ConnClosed{}), support::parseJson(R"({"tag":"Closed","contents":[]})"));
}

}  // namespace
}  // namespace lumra::client
