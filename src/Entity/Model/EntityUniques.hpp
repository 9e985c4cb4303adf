#pragma once
// The values of the thirteen unique constraints, one constructor each, named after the
// constraint and taking the constrained columns' values in the constraint's column order. A value
// stores the given values as they are; it computes and checks nothing.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <string>

#include "Entity/Model/PersistEntity.hpp"

namespace lumra::entity {

inline UniqueValue<User> UUserUsername(const std::optional<std::string>& username) {
  return makeUnique<User>("UUserUsername", username);
}
inline UniqueValue<User> UUserEmail(const CaseInsensitiveText& email) {
  return makeUnique<User>("UUserEmail", email);
}
inline UniqueValue<Team> UTeamSlug(const std::string& slug) {
  return makeUnique<Team>("UTeamSlug", slug);
}
inline UniqueValue<Team> UTeamEmailDomain(const std::optional<std::string>& emailDomain) {
  return makeUnique<Team>("UTeamEmailDomain", emailDomain);
}
inline UniqueValue<Session> USessionUserBidSessionType(const UserId& userBid,
                                                       SessionType sessionType) {
  return makeUnique<Session>("USessionUserBidSessionType", userBid, sessionType);
}
inline UniqueValue<HostedConnection> URemoteConnectionBid(const RemoteConnectionId& connection) {
  return makeUnique<HostedConnection>("URemoteConnectionBid", connection);
}
inline UniqueValue<RunBundle> URunBundleRunBid(const RunId& runBid) {
  return makeUnique<RunBundle>("URunBundleRunBid", runBid);
}
inline UniqueValue<Dataset> UDatasetRunStatement(const RunId& runBid, std::int64_t statementIdx) {
  return makeUnique<Dataset>("UDatasetRunStatement", runBid, statementIdx);
}
inline UniqueValue<Chart> UChartDatasetBid(const DatasetId& datasetBid) {
  return makeUnique<Chart>("UChartDatasetBid", datasetBid);
}
inline UniqueValue<RunHidden> URunHiddenRunBid(const RunId& runBid) {
  return makeUnique<RunHidden>("URunHiddenRunBid", runBid);
}
inline UniqueValue<RunShared> URunSharedRunBid(const RunId& runBid) {
  return makeUnique<RunShared>("URunSharedRunBid", runBid);
}
inline UniqueValue<Slack> USlackSlackId(const std::string& slackId) {
  return makeUnique<Slack>("USlackSlackId", slackId);
}
inline UniqueValue<RunQueryJob> URunQueryJobAuthToken(const Bid& authToken) {
  return makeUnique<RunQueryJob>("URunQueryJobAuthToken", authToken);
}

}  // namespace lumra::entity
