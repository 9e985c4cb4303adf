/*
 * Pairs plain structs with compile-time tables, so that generic code can walk a record's fields
 * without knowing its type. Such code takes a record type R, tests it with EntityRecord,
 * SecretRecord or JsonRecord, and unpacks RecordTraits<R>::fields with std::apply to reach the
 * names, member pointers and secrecy flags. A struct and its table must change together: the
 * compiler checks that a listed member exists, but not that the list is complete or in struct
 * order. A member left out of the table still counts in equality, yet is missing from whatever is
 * built from fields.
 */
#pragma once
// The in-memory records of the twenty-nine entities, one plain struct each with its fields in
// schema order (the column order of a stored row), and the one declarative table per record
// from which every derived form is built: `RecordTraits<R>::fields` names each field and points
// at its member, in order.
//
// The records with a JSON form say so with `hasJson`; their members are the fields in field order
// under the names jsonMemberName gives (the key "bid" is "id", a reference "runBid" is "runId"),
// less those listed in `jsonOmitted`. Every member is written; when read, an optional member must
// be present (null for absent) unless `jsonMayBeAbsent` names it.
//
// A field made with secretField holds a secret, which the failure texts of PersistEntity.hpp
// never show.
//
// Records are built by aggregate initialisation from complete values in field order; nothing is
// validated or filled in. A record has no id field: integer keys travel beside it (Entity).
// Threads: records are immutable values once built; any thread may read or share them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Entity/Model/EntityDefinitions.hpp"
#include "Entity/Model/EntityKeys.hpp"
#include "Entity/Model/StoredCodec.hpp"

namespace lumra::entity {

// One field of a record: its name, the member that holds it, and whether its value is a secret
// (a password hash, a private key, a token, sealed credentials), which no failure text shows.
template <typename R, typename T>
struct RecordField {
  // A view, not a copy: the text must outlive the table, as string literals do. It is not compared
  // with the member it stands for, so a misspelt name compiles.
  std::string_view name;
  // Names a place inside R, not a value, and is read as record.*member on a given record. One
  // static table therefore serves all objects of the type.
  T R::*member;
  bool secret = false;
  using Record = R;
  using Value = T;
};
// R and T are deduced from the member pointer, so T keeps an optional wrapper: for
// &User::username, Value is std::optional<std::string>, not std::string. Code that visits the
// fields has to handle both shapes.
template <typename R, typename T>
constexpr RecordField<R, T> recordField(std::string_view name, T R::*member) {
  return {name, member, false};
}
// Secrecy belongs to the field, not to its type: a Bid is an ordinary field as User::bid and a
// secret as ResetToken::token. The flag is also separate from the JSON form, where jsonOmitted
// decides which members are left out.
template <typename R, typename T>
constexpr RecordField<R, T> secretField(std::string_view name, T R::*member) {
  return {name, member, true};
}

// Declared without a definition, so a type with no specialisation simply fails the concepts below.
// A specialisation has to come before the first test of its type, because a concept must give the
// same answer for a type throughout the program.
template <typename R>
struct RecordTraits;

// Tests for fields alone. A specialisation that lacks name, entity or Key still satisfies the
// concept, and fails to compile only where the absent member is used.
template <typename R>
concept EntityRecord = requires {
  RecordTraits<R>::fields;
};

// Whether one of the record's fields is a secret (secretField).
template <typename R>
constexpr bool hasSecretField() {
  // Unpacks the table into a fold over ||. For Session the flags are true, false, false, which
  // gives true; for Team all five are false. An empty table would give false, the value of an
  // empty || fold.
  return std::apply([](const auto&... field) { return (field.secret || ...); },
                    RecordTraits<R>::fields);
}
// A record whose stored rows hold a secret.
template <typename R>
concept SecretRecord = EntityRecord<R> && hasSecretField<R>();

// Whether the record's field of that name is a secret; false when it has no such field.
template <EntityRecord R>
constexpr bool isSecretField(std::string_view name) {
  // The match is exact and uses the table's names, not the JSON ones. For Slack, "hookApiUrl"
  // gives true, while "hookChannel" and the differently cased "HookApiUrl" give false, so a
  // mistyped name reads as not secret.
  return std::apply(
      [name](const auto&... field) { return ((field.secret && field.name == name) || ...); },
      RecordTraits<R>::fields);
}

// The inner requires tests the value of hasJson. Without it the concept would only ask whether the
// expression is valid, and a record with hasJson = false would pass. As written, a false flag and
// an absent one both mean no JSON form.
template <typename R>
concept JsonRecord = EntityRecord<R> && requires {
  requires RecordTraits<R>::hasJson;
};

// Stays an aggregate because it declares no constructor; the defaulted friend comparison does not
// change that. Adding a constructor would end initialisation by a braced list in field order.
// Equality covers all seven members, so two copies that differ only in createdAt are unequal.
struct User {
  Bid bid;
  CaseInsensitiveText email;
  // nullopt means no username and is not equal to an empty one. Unlike email, this and name are
  // plain strings, so "Ann" and "ann" differ.
  std::optional<std::string> username;
  std::string name;
  TeamId teamBid;
  ByteString crypt;
  UtcTime createdAt;
  friend bool operator==(const User&, const User&) = default;
};
template <>
struct RecordTraits<User> {
  // name, entity and Key are each written by hand and are not checked against the struct or one
  // another. When a block is copied for a new record, all three have to be changed.
  static constexpr std::string_view name = "User";
  static constexpr EntityName entity = EntityName::User;
  using Key = UserKey;
  // The secret crypt makes User a SecretRecord. With no hasJson it is not a JsonRecord, so a
  // template constrained on that concept rejects it at compile time.
  static constexpr auto fields =
      std::make_tuple(recordField("bid", &User::bid), recordField("email", &User::email),
                      recordField("username", &User::username), recordField("name", &User::name),
                      recordField("teamBid", &User::teamBid), secretField("crypt", &User::crypt),
                      recordField("createdAt", &User::createdAt));
};

struct Team {
  Bid bid;
  std::string slug;
  std::string name;
  std::optional<std::string> emailDomain;
  UtcTime createdAt;
  friend bool operator==(const Team&, const Team&) = default;
};
template <>
struct RecordTraits<Team> {
  static constexpr std::string_view name = "Team";
  static constexpr EntityName entity = EntityName::Team;
  using Key = TeamKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Team::bid), recordField("slug", &Team::slug),
      recordField("name", &Team::name), recordField("emailDomain", &Team::emailDomain),
      recordField("createdAt", &Team::createdAt));
  // Opts the record in to JsonRecord. With no jsonMayBeAbsent list, a reader needs emailDomain to
  // be present, holding null when the team has none.
  static constexpr bool hasJson = true;
};

