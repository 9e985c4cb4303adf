/*
 * Gives read access to record fields through free functions that return a const reference into the
 * record passed in, so nothing is copied and a later change to the record shows through a
 * reference already held. The functions keep no state and call nothing, so their order of use does
 * not matter. A temporary record also binds to the const parameter, and a reference kept past that
 * full expression dangles. Optional fields come back as the optional itself, which leaves the test
 * for a value to the caller.
 */
#pragma once
// The read accessor of every record field, named by the entity with a lower-case first letter
// and the field with an upper-case one (chartDatasetBid, datasetStatementIdx). Each returns the
// field as the record holds it, valid as long as the record.
// Threads: pure functions.
#include "Entity/Model/EntityRecords.hpp"

namespace lumra::entity {

// This is the user's own key column. Columns that point to a user, such as the one behind
// sessionUserBid, are declared with the type UserId instead.
inline const Bid& userBid(const User& r) { return r.bid; }
inline const CaseInsensitiveText& userEmail(const User& r) { return r.email; }
// An absent username and an empty string are different values here. Dereferencing the empty
// optional is undefined behaviour, while value() throws std::bad_optional_access, so test it
// first.
inline const std::optional<std::string>& userUsername(const User& r) { return r.username; }
inline const std::string& userName(const User& r) { return r.name; }
inline const TeamId& userTeamBid(const User& r) { return r.teamBid; }
// Declared as ByteString and therefore stored in a blob column, unlike the text fields around it.
inline const ByteString& userCrypt(const User& r) { return r.crypt; }
inline const UtcTime& userCreatedAt(const User& r) { return r.createdAt; }
inline const Bid& teamBid(const Team& r) { return r.bid; }
inline const std::string& teamSlug(const Team& r) { return r.slug; }
inline const std::string& teamName(const Team& r) { return r.name; }
inline const std::optional<std::string>& teamEmailDomain(const Team& r) { return r.emailDomain; }
inline const UtcTime& teamCreatedAt(const Team& r) { return r.createdAt; }
// Sessions are keyed by this UUID and not by a Bid; its column is the one key column with the SQL
// type uuid.
inline const UUID& sessionUuid(const Session& r) { return r.uuid; }
inline const UserId& sessionUserBid(const Session& r) { return r.userBid; }
inline const SessionType& sessionSessionType(const Session& r) { return r.sessionType; }
inline const Bid& remoteConnectionBid(const RemoteConnection& r) { return r.bid; }
inline const UserId& remoteConnectionUserBid(const RemoteConnection& r) { return r.userBid; }
inline const DBType& remoteConnectionType(const RemoteConnection& r) { return r.type; }
inline const std::optional<std::string>& remoteConnectionNickname(const RemoteConnection& r) {
  return r.nickname;
}
inline const std::optional<std::string>& remoteConnectionHost(const RemoteConnection& r) {
  return r.host;
}
// The port is held as text, not as a number, so a caller that needs a number has to parse it and
// handle text that is not one.
inline const std::optional<std::string>& remoteConnectionPort(const RemoteConnection& r) {
  return r.port;
}
inline const std::optional<std::string>& remoteConnectionDatabase(const RemoteConnection& r) {
  return r.database;
}
// Three states: absent, false and true. Using the result directly as a condition tests only
// whether a value is present, so a stored false would count as true; value_or(false) reads it as a
// plain flag.
inline const std::optional<bool>& remoteConnectionUseSsh(const RemoteConnection& r) {
  return r.useSsh;
}
inline const std::optional<std::string>& remoteConnectionSshHost(const RemoteConnection& r) {
  return r.sshHost;
}
inline const std::optional<std::string>& remoteConnectionSshPort(const RemoteConnection& r) {
  return r.sshPort;
}
inline const std::optional<std::string>& remoteConnectionBigQueryKey(const RemoteConnection& r) {
  return r.bigQueryKey;
}
inline const UtcTime& remoteConnectionCreatedAt(const RemoteConnection& r) { return r.createdAt; }
inline const UtcTime& remoteConnectionUpdatedAt(const RemoteConnection& r) { return r.updatedAt; }
// Unlike useSsh this is a plain bool with no absent state, so it can be used as a condition
// directly.
inline const bool& remoteConnectionShared(const RemoteConnection& r) { return r.shared; }
inline const Bid& hostedConnectionBid(const HostedConnection& r) { return r.bid; }
inline const RemoteConnectionId& hostedConnectionRemoteConnectionBid(const HostedConnection& r) {
  return r.remoteConnectionBid;
}
// Hands out the Enc value as the record holds it; nothing is decrypted on the way.
inline const Enc& hostedConnectionEncryptedCredentials(const HostedConnection& r) {
  return r.encryptedCredentials;
}
inline const Bid& queryBid(const Query& r) { return r.bid; }
inline const UserId& queryUserBid(const Query& r) { return r.userBid; }
// Empty for a query that is filed in no folder. Such a query is not touched when a folder is
// deleted, because the cascade matches only a present key.
inline const std::optional<FolderId>& queryFolderBid(const Query& r) { return r.folderBid; }
inline const std::string& queryName(const Query& r) { return r.name; }
// The doubled word follows from the naming pattern, entity Query and field query: this is the text
// of the query, whereas queryName is its label.
inline const std::string& queryQuery(const Query& r) { return r.query; }
inline const QuerySharedStatus& querySharedStatus(const Query& r) { return r.sharedStatus; }
inline const UtcTime& queryCreatedAt(const Query& r) { return r.createdAt; }
inline const UtcTime& queryUpdatedAt(const Query& r) { return r.updatedAt; }
inline const std::optional<HostedConnectionId>& queryHostedConnectionBid(const Query& r) {
  return r.hostedConnectionBid;
}
inline const Bid& folderBid(const Folder& r) { return r.bid; }
inline const UserId& folderUserBid(const Folder& r) { return r.userBid; }
inline const std::string& folderName(const Folder& r) { return r.name; }
inline const bool& folderShared(const Folder& r) { return r.shared; }
inline const UtcTime& folderCreatedAt(const Folder& r) { return r.createdAt; }
inline const UtcTime& folderUpdatedAt(const Folder& r) { return r.updatedAt; }
inline const Bid& publicQueryBid(const PublicQuery& r) { return r.bid; }
inline const std::string& publicQueryName(const PublicQuery& r) { return r.name; }
inline const std::string& publicQueryQuery(const PublicQuery& r) { return r.query; }
inline const UtcTime& publicQueryCreatedAt(const PublicQuery& r) { return r.createdAt; }
inline const UtcTime& publicQueryUpdatedAt(const PublicQuery& r) { return r.updatedAt; }
inline const Bid& runBid(const Run& r) { return r.bid; }
inline const UserId& runUserBid(const Run& r) { return r.userBid; }
// A run may stand without a query. It is then out of reach of a query's cascade and goes only with
// its user or when it is deleted itself.
inline const std::optional<QueryId>& runQueryBid(const Run& r) { return r.queryBid; }
inline const Statements& runStatements(const Run& r) { return r.statements; }
inline const UtcTime& runCreatedAt(const Run& r) { return r.createdAt; }
// The bundle has no identifier of its own: the key of the run is also the key of the bundle.
inline const RunId& runBundleRunBid(const RunBundle& r) { return r.runBid; }
inline const UtcTime& runBundleCreatedAt(const RunBundle& r) { return r.createdAt; }
inline const Bid& datasetBid(const Dataset& r) { return r.bid; }
inline const RunId& datasetRunBid(const Dataset& r) { return r.runBid; }
// Identifies a dataset only together with datasetRunBid; the same index turns up again in other
// runs.
inline const std::int64_t& datasetStatementIdx(const Dataset& r) { return r.statementIdx; }
// Differs from the type DatasetState only in its first letter. For the stored text pass the result
// to datasetStateToJSON, for the constructor name to showDatasetState.
inline const DatasetState& datasetState(const Dataset& r) { return r.state; }
inline const std::optional<std::string>& datasetMessage(const Dataset& r) { return r.message; }
// A plain vector, so a dataset without notices gives an empty list and there is no separate absent
// state, unlike datasetMessage next to it.
inline const std::vector<std::string>& datasetNotices(const Dataset& r) { return r.notices; }
inline const std::optional<Schema>& datasetSchema(const Dataset& r) { return r.schema; }
// An absent count is not the same as a count of 0, so value_or(0) would merge two states that the
// record keeps apart.
inline const std::optional<std::int64_t>& datasetRowCount(const Dataset& r) { return r.rowCount; }
inline const std::optional<std::int64_t>& datasetCachedSize(const Dataset& r) {
  return r.cachedSize;
}
// As with remoteConnectionUseSsh, a bare condition asks for presence and not for the flag.
inline const std::optional<bool>& datasetIsTruncated(const Dataset& r) { return r.isTruncated; }
inline const UtcTime& datasetCreatedAt(const Dataset& r) { return r.createdAt; }
inline const Bid& chartBid(const Chart& r) { return r.bid; }
inline const DatasetId& chartDatasetBid(const Chart& r) { return r.datasetBid; }
inline const ChartConfiguration& chartConfig(const Chart& r) { return r.config; }
inline const std::optional<std::string>& chartTitle(const Chart& r) { return r.title; }
// The optional tells whether there is chart data at all; what the JSON value inside holds is a
// separate question.
inline const std::optional<support::Json>& chartChartData(const Chart& r) { return r.chartData; }
inline const std::optional<ByteString>& chartPngData(const Chart& r) { return r.pngData; }
inline const std::optional<ChartComputeStatus>& chartComputeStatus(const Chart& r) {
  return r.computeStatus;
}
inline const UtcTime& chartCreatedAt(const Chart& r) { return r.createdAt; }
inline const UtcTime& chartUpdatedAt(const Chart& r) { return r.updatedAt; }
inline const Bid& snapshotBid(const Snapshot& r) { return r.bid; }
inline const DatasetId& snapshotDatasetBid(const Snapshot& r) { return r.datasetBid; }
// Optional here but required in chartConfig, so code written for both charts and snapshots has to
// test the snapshot's value before using it.
inline const std::optional<ChartConfiguration>& snapshotConfig(const Snapshot& r) {
  return r.config;
}
inline const std::optional<std::string>& snapshotTitle(const Snapshot& r) { return r.title; }
inline const std::optional<support::Json>& snapshotChartData(const Snapshot& r) {
  return r.chartData;
}
inline const std::optional<ByteString>& snapshotPngData(const Snapshot& r) { return r.pngData; }
inline const UtcTime& snapshotCreatedAt(const Snapshot& r) { return r.createdAt; }
// Returns a DatasetId where most records return a Bid, because shared data is keyed by the dataset
// it belongs to.
inline const DatasetId& sharedDataBid(const SharedData& r) { return r.bid; }
inline const support::Json& sharedDataInitialRows(const SharedData& r) { return r.initialRows; }
inline const support::Json& sharedDataStats(const SharedData& r) { return r.stats; }
inline const std::optional<S3Path>& sharedDataS3Path(const SharedData& r) { return r.s3Path; }
inline const UploadState& sharedDataUploadState(const SharedData& r) { return r.uploadState; }
inline const UtcTime& sharedDataCreatedAt(const SharedData& r) { return r.createdAt; }
inline const UtcTime& sharedDataUpdatedAt(const SharedData& r) { return r.updatedAt; }
inline const Bid& inviteTokenToken(const InviteToken& r) { return r.token; }
inline const std::string& inviteTokenToEmail(const InviteToken& r) { return r.toEmail; }
inline const std::string& inviteTokenToName(const InviteToken& r) { return r.toName; }
inline const std::string& inviteTokenFromEmail(const InviteToken& r) { return r.fromEmail; }
inline const std::string& inviteTokenFromName(const InviteToken& r) { return r.fromName; }
// This and inviteTokenTeamBid are independent optionals: the types allow an invite with neither,
// one or both of them.
inline const std::optional<UserId>& inviteTokenUserBid(const InviteToken& r) { return r.userBid; }
inline const std::optional<TeamId>& inviteTokenTeamBid(const InviteToken& r) { return r.teamBid; }
inline const UtcTime& inviteTokenCreatedAt(const InviteToken& r) { return r.createdAt; }
inline const Bid& resetTokenToken(const ResetToken& r) { return r.token; }
inline const UserId& resetTokenUserBid(const ResetToken& r) { return r.userBid; }
inline const UtcTime& resetTokenCreatedAt(const ResetToken& r) { return r.createdAt; }
// The record has no other column, so the existence of a row is all the information it carries
// about the run. The same holds for runSharedRunBid.
inline const RunId& runHiddenRunBid(const RunHidden& r) { return r.runBid; }
inline const RunId& runSharedRunBid(const RunShared& r) { return r.runBid; }
inline const Bid& slackBid(const Slack& r) { return r.bid; }
inline const TeamId& slackTeamBid(const Slack& r) { return r.teamBid; }
inline const std::string& slackTeamName(const Slack& r) { return r.teamName; }
// Plain text that is unique among the Slack rows. The link to the team in this model is
// slackTeamBid, which is a reference.
inline const std::string& slackSlackId(const Slack& r) { return r.slackId; }
inline const std::string& slackAccessToken(const Slack& r) { return r.accessToken; }
inline const std::string& slackHookChannel(const Slack& r) { return r.hookChannel; }
inline const std::string& slackHookApiUrl(const Slack& r) { return r.hookApiUrl; }
inline const std::string& slackHookConfigUrl(const Slack& r) { return r.hookConfigUrl; }
inline const UtcTime& slackCreatedAt(const Slack& r) { return r.createdAt; }
inline const UtcTime& slackUpdatedAt(const Slack& r) { return r.updatedAt; }
inline const Bid& slackAuthTokenToken(const SlackAuthToken& r) { return r.token; }
inline const TeamId& slackAuthTokenTeamBid(const SlackAuthToken& r) { return r.teamBid; }
inline const UtcTime& slackAuthTokenCreatedAt(const SlackAuthToken& r) { return r.createdAt; }
// View events have no natural key. Their rows are keyed by an integer id, which is not among the
// fields read here, so an event's own key cannot be taken from these accessors.
inline const UtcTime& queryViewEventTimestamp(const QueryViewEvent& r) { return r.timestamp; }
inline const QueryId& queryViewEventQueryBid(const QueryViewEvent& r) { return r.queryBid; }
inline const UserId& queryViewEventUserBid(const QueryViewEvent& r) { return r.userBid; }
inline const UtcTime& snapshotViewEventTimestamp(const SnapshotViewEvent& r) { return r.timestamp; }
inline const SnapshotId& snapshotViewEventSnapshotBid(const SnapshotViewEvent& r) {
  return r.snapshotBid;
}
inline const UserId& snapshotViewEventUserBid(const SnapshotViewEvent& r) { return r.userBid; }
// A bare 64-bit integer, while the osx and windows bounds have types of their own. The compiler
// therefore guards against mixing up those two, but not against passing some other integer as the
// app version.
inline const std::int64_t& versionBoundApp(const VersionBound& r) { return r.app; }
inline const WrapperVersionOSX& versionBoundOsx(const VersionBound& r) { return r.osx; }
inline const WrapperVersionWindows& versionBoundWindows(const VersionBound& r) { return r.windows; }
inline const UtcTime& versionBoundCreatedAt(const VersionBound& r) { return r.createdAt; }
inline const WrapperVersionOSX& minVersionOsx(const MinVersion& r) { return r.osx; }
inline const WrapperVersionWindows& minVersionWindows(const MinVersion& r) { return r.windows; }
inline const UtcTime& minVersionCreatedAt(const MinVersion& r) { return r.createdAt; }
inline const std::int64_t& versionAppVersion(const VersionApp& r) { return r.version; }
inline const UtcTime& versionAppCreatedAt(const VersionApp& r) { return r.createdAt; }
inline const WrapperVersionOSX& versionOsxVersion(const VersionOsx& r) { return r.version; }
inline const UtcTime& versionOsxCreatedAt(const VersionOsx& r) { return r.createdAt; }
inline const WrapperVersionWindows& versionWindowsVersion(const VersionWindows& r) {
  return r.version;
}
inline const UtcTime& versionWindowsCreatedAt(const VersionWindows& r) { return r.createdAt; }
inline const bool& deployStatusIsBlocking(const DeployStatus& r) { return r.isBlocking; }
inline const UtcTime& deployStatusCreatedAt(const DeployStatus& r) { return r.createdAt; }
inline const Bid& runQueryJobBid(const RunQueryJob& r) { return r.bid; }
// Has the same type as runQueryJobBid, so swapping the job's key and its token compiles without
// complaint; check the argument order wherever both are passed.
inline const Bid& runQueryJobAuthToken(const RunQueryJob& r) { return r.authToken; }
inline const UserId& runQueryJobUserBid(const RunQueryJob& r) { return r.userBid; }
inline const QueryId& runQueryJobQueryBid(const RunQueryJob& r) { return r.queryBid; }
// Optional, unlike the job's query and user. Once it is set, the job is also deleted with that
// run.
inline const std::optional<RunId>& runQueryJobRunBid(const RunQueryJob& r) { return r.runBid; }
inline const std::string& runQueryJobQueryText(const RunQueryJob& r) { return r.queryText; }
inline const SealedConnectionInfo& runQueryJobConnInfo(const RunQueryJob& r) { return r.connInfo; }
// Still the Enc value, as in hostedConnectionEncryptedCredentials.
inline const Enc& runQueryJobConnCreds(const RunQueryJob& r) { return r.connCreds; }
inline const ChartConfigurations& runQueryJobChartConfigs(const RunQueryJob& r) {
  return r.chartConfigs;
}
inline const UtcTime& runQueryJobCreatedAt(const RunQueryJob& r) { return r.createdAt; }
inline const UtcTime& runQueryJobUpdatedAt(const RunQueryJob& r) { return r.updatedAt; }

}  // namespace lumra::entity