// Identified by a UUID rather than a Bid, and that value is the secret one in the table. The
// record holds no time, so the age of a session cannot be told from it alone.
struct Session {
  UUID uuid;
  UserId userBid;
  SessionType sessionType;
  friend bool operator==(const Session&, const Session&) = default;
};
template <>
struct RecordTraits<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr EntityName entity = EntityName::Session;
  using Key = SessionKey;
  static constexpr auto fields = std::make_tuple(secretField("uuid", &Session::uuid),
                                                 recordField("userBid", &Session::userBid),
                                                 recordField("sessionType", &Session::sessionType));
};

// Seven of the optional members are strings, and most of them stand side by side. An initialiser
// that swaps host and database, or port and sshPort, still compiles, so check the positions
// against this order when building one.
struct RemoteConnection {
  Bid bid;
  UserId userBid;
  DBType type;
  std::optional<std::string> nickname;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> database;
  // Has three states: unset, false and true. Testing the optional itself only asks whether a value
  // is set, so a stored false passes that test; read the contained value to learn the choice.
  std::optional<bool> useSsh;
  std::optional<std::string> sshHost;
  std::optional<std::string> sshPort;
  std::optional<std::string> bigQueryKey;
  UtcTime createdAt;
  UtcTime updatedAt;
  // Comes after the times because the order here is the column order. A braced list that stops
  // before it leaves it false, without an error.
  bool shared;
  friend bool operator==(const RemoteConnection&, const RemoteConnection&) = default;
};
template <>
struct RecordTraits<RemoteConnection> {
  static constexpr std::string_view name = "RemoteConnection";
  static constexpr EntityName entity = EntityName::RemoteConnection;
  using Key = RemoteConnectionKey;
  // bigQueryKey is the only secret among the fourteen fields, and that one flag is enough to make
  // the whole type a SecretRecord.
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &RemoteConnection::bid),
      recordField("userBid", &RemoteConnection::userBid),
      recordField("type", &RemoteConnection::type),
      recordField("nickname", &RemoteConnection::nickname),
      recordField("host", &RemoteConnection::host), recordField("port", &RemoteConnection::port),
      recordField("database", &RemoteConnection::database),
      recordField("useSsh", &RemoteConnection::useSsh),
      recordField("sshHost", &RemoteConnection::sshHost),
      recordField("sshPort", &RemoteConnection::sshPort),
      secretField("bigQueryKey", &RemoteConnection::bigQueryKey),
      recordField("createdAt", &RemoteConnection::createdAt),
      recordField("updatedAt", &RemoteConnection::updatedAt),
      recordField("shared", &RemoteConnection::shared));
  static constexpr bool hasJson = true;
};

// Adds sealed credentials to a RemoteConnection, which it refers to by remoteConnectionBid instead
// of repeating the host and port. It has no hasJson, so JsonRecord code does not accept it and the
// credentials get no JSON member by that route.
struct HostedConnection {
  Bid bid;
  RemoteConnectionId remoteConnectionBid;
  Enc encryptedCredentials;
  friend bool operator==(const HostedConnection&, const HostedConnection&) = default;
};
template <>
struct RecordTraits<HostedConnection> {
  static constexpr std::string_view name = "HostedConnection";
  static constexpr EntityName entity = EntityName::HostedConnection;
  using Key = HostedConnectionKey;
  static constexpr auto fields =
      std::make_tuple(recordField("bid", &HostedConnection::bid),
                      recordField("remoteConnectionBid", &HostedConnection::remoteConnectionBid),
                      secretField("encryptedCredentials", &HostedConnection::encryptedCredentials));
};

struct Query {
  Bid bid;
  UserId userBid;
  // nullopt is a query outside any folder. The JSON member is still written, as "folderId" with
  // null, and has to be present when read.
  std::optional<FolderId> folderBid;
  std::string name;
  std::string query;
  QuerySharedStatus sharedStatus;
  UtcTime createdAt;
  UtcTime updatedAt;
  // Refers to a HostedConnection, not to the RemoteConnection behind it; reaching the host
  // settings takes a second step through remoteConnectionBid. nullopt means the query names no
  // hosted connection.
  std::optional<HostedConnectionId> hostedConnectionBid;
  friend bool operator==(const Query&, const Query&) = default;
};
template <>
struct RecordTraits<Query> {
  static constexpr std::string_view name = "Query";
  static constexpr EntityName entity = EntityName::Query;
  using Key = QueryKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Query::bid), recordField("userBid", &Query::userBid),
      recordField("folderBid", &Query::folderBid), recordField("name", &Query::name),
      recordField("query", &Query::query), recordField("sharedStatus", &Query::sharedStatus),
      recordField("createdAt", &Query::createdAt), recordField("updatedAt", &Query::updatedAt),
      recordField("hostedConnectionBid", &Query::hostedConnectionBid));
  static constexpr bool hasJson = true;
};

// Holds no list of its queries: the link runs the other way, from Query::folderBid. Moving a query
// therefore changes the Query record and leaves this one as it is.
struct Folder {
  Bid bid;
  UserId userBid;
  std::string name;
  bool shared;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const Folder&, const Folder&) = default;
};
template <>
struct RecordTraits<Folder> {
  static constexpr std::string_view name = "Folder";
  static constexpr EntityName entity = EntityName::Folder;
  using Key = FolderKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Folder::bid), recordField("userBid", &Folder::userBid),
      recordField("name", &Folder::name), recordField("shared", &Folder::shared),
      recordField("createdAt", &Folder::createdAt), recordField("updatedAt", &Folder::updatedAt));
  static constexpr bool hasJson = true;
};

// Unlike Query, it refers to no user, folder or connection, so it can be read without loading
// another record. name and query are neighbours of the same type, and swapping them in an
// initialiser compiles.
struct PublicQuery {
  Bid bid;
  std::string name;
  std::string query;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const PublicQuery&, const PublicQuery&) = default;
};
template <>
struct RecordTraits<PublicQuery> {
  static constexpr std::string_view name = "PublicQuery";
  static constexpr EntityName entity = EntityName::PublicQuery;
  using Key = PublicQueryKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &PublicQuery::bid), recordField("name", &PublicQuery::name),
      recordField("query", &PublicQuery::query), recordField("createdAt", &PublicQuery::createdAt),
      recordField("updatedAt", &PublicQuery::updatedAt));
  static constexpr bool hasJson = true;
};

struct Run {
  Bid bid;
  UserId userBid;
  // A run need not come from a saved query, so code that follows this reference has to handle
  // nullopt. The user is not optional.
  std::optional<QueryId> queryBid;
  Statements statements;
  UtcTime createdAt;
  friend bool operator==(const Run&, const Run&) = default;
};
template <>
struct RecordTraits<Run> {
  static constexpr std::string_view name = "Run";
  static constexpr EntityName entity = EntityName::Run;
  using Key = RunKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Run::bid), recordField("userBid", &Run::userBid),
      recordField("queryBid", &Run::queryBid), recordField("statements", &Run::statements),
      recordField("createdAt", &Run::createdAt));
  static constexpr bool hasJson = true;
};

// Has no bid of its own; the run it refers to is all that identifies it here. As hasJson is
// absent, it is not a JsonRecord, although Run is.
struct RunBundle {
  RunId runBid;
  UtcTime createdAt;
  friend bool operator==(const RunBundle&, const RunBundle&) = default;
};
template <>
struct RecordTraits<RunBundle> {
  static constexpr std::string_view name = "RunBundle";
  static constexpr EntityName entity = EntityName::RunBundle;
  using Key = RunBundleKey;
  static constexpr auto fields = std::make_tuple(recordField("runBid", &RunBundle::runBid),
                                                 recordField("createdAt", &RunBundle::createdAt));
};

// One result within a run: runBid names the run and statementIdx the statement. message, schema,
// rowCount, cachedSize and isTruncated are optional, but no jsonMayBeAbsent list follows, so JSON
// input must carry all five, with null where there is no value.
struct Dataset {
  Bid bid;
  RunId runBid;
  std::int64_t statementIdx;
  DatasetState state;
  std::optional<std::string> message;
  // Not optional, so "no notices" is an empty vector and not null, unlike message above.
  std::vector<std::string> notices;
  std::optional<Schema> schema;
  // nullopt and 0 are different answers: no count is held, or the count is zero. They compare
  // unequal, and value_or(0) would merge them.
  std::optional<std::int64_t> rowCount;
  std::optional<std::int64_t> cachedSize;
  std::optional<bool> isTruncated;
  UtcTime createdAt;
  friend bool operator==(const Dataset&, const Dataset&) = default;
};
template <>
struct RecordTraits<Dataset> {
  static constexpr std::string_view name = "Dataset";
  static constexpr EntityName entity = EntityName::Dataset;
  using Key = DatasetKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Dataset::bid), recordField("runBid", &Dataset::runBid),
      recordField("statementIdx", &Dataset::statementIdx), recordField("state", &Dataset::state),
      recordField("message", &Dataset::message), recordField("notices", &Dataset::notices),
      recordField("schema", &Dataset::schema), recordField("rowCount", &Dataset::rowCount),
      recordField("cachedSize", &Dataset::cachedSize),
      recordField("isTruncated", &Dataset::isTruncated),
      recordField("createdAt", &Dataset::createdAt));
  static constexpr bool hasJson = true;
};

// Belongs to one dataset and always has a config, whereas the derived parts (chartData, pngData
// and computeStatus) may each be missing. The struct sets no link between them, so test each one
// before use.
struct Chart {
  Bid bid;
  DatasetId datasetBid;
  ChartConfiguration config;
  std::optional<std::string> title;
  std::optional<support::Json> chartData;
  std::optional<ByteString> pngData;
  std::optional<ChartComputeStatus> computeStatus;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const Chart&, const Chart&) = default;
};
template <>
struct RecordTraits<Chart> {
  static constexpr std::string_view name = "Chart";
  static constexpr EntityName entity = EntityName::Chart;
  using Key = ChartKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Chart::bid), recordField("datasetBid", &Chart::datasetBid),
      recordField("config", &Chart::config), recordField("title", &Chart::title),
      recordField("chartData", &Chart::chartData), recordField("pngData", &Chart::pngData),
      recordField("computeStatus", &Chart::computeStatus),
      recordField("createdAt", &Chart::createdAt), recordField("updatedAt", &Chart::updatedAt));
  static constexpr bool hasJson = true;
  // Loosens the reading rule for these four only: each may be left out of the JSON altogether
  // instead of being given as null. The array size must follow the list: a fifth name without a
  // larger size fails to compile, while a size of 5 with four names adds an empty name.
  static constexpr std::array<std::string_view, 4> jsonMayBeAbsent{"title", "chartData", "pngData",
                                                                   "computeStatus"};
};

// Close to Chart in shape, but refers to the dataset directly and not to a chart. It has no
// computeStatus and no updatedAt, so code that copies from a Chart must drop those two.
struct Snapshot {
  Bid bid;
  DatasetId datasetBid;
  // Optional here but required in Chart, so code shared between the two has to allow for a
  // snapshot without a configuration.
  std::optional<ChartConfiguration> config;
  std::optional<std::string> title;
  std::optional<support::Json> chartData;
  std::optional<ByteString> pngData;
  UtcTime createdAt;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
template <>
struct RecordTraits<Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr EntityName entity = EntityName::Snapshot;
  using Key = SnapshotKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Snapshot::bid), recordField("datasetBid", &Snapshot::datasetBid),
      recordField("config", &Snapshot::config), recordField("title", &Snapshot::title),
      recordField("chartData", &Snapshot::chartData), recordField("pngData", &Snapshot::pngData),
      recordField("createdAt", &Snapshot::createdAt));
  static constexpr bool hasJson = true;
  // config is optional too but is not listed, so JSON input has to contain it, as null when there
  // is none. Leaving out title, chartData or pngData is accepted.
  static constexpr std::array<std::string_view, 3> jsonMayBeAbsent{"title", "chartData", "pngData"};
};

struct SharedData {
  // Typed DatasetId where most records have a plain Bid: the record takes its dataset's identity
  // and has none of its own. The field is still named bid, so its JSON key is "id" and not
  // "datasetId".
  DatasetId bid;
  support::Json initialRows;
  support::Json stats;
  // Nothing in the struct ties this to uploadState. Check the path itself before using it instead
  // of inferring it from the state.
  std::optional<S3Path> s3Path;
  UploadState uploadState;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const SharedData&, const SharedData&) = default;
};
template <>
struct RecordTraits<SharedData> {
  static constexpr std::string_view name = "SharedData";
  static constexpr EntityName entity = EntityName::SharedData;
  using Key = SharedDataKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &SharedData::bid), recordField("initialRows", &SharedData::initialRows),
      recordField("stats", &SharedData::stats), recordField("s3Path", &SharedData::s3Path),
      recordField("uploadState", &SharedData::uploadState),
      recordField("createdAt", &SharedData::createdAt),
      recordField("updatedAt", &SharedData::updatedAt));
  static constexpr bool hasJson = true;
};

// The four address and name strings are neighbours of one type, so mixing up the "to" and "from"
// pairs compiles. userBid and teamBid are both optional, and either may be set without the other
// as far as the struct is concerned.
struct InviteToken {
  Bid token;
  std::string toEmail;
  std::string toName;
  std::string fromEmail;
  std::string fromName;
  std::optional<UserId> userBid;
  std::optional<TeamId> teamBid;
  UtcTime createdAt;
  friend bool operator==(const InviteToken&, const InviteToken&) = default;
};
template <>
struct RecordTraits<InviteToken> {
  static constexpr std::string_view name = "InviteToken";
  static constexpr EntityName entity = EntityName::InviteToken;
  using Key = InviteTokenKey;
  static constexpr auto fields = std::make_tuple(
      secretField("token", &InviteToken::token), recordField("toEmail", &InviteToken::toEmail),
      recordField("toName", &InviteToken::toName),
      recordField("fromEmail", &InviteToken::fromEmail),
      recordField("fromName", &InviteToken::fromName),
      recordField("userBid", &InviteToken::userBid), recordField("teamBid", &InviteToken::teamBid),
      recordField("createdAt", &InviteToken::createdAt));
  static constexpr bool hasJson = true;
  // Takes two of the eight fields out of the JSON form, leaving token, toEmail, fromEmail, the two
  // references and createdAt. The names remain in fields, so they are still part of a stored row.
  static constexpr std::array<std::string_view, 2> jsonOmitted{"toName", "fromName"};
};

// The token takes the place of a bid and is the secret field. createdAt is the only time held;
// there is no expiry member, so a limit on age has to be worked out from it by the code that uses
// the record.
struct ResetToken {
  Bid token;
  UserId userBid;
  UtcTime createdAt;
  friend bool operator==(const ResetToken&, const ResetToken&) = default;
};
template <>
struct RecordTraits<ResetToken> {
  static constexpr std::string_view name = "ResetToken";
  static constexpr EntityName entity = EntityName::ResetToken;
  using Key = ResetTokenKey;
  static constexpr auto fields = std::make_tuple(secretField("token", &ResetToken::token),
                                                 recordField("userBid", &ResetToken::userBid),
                                                 recordField("createdAt", &ResetToken::createdAt));
  static constexpr bool hasJson = true;
};

// Carries no flag: the presence of a record for a run is the whole statement, and its absence is
// the opposite. The table is a tuple of one, which the folds above handle like a longer one.
struct RunHidden {
  RunId runBid;
  friend bool operator==(const RunHidden&, const RunHidden&) = default;
};
template <>
struct RecordTraits<RunHidden> {
  static constexpr std::string_view name = "RunHidden";
  static constexpr EntityName entity = EntityName::RunHidden;
  using Key = RunHiddenKey;
  static constexpr auto fields = std::make_tuple(recordField("runBid", &RunHidden::runBid));
};

// Same shape as RunHidden but a type of its own, since RecordTraits is looked up by type and one
// struct could name only one entity. The two cannot be assigned to each other by mistake.
struct RunShared {
  RunId runBid;
  friend bool operator==(const RunShared&, const RunShared&) = default;
};
template <>
struct RecordTraits<RunShared> {
  static constexpr std::string_view name = "RunShared";
  static constexpr EntityName entity = EntityName::RunShared;
  using Key = RunSharedKey;
  static constexpr auto fields = std::make_tuple(recordField("runBid", &RunShared::runBid));
};

// Five of the members from teamName to hookConfigUrl are plain strings carrying no sign of which
// are secret; that is known only to the table. A new credential therefore has to be listed with
// secretField there, as accessToken and hookApiUrl are.
struct Slack {
  Bid bid;
  TeamId teamBid;
  std::string teamName;
  std::string slackId;
  std::string accessToken;
  std::string hookChannel;
  std::string hookApiUrl;
  std::string hookConfigUrl;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const Slack&, const Slack&) = default;
};
template <>
struct RecordTraits<Slack> {
  static constexpr std::string_view name = "Slack";
  static constexpr EntityName entity = EntityName::Slack;
  using Key = SlackKey;
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &Slack::bid), recordField("teamBid", &Slack::teamBid),
      recordField("teamName", &Slack::teamName), recordField("slackId", &Slack::slackId),
      secretField("accessToken", &Slack::accessToken),
      recordField("hookChannel", &Slack::hookChannel),
      // The webhook's URL is its credential: whoever holds it may post to the channel.
      secretField("hookApiUrl", &Slack::hookApiUrl),
      recordField("hookConfigUrl", &Slack::hookConfigUrl),
      recordField("createdAt", &Slack::createdAt), recordField("updatedAt", &Slack::updatedAt));
};

// Refers to a team and not to a user, so the record alone does not say who asked for the token. As
// in ResetToken, the Bid in first place is the secret.
struct SlackAuthToken {
  Bid token;
  TeamId teamBid;
  UtcTime createdAt;
  friend bool operator==(const SlackAuthToken&, const SlackAuthToken&) = default;
};
template <>
struct RecordTraits<SlackAuthToken> {
  static constexpr std::string_view name = "SlackAuthToken";
  static constexpr EntityName entity = EntityName::SlackAuthToken;
  using Key = SlackAuthTokenKey;
  static constexpr auto fields =
      std::make_tuple(secretField("token", &SlackAuthToken::token),
                      recordField("teamBid", &SlackAuthToken::teamBid),
                      recordField("createdAt", &SlackAuthToken::createdAt));
  static constexpr bool hasJson = true;
};

// Has neither a bid nor a createdAt; timestamp takes the place of the latter. Two views of one
// query by one user at the same stored time compare equal, so equality cannot be used to tell such
// events apart.
struct QueryViewEvent {
  UtcTime timestamp;
  QueryId queryBid;
  UserId userBid;
  friend bool operator==(const QueryViewEvent&, const QueryViewEvent&) = default;
};
template <>
struct RecordTraits<QueryViewEvent> {
  static constexpr std::string_view name = "QueryViewEvent";
  static constexpr EntityName entity = EntityName::QueryViewEvent;
  using Key = QueryViewEventKey;
  static constexpr auto fields =
      std::make_tuple(recordField("timestamp", &QueryViewEvent::timestamp),
                      recordField("queryBid", &QueryViewEvent::queryBid),
                      recordField("userBid", &QueryViewEvent::userBid));
  static constexpr bool hasJson = true;
};

// The counterpart of QueryViewEvent for snapshots, with a SnapshotId in the middle. It stays
// separate because the reference has another type and, in JSON, another key: "snapshotId" in place
// of "queryId".
struct SnapshotViewEvent {
  UtcTime timestamp;
  SnapshotId snapshotBid;
  UserId userBid;
  friend bool operator==(const SnapshotViewEvent&, const SnapshotViewEvent&) = default;
};
template <>
struct RecordTraits<SnapshotViewEvent> {
  static constexpr std::string_view name = "SnapshotViewEvent";
  static constexpr EntityName entity = EntityName::SnapshotViewEvent;
  using Key = SnapshotViewEventKey;
  static constexpr auto fields =
      std::make_tuple(recordField("timestamp", &SnapshotViewEvent::timestamp),
                      recordField("snapshotBid", &SnapshotViewEvent::snapshotBid),
                      recordField("userBid", &SnapshotViewEvent::userBid));
  static constexpr bool hasJson = true;
};

// Ties one app version to an osx and a windows wrapper version in a single record. None of the
// three is optional, so a bound for one platform alone cannot be expressed.
struct VersionBound {
  std::int64_t app;
  WrapperVersionOSX osx;
  WrapperVersionWindows windows;
  UtcTime createdAt;
  friend bool operator==(const VersionBound&, const VersionBound&) = default;
};
template <>
struct RecordTraits<VersionBound> {
  static constexpr std::string_view name = "VersionBound";
  static constexpr EntityName entity = EntityName::VersionBound;
  using Key = VersionBoundKey;
  static constexpr auto fields = std::make_tuple(
      recordField("app", &VersionBound::app), recordField("osx", &VersionBound::osx),
      recordField("windows", &VersionBound::windows),
      recordField("createdAt", &VersionBound::createdAt));
  static constexpr bool hasJson = true;
};

// VersionBound without the app number: the two wrapper versions apply whatever the app version is.
// Both must be given, so raising one means repeating the current value of the other in the new
// record.
struct MinVersion {
  WrapperVersionOSX osx;
  WrapperVersionWindows windows;
  UtcTime createdAt;
  friend bool operator==(const MinVersion&, const MinVersion&) = default;
};
template <>
struct RecordTraits<MinVersion> {
  static constexpr std::string_view name = "MinVersion";
  static constexpr EntityName entity = EntityName::MinVersion;
  using Key = MinVersionKey;
  static constexpr auto fields = std::make_tuple(recordField("osx", &MinVersion::osx),
                                                 recordField("windows", &MinVersion::windows),
                                                 recordField("createdAt", &MinVersion::createdAt));
  static constexpr bool hasJson = true;
};

// The version is a bare integer here, while the two wrapper records below use types of their own.
// It compares as a number, so 10 is above 9.
struct VersionApp {
  std::int64_t version;
  UtcTime createdAt;
  friend bool operator==(const VersionApp&, const VersionApp&) = default;
};
template <>
struct RecordTraits<VersionApp> {
  static constexpr std::string_view name = "VersionApp";
  static constexpr EntityName entity = EntityName::VersionApp;
  using Key = VersionAppKey;
  static constexpr auto fields = std::make_tuple(recordField("version", &VersionApp::version),
                                                 recordField("createdAt", &VersionApp::createdAt));
  static constexpr bool hasJson = true;
};

// Shares the member name version with VersionApp and VersionWindows, but with a different type, so
// generic code should take the type from the field's Value and not assume an integer.
struct VersionOsx {
  WrapperVersionOSX version;
  UtcTime createdAt;
  friend bool operator==(const VersionOsx&, const VersionOsx&) = default;
};
template <>
struct RecordTraits<VersionOsx> {
  static constexpr std::string_view name = "VersionOsx";
  static constexpr EntityName entity = EntityName::VersionOsx;
  using Key = VersionOsxKey;
  static constexpr auto fields = std::make_tuple(recordField("version", &VersionOsx::version),
                                                 recordField("createdAt", &VersionOsx::createdAt));
  static constexpr bool hasJson = true;
};

// Kept as a struct of its own so that its traits can name a separate entity and key from those of
// VersionOsx.
struct VersionWindows {
  WrapperVersionWindows version;
  UtcTime createdAt;
  friend bool operator==(const VersionWindows&, const VersionWindows&) = default;
};
template <>
struct RecordTraits<VersionWindows> {
  static constexpr std::string_view name = "VersionWindows";
  static constexpr EntityName entity = EntityName::VersionWindows;
  using Key = VersionWindowsKey;
  static constexpr auto fields =
      std::make_tuple(recordField("version", &VersionWindows::version),
                      recordField("createdAt", &VersionWindows::createdAt));
  static constexpr bool hasJson = true;
};

// Records a state at a time and has no bid. isBlocking is a plain bool, so "unknown" cannot be
// held; having no record at all is a separate case for the reader.
struct DeployStatus {
  bool isBlocking;
  UtcTime createdAt;
  friend bool operator==(const DeployStatus&, const DeployStatus&) = default;
};
template <>
struct RecordTraits<DeployStatus> {
  static constexpr std::string_view name = "DeployStatus";
  static constexpr EntityName entity = EntityName::DeployStatus;
  using Key = DeployStatusKey;
  static constexpr auto fields =
      std::make_tuple(recordField("isBlocking", &DeployStatus::isBlocking),
                      recordField("createdAt", &DeployStatus::createdAt));
  static constexpr bool hasJson = true;
};

// Holds what is needed to run a query later: its own copy of the text, the connection details and
// the chart settings. Because queryText is stored beside queryBid, a later edit to the Query
// record does not change the text held here.
struct RunQueryJob {
  Bid bid;
  // Has the same type as bid just above, so an initialiser that swaps the two compiles. The token
  // would then sit in the field that is not marked secret, and failure texts could show it.
  Bid authToken;
  UserId userBid;
  QueryId queryBid;
  // nullopt while the job has no run to refer to; queryBid, in contrast, is required.
  std::optional<RunId> runBid;
  std::string queryText;
  SealedConnectionInfo connInfo;
  Enc connCreds;
  ChartConfigurations chartConfigs;
  UtcTime createdAt;
  UtcTime updatedAt;
  friend bool operator==(const RunQueryJob&, const RunQueryJob&) = default;
};
template <>
struct RecordTraits<RunQueryJob> {
  static constexpr std::string_view name = "RunQueryJob";
  static constexpr EntityName entity = EntityName::RunQueryJob;
  using Key = RunQueryJobKey;
  // Three fields are secret: authToken, connInfo and connCreds. The whole of connInfo is covered
  // by one flag, since secrecy applies to a field and not to parts of its value. With no hasJson,
  // the job is not a JsonRecord.
  static constexpr auto fields = std::make_tuple(
      recordField("bid", &RunQueryJob::bid), secretField("authToken", &RunQueryJob::authToken),
      recordField("userBid", &RunQueryJob::userBid),
      recordField("queryBid", &RunQueryJob::queryBid), recordField("runBid", &RunQueryJob::runBid),
      recordField("queryText", &RunQueryJob::queryText),
      // The connection's settings hold its sealed service-account key.
      secretField("connInfo", &RunQueryJob::connInfo),
      secretField("connCreds", &RunQueryJob::connCreds),
      recordField("chartConfigs", &RunQueryJob::chartConfigs),
      recordField("createdAt", &RunQueryJob::createdAt),
      recordField("updatedAt", &RunQueryJob::updatedAt));
};

}  // namespace lumra::entity
