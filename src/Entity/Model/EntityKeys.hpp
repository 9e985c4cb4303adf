/*
 * Gives each entity its own key type, then one set of templates that show, read, store, send and
 * hash them all. A key struct is tied to the templates by its KeyTraits specialisation, which
 * supplies the names, the wrapped type and the way in and out. Outgoing conversions walk down to
 * the innermost Bid, UUID or integer with innermostValue; incoming ones read that value and wrap
 * it again with keyFromInnermost. Display and its reader instead keep every layer of wrapping. The
 * branch for text, UUID or integer is chosen at compile time, and nothing here holds shared state.
 */
#pragma once
// The key types of the entities: one type per entity, named after it with "Key" (RunKey), whose one
// field (unRunKey) wraps a Bid, a UUID (SessionKey), the key of another entity, or the persistence
// layer's integer key. "RunId" and the like name the same types as field declarations do.
//
// Every key offers equality and order of its wrapped value, the URL path piece and its checked
// reading (also from header values), the display text and its reader (single keys and lists), the
// stored value and SQL type, the JSON form and its checked reading and, for all but the integer
// keys, the hash; fifteen offer the generic description. Building a key checks nothing, and
// neither does reading a stored key: only outside input (JSON, path pieces, headers) is checked.
// The keys of invitation, reset and Slack authorisation tokens are secrets: their display text
// shows a mask in place of the token (the reader still reads a real token).
// Threads: keys are immutable values; every function here is pure.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Entity/Model/IntegerPathPiece.hpp"
#include "Entity/Model/KeyText.hpp"
#include "Entity/Types/Bid.hpp"
#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Entity/Types/Utf8Text.hpp"
#include "Entity/Types/Uuid.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// The persistence layer's key of an integer-keyed row (the column "id").
struct SqlBackendKey {
  // Signed 64-bit, the same range the path piece, JSON and stored readers produce. A default-built
  // key holds 0, which nothing here treats as special.
  std::int64_t unSqlBackendKey = 0;
  friend bool operator==(const SqlBackendKey&, const SqlBackendKey&) = default;
  friend auto operator<=>(const SqlBackendKey&, const SqlBackendKey&) = default;
};

// Left undefined on purpose of the concept below: a type without a specialisation is not a key. A
// specialisation must supply names, Value, value and make, and may add secret when the display has
// to be masked.
template <typename K>
struct KeyTraits;

// Tests for names alone, so a specialisation lacking value or make passes here and fails to
// compile where it is used. SqlBackendKey, Bid and UUID have no traits and so are not entity keys;
// the templates below handle them as the values where unwrapping stops.
template <typename K>
concept EntityKey = requires {
  KeyTraits<K>::names;
};

// Besides naming a run, this is the wrapped value of RunBundleKey, RunHiddenKey and RunSharedKey,
// so it has to be defined before them. Being a struct of its own, it cannot be compared with or
// passed as another entity's key, even when both hold the same Bid.
struct RunKey {
  Bid unRunKey;
  friend bool operator==(const RunKey&, const RunKey&) = default;
  // Orders by the wrapped Bid alone, so sorting keys gives the order of their Bids.
  friend auto operator<=>(const RunKey&, const RunKey&) = default;
};
using RunId = RunKey;
// The pattern repeated for every key below. Each specialisation follows its struct directly, so
// that it is visible before a later template first asks for it.
template <>
struct KeyTraits<RunKey> {
  // These two strings are used both to write the display text and to recognise it when reading, so
  // changing one changes what is accepted as well as what is shown.
  static constexpr KeyNames names{"RunKey", "unRunKey"};
  using Value = Bid;
  // Returns a reference into the key, which innermostValue passes on to its callers. The key must
  // outlive any use of that reference.
  static const Value& value(const RunKey& key) { return key.unRunKey; }
  // Takes the value by copy or move and stores it without looking at it. Callers holding outside
  // input go through keyFromPathPiece, keyFromHeader or keyFromJson, which check first.
  static RunKey make(Value value) { return RunKey{std::move(value)}; }
};

// Also the wrapped value of SharedDataKey, so it must stay defined before that type.
struct DatasetKey {
  Bid unDatasetKey;
  friend bool operator==(const DatasetKey&, const DatasetKey&) = default;
  friend auto operator<=>(const DatasetKey&, const DatasetKey&) = default;
};
using DatasetId = DatasetKey;
template <>
struct KeyTraits<DatasetKey> {
  static constexpr KeyNames names{"DatasetKey", "unDatasetKey"};
  using Value = Bid;
  static const Value& value(const DatasetKey& key) { return key.unDatasetKey; }
  static DatasetKey make(Value value) { return DatasetKey{std::move(value)}; }
};

struct UserKey {
  Bid unUserKey;
  friend bool operator==(const UserKey&, const UserKey&) = default;
  friend auto operator<=>(const UserKey&, const UserKey&) = default;
};
using UserId = UserKey;
template <>
struct KeyTraits<UserKey> {
  static constexpr KeyNames names{"UserKey", "unUserKey"};
  using Value = Bid;
  static const Value& value(const UserKey& key) { return key.unUserKey; }
  static UserKey make(Value value) { return UserKey{std::move(value)}; }
};

struct TeamKey {
  Bid unTeamKey;
  friend bool operator==(const TeamKey&, const TeamKey&) = default;
  friend auto operator<=>(const TeamKey&, const TeamKey&) = default;
};
using TeamId = TeamKey;
template <>
struct KeyTraits<TeamKey> {
  static constexpr KeyNames names{"TeamKey", "unTeamKey"};
  using Value = Bid;
  static const Value& value(const TeamKey& key) { return key.unTeamKey; }
  static TeamKey make(Value value) { return TeamKey{std::move(value)}; }
};

// The one key built on a UUID. It is the reason for the isUuidKey branches below, which give it a
// different SQL type, stored value and hash from the text keys.
struct SessionKey {
  UUID unSessionKey;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
  friend auto operator<=>(const SessionKey&, const SessionKey&) = default;
};
using SessionId = SessionKey;
template <>
struct KeyTraits<SessionKey> {
  static constexpr KeyNames names{"SessionKey", "unSessionKey"};
  using Value = UUID;
  static const Value& value(const SessionKey& key) { return key.unSessionKey; }
  static SessionKey make(Value value) { return SessionKey{value}; }
};

struct RemoteConnectionKey {
  Bid unRemoteConnectionKey;
  friend bool operator==(const RemoteConnectionKey&, const RemoteConnectionKey&) = default;
  friend auto operator<=>(const RemoteConnectionKey&, const RemoteConnectionKey&) = default;
};
using RemoteConnectionId = RemoteConnectionKey;
template <>
struct KeyTraits<RemoteConnectionKey> {
  static constexpr KeyNames names{"RemoteConnectionKey", "unRemoteConnectionKey"};
  using Value = Bid;
  static const Value& value(const RemoteConnectionKey& key) { return key.unRemoteConnectionKey; }
  static RemoteConnectionKey make(Value value) { return RemoteConnectionKey{std::move(value)}; }
};

// Holds the same kind of value as RemoteConnectionKey but is a separate type, so the two cannot be
// mixed up without rewrapping the Bid explicitly.
struct HostedConnectionKey {
  Bid unHostedConnectionKey;
  friend bool operator==(const HostedConnectionKey&, const HostedConnectionKey&) = default;
  friend auto operator<=>(const HostedConnectionKey&, const HostedConnectionKey&) = default;
};
using HostedConnectionId = HostedConnectionKey;
template <>
struct KeyTraits<HostedConnectionKey> {
  static constexpr KeyNames names{"HostedConnectionKey", "unHostedConnectionKey"};
  using Value = Bid;
  static const Value& value(const HostedConnectionKey& key) { return key.unHostedConnectionKey; }
  static HostedConnectionKey make(Value value) { return HostedConnectionKey{std::move(value)}; }
};

struct QueryKey {
  Bid unQueryKey;
  friend bool operator==(const QueryKey&, const QueryKey&) = default;
  friend auto operator<=>(const QueryKey&, const QueryKey&) = default;
};
using QueryId = QueryKey;
template <>
struct KeyTraits<QueryKey> {
  static constexpr KeyNames names{"QueryKey", "unQueryKey"};
  using Value = Bid;
  static const Value& value(const QueryKey& key) { return key.unQueryKey; }
  static QueryKey make(Value value) { return QueryKey{std::move(value)}; }
};

struct FolderKey {
  Bid unFolderKey;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
  friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
};
using FolderId = FolderKey;
template <>
struct KeyTraits<FolderKey> {
  static constexpr KeyNames names{"FolderKey", "unFolderKey"};
  using Value = Bid;
  static const Value& value(const FolderKey& key) { return key.unFolderKey; }
  static FolderKey make(Value value) { return FolderKey{std::move(value)}; }
};

// Wraps a Bid of its own rather than a QueryKey, so its display has a single layer and a QueryKey
// does not convert to it.
struct PublicQueryKey {
  Bid unPublicQueryKey;
  friend bool operator==(const PublicQueryKey&, const PublicQueryKey&) = default;
  friend auto operator<=>(const PublicQueryKey&, const PublicQueryKey&) = default;
};
using PublicQueryId = PublicQueryKey;
template <>
struct KeyTraits<PublicQueryKey> {
  static constexpr KeyNames names{"PublicQueryKey", "unPublicQueryKey"};
  using Value = Bid;
  static const Value& value(const PublicQueryKey& key) { return key.unPublicQueryKey; }
  static PublicQueryKey make(Value value) { return PublicQueryKey{std::move(value)}; }
};

// Identified by the run it belongs to. The display shows both layers, RunBundleKey around RunKey,
// while the path piece, JSON and stored value are just the run's Bid text, identical to those of
// the run key itself.
struct RunBundleKey {
  RunKey unRunBundleKey;
  friend bool operator==(const RunBundleKey&, const RunBundleKey&) = default;
  friend auto operator<=>(const RunBundleKey&, const RunBundleKey&) = default;
};
using RunBundleId = RunBundleKey;
template <>
struct KeyTraits<RunBundleKey> {
  static constexpr KeyNames names{"RunBundleKey", "unRunBundleKey"};
  using Value = RunKey;
  // Gives the RunKey, one layer down, not the Bid. Code that wants the Bid text uses
  // innermostValue.
  static const Value& value(const RunBundleKey& key) { return key.unRunBundleKey; }
  static RunBundleKey make(Value value) { return RunBundleKey{std::move(value)}; }
};

struct ChartKey {
  Bid unChartKey;
  friend bool operator==(const ChartKey&, const ChartKey&) = default;
  friend auto operator<=>(const ChartKey&, const ChartKey&) = default;
};
using ChartId = ChartKey;
template <>
struct KeyTraits<ChartKey> {
  static constexpr KeyNames names{"ChartKey", "unChartKey"};
  using Value = Bid;
  static const Value& value(const ChartKey& key) { return key.unChartKey; }
  static ChartKey make(Value value) { return ChartKey{std::move(value)}; }
};

struct SnapshotKey {
  Bid unSnapshotKey;
  friend bool operator==(const SnapshotKey&, const SnapshotKey&) = default;
  friend auto operator<=>(const SnapshotKey&, const SnapshotKey&) = default;
};
using SnapshotId = SnapshotKey;
template <>
struct KeyTraits<SnapshotKey> {
  static constexpr KeyNames names{"SnapshotKey", "unSnapshotKey"};
  using Value = Bid;
  static const Value& value(const SnapshotKey& key) { return key.unSnapshotKey; }
  static SnapshotKey make(Value value) { return SnapshotKey{std::move(value)}; }
};

// Identified by its dataset: wraps a DatasetKey, so its JSON and stored forms equal those of that
// dataset's key.
struct SharedDataKey {
  DatasetKey unSharedDataKey;
  friend bool operator==(const SharedDataKey&, const SharedDataKey&) = default;
  friend auto operator<=>(const SharedDataKey&, const SharedDataKey&) = default;
};
using SharedDataId = SharedDataKey;
template <>
struct KeyTraits<SharedDataKey> {
  static constexpr KeyNames names{"SharedDataKey", "unSharedDataKey"};
  using Value = DatasetKey;
  static const Value& value(const SharedDataKey& key) { return key.unSharedDataKey; }
  static SharedDataKey make(Value value) { return SharedDataKey{std::move(value)}; }
};

struct InviteTokenKey {
  Bid unInviteTokenKey;
  friend bool operator==(const InviteTokenKey&, const InviteTokenKey&) = default;
  friend auto operator<=>(const InviteTokenKey&, const InviteTokenKey&) = default;
};
using InviteTokenId = InviteTokenKey;
template <>
struct KeyTraits<InviteTokenKey> {
  static constexpr KeyNames names{"InviteTokenKey", "unInviteTokenKey"};
  // Picked up by the SecretKey concept, which needs the value to be true and not merely present.
  // It affects display text alone: the path piece, JSON and stored value still carry the real
  // token, since they are how the token is passed on.
  static constexpr bool secret = true;
  using Value = Bid;
  static const Value& value(const InviteTokenKey& key) { return key.unInviteTokenKey; }
  static InviteTokenKey make(Value value) { return InviteTokenKey{std::move(value)}; }
};

struct ResetTokenKey {
  Bid unResetTokenKey;
  friend bool operator==(const ResetTokenKey&, const ResetTokenKey&) = default;
  friend auto operator<=>(const ResetTokenKey&, const ResetTokenKey&) = default;
};
using ResetTokenId = ResetTokenKey;
template <>
struct KeyTraits<ResetTokenKey> {
  static constexpr KeyNames names{"ResetTokenKey", "unResetTokenKey"};
  // Masks the display in showsPrecKey, and therefore in showKey and showKeyList, which both go
  // through it.
  static constexpr bool secret = true;
  using Value = Bid;
  static const Value& value(const ResetTokenKey& key) { return key.unResetTokenKey; }
  static ResetTokenKey make(Value value) { return ResetTokenKey{std::move(value)}; }
};

// Wraps a RunKey as RunBundleKey does. The two stay distinct types although they share their text
// forms for the same run.
struct RunHiddenKey {
  RunKey unRunHiddenKey;
  friend bool operator==(const RunHiddenKey&, const RunHiddenKey&) = default;
  friend auto operator<=>(const RunHiddenKey&, const RunHiddenKey&) = default;
};
using RunHiddenId = RunHiddenKey;
template <>
struct KeyTraits<RunHiddenKey> {
  static constexpr KeyNames names{"RunHiddenKey", "unRunHiddenKey"};
  using Value = RunKey;
  static const Value& value(const RunHiddenKey& key) { return key.unRunHiddenKey; }
  static RunHiddenKey make(Value value) { return RunHiddenKey{std::move(value)}; }
};

// A further key identified by its run; its Bid is reached in two steps, through the RunKey.
struct RunSharedKey {
  RunKey unRunSharedKey;
  friend bool operator==(const RunSharedKey&, const RunSharedKey&) = default;
  friend auto operator<=>(const RunSharedKey&, const RunSharedKey&) = default;
};
using RunSharedId = RunSharedKey;
template <>
struct KeyTraits<RunSharedKey> {
  static constexpr KeyNames names{"RunSharedKey", "unRunSharedKey"};
  using Value = RunKey;
  static const Value& value(const RunSharedKey& key) { return key.unRunSharedKey; }
  static RunSharedKey make(Value value) { return RunSharedKey{std::move(value)}; }
};

struct SlackKey {
  Bid unSlackKey;
  friend bool operator==(const SlackKey&, const SlackKey&) = default;
  friend auto operator<=>(const SlackKey&, const SlackKey&) = default;
};
using SlackId = SlackKey;
template <>
struct KeyTraits<SlackKey> {
  static constexpr KeyNames names{"SlackKey", "unSlackKey"};
  using Value = Bid;
  static const Value& value(const SlackKey& key) { return key.unSlackKey; }
  static SlackKey make(Value value) { return SlackKey{std::move(value)}; }
};

struct SlackAuthTokenKey {
  Bid unSlackAuthTokenKey;
  friend bool operator==(const SlackAuthTokenKey&, const SlackAuthTokenKey&) = default;
  friend auto operator<=>(const SlackAuthTokenKey&, const SlackAuthTokenKey&) = default;
};
using SlackAuthTokenId = SlackAuthTokenKey;
template <>
struct KeyTraits<SlackAuthTokenKey> {
  static constexpr KeyNames names{"SlackAuthTokenKey", "unSlackAuthTokenKey"};
  // Turns on the display mask for this key too. Unlike the other two secret keys, this one is not
  // in GenericKey, so it has no KeyRep.
  static constexpr bool secret = true;
  using Value = Bid;
  static const Value& value(const SlackAuthTokenKey& key) { return key.unSlackAuthTokenKey; }
  static SlackAuthTokenKey make(Value value) { return SlackAuthTokenKey{std::move(value)}; }
};

// The first of the integer keys. They wrap SqlBackendKey directly, which toBackendKey and
// fromBackendKey rely on, and they have no hash function because hashKeyWithSalt excludes them.
struct QueryViewEventKey {
  SqlBackendKey unQueryViewEventKey;
  friend bool operator==(const QueryViewEventKey&, const QueryViewEventKey&) = default;
  friend auto operator<=>(const QueryViewEventKey&, const QueryViewEventKey&) = default;
};
using QueryViewEventId = QueryViewEventKey;
template <>
struct KeyTraits<QueryViewEventKey> {
  static constexpr KeyNames names{"QueryViewEventKey", "unQueryViewEventKey"};
  using Value = SqlBackendKey;
  static const Value& value(const QueryViewEventKey& key) { return key.unQueryViewEventKey; }
  // Any 64-bit number is accepted, including zero and negative ones; no range is imposed on row
  // numbers here.
  static QueryViewEventKey make(Value value) { return QueryViewEventKey{std::move(value)}; }
};

struct SnapshotViewEventKey {
  SqlBackendKey unSnapshotViewEventKey;
  friend bool operator==(const SnapshotViewEventKey&, const SnapshotViewEventKey&) = default;
  friend auto operator<=>(const SnapshotViewEventKey&, const SnapshotViewEventKey&) = default;
};
using SnapshotViewEventId = SnapshotViewEventKey;
template <>
struct KeyTraits<SnapshotViewEventKey> {
  static constexpr KeyNames names{"SnapshotViewEventKey", "unSnapshotViewEventKey"};
  using Value = SqlBackendKey;
  static const Value& value(const SnapshotViewEventKey& key) { return key.unSnapshotViewEventKey; }
  static SnapshotViewEventKey make(Value value) { return SnapshotViewEventKey{std::move(value)}; }
};

// Integer-keyed like the view events: travels as a bare JSON number and is stored as PersistInt64.
struct VersionBoundKey {
  SqlBackendKey unVersionBoundKey;
  friend bool operator==(const VersionBoundKey&, const VersionBoundKey&) = default;
  friend auto operator<=>(const VersionBoundKey&, const VersionBoundKey&) = default;
};
using VersionBoundId = VersionBoundKey;
template <>
struct KeyTraits<VersionBoundKey> {
  static constexpr KeyNames names{"VersionBoundKey", "unVersionBoundKey"};
  using Value = SqlBackendKey;
  static const Value& value(const VersionBoundKey& key) { return key.unVersionBoundKey; }
  static VersionBoundKey make(Value value) { return VersionBoundKey{std::move(value)}; }
};

struct MinVersionKey {
  SqlBackendKey unMinVersionKey;
  friend bool operator==(const MinVersionKey&, const MinVersionKey&) = default;
  friend auto operator<=>(const MinVersionKey&, const MinVersionKey&) = default;
};
using MinVersionId = MinVersionKey;
template <>
struct KeyTraits<MinVersionKey> {
  static constexpr KeyNames names{"MinVersionKey", "unMinVersionKey"};
  using Value = SqlBackendKey;
  static const Value& value(const MinVersionKey& key) { return key.unMinVersionKey; }
  static MinVersionKey make(Value value) { return MinVersionKey{std::move(value)}; }
};

struct VersionAppKey {
  SqlBackendKey unVersionAppKey;
  friend bool operator==(const VersionAppKey&, const VersionAppKey&) = default;
  friend auto operator<=>(const VersionAppKey&, const VersionAppKey&) = default;
};
using VersionAppId = VersionAppKey;
template <>
struct KeyTraits<VersionAppKey> {
  static constexpr KeyNames names{"VersionAppKey", "unVersionAppKey"};
  using Value = SqlBackendKey;
  static const Value& value(const VersionAppKey& key) { return key.unVersionAppKey; }
  static VersionAppKey make(Value value) { return VersionAppKey{std::move(value)}; }
};

struct VersionOsxKey {
  SqlBackendKey unVersionOsxKey;
  friend bool operator==(const VersionOsxKey&, const VersionOsxKey&) = default;
  friend auto operator<=>(const VersionOsxKey&, const VersionOsxKey&) = default;
};
using VersionOsxId = VersionOsxKey;
template <>
struct KeyTraits<VersionOsxKey> {
  static constexpr KeyNames names{"VersionOsxKey", "unVersionOsxKey"};
  using Value = SqlBackendKey;
  static const Value& value(const VersionOsxKey& key) { return key.unVersionOsxKey; }
  static VersionOsxKey make(Value value) { return VersionOsxKey{std::move(value)}; }
};

struct VersionWindowsKey {
  SqlBackendKey unVersionWindowsKey;
  friend bool operator==(const VersionWindowsKey&, const VersionWindowsKey&) = default;
  friend auto operator<=>(const VersionWindowsKey&, const VersionWindowsKey&) = default;
};
using VersionWindowsId = VersionWindowsKey;
template <>
struct KeyTraits<VersionWindowsKey> {
  static constexpr KeyNames names{"VersionWindowsKey", "unVersionWindowsKey"};
  using Value = SqlBackendKey;
  static const Value& value(const VersionWindowsKey& key) { return key.unVersionWindowsKey; }
  static VersionWindowsKey make(Value value) { return VersionWindowsKey{std::move(value)}; }
};

// Last of the integer keys. Its display has two layers, this constructor around SqlBackendKey,
// although its path piece is the decimal number alone.
struct DeployStatusKey {
  SqlBackendKey unDeployStatusKey;
  friend bool operator==(const DeployStatusKey&, const DeployStatusKey&) = default;
  friend auto operator<=>(const DeployStatusKey&, const DeployStatusKey&) = default;
};
using DeployStatusId = DeployStatusKey;
template <>
struct KeyTraits<DeployStatusKey> {
  static constexpr KeyNames names{"DeployStatusKey", "unDeployStatusKey"};
  using Value = SqlBackendKey;
  static const Value& value(const DeployStatusKey& key) { return key.unDeployStatusKey; }
  static DeployStatusKey make(Value value) { return DeployStatusKey{std::move(value)}; }
};

// Back to a Bid, so this key takes the text branches and can be hashed, unlike the integer keys
// just above.
struct RunQueryJobKey {
  Bid unRunQueryJobKey;
  friend bool operator==(const RunQueryJobKey&, const RunQueryJobKey&) = default;
  friend auto operator<=>(const RunQueryJobKey&, const RunQueryJobKey&) = default;
};
using RunQueryJobId = RunQueryJobKey;
template <>
struct KeyTraits<RunQueryJobKey> {
  static constexpr KeyNames names{"RunQueryJobKey", "unRunQueryJobKey"};
  using Value = Bid;
  static const Value& value(const RunQueryJobKey& key) { return key.unRunQueryJobKey; }
  static RunQueryJobKey make(Value value) { return RunQueryJobKey{std::move(value)}; }
};

// --- Operations shared by every key ----------------------------------------------------------

template <typename V>
std::string showKeyValue(const V& value);

// showsPrec: the display at a precedence (parentheses at 11 or more).
template <typename K>
concept SecretKey = requires {
  requires KeyTraits<K>::secret;
};

// Writes the constructor and field names around the shown value, with the precedence deciding on
// outer parentheses. showKeyValue calls back here when the value is itself a key, so nested keys
// are shown layer by layer.
template <EntityKey K>
std::string showsPrecKey(int precedence, const K& key) {
  // Decided at compile time, so for a secret key the token is never turned into text at all. Were
  // a secret key wrapped in another key, the inner call would still mask it.
  if constexpr (SecretKey<K>) {
    return showsPrecKeyBody(precedence, KeyTraits<K>::names, std::string(support::kDisplayMask));
  } else {
    return showsPrecKeyBody(precedence, KeyTraits<K>::names,
                            showKeyValue(KeyTraits<K>::value(key)));
  }
}
// Precedence 0 means the key stands alone and needs no parentheses around it.
template <EntityKey K>
std::string showKey(const K& key) {
  return showsPrecKey(0, key);
}

// Shows what a key wraps. Every branch works at precedence 0 because the value fills a record
// field, where no parentheses are needed. The recursion ends because each step removes one layer:
// RunBundleKey, then RunKey, then Bid.
template <typename V>
std::string showKeyValue(const V& value) {
  if constexpr (std::is_same_v<V, Bid>) {
    return showsPrecBid(0, value);
  } else if constexpr (std::is_same_v<V, SqlBackendKey>) {
    // SqlBackendKey has no KeyTraits, so its names are spelled out here. They must stay the same
    // as those in readKeyValue, or displayed integer keys could no longer be read back.
    return showsPrecKeyBody(0, {"SqlBackendKey", "unSqlBackendKey"},
                            std::to_string(value.unSqlBackendKey));
  } else if constexpr (std::is_same_v<V, UUID>) {
    return showUuid(value);
  } else {
    return showsPrecKey(0, value);
  }
}

// Declared ahead of its definition because it and readPrecKey call each other for nested keys.
template <typename V>
std::optional<std::pair<V, std::string_view>> readKeyValue(int precedence, std::string_view s);

// readPrec: one key at the start of input and the unread rest, or nothing.
template <EntityKey K>
std::optional<std::pair<K, std::string_view>> readPrecKey(int precedence, std::string_view input) {
  using V = typename KeyTraits<K>::Value;
  // Wraps the overload for V as a reader that readPrecKeyForm can call at the field's position,
  // with whatever precedence it chooses there.
  const PrecReader<V> inner = [](int p, std::string_view s) { return readKeyValue<V>(p, s); };
  auto read = readPrecKeyForm<V>(precedence, input, KeyTraits<K>::names, inner);
  if (!read) return std::nullopt;
  // Only the value is rewrapped. The rest is a view, not a copy, so the text being read must
  // outlive the result.
  return std::make_pair(KeyTraits<K>::make(std::move(read->first)), read->second);
}

// The reading counterpart of showKeyValue, with the same four cases. A branch added or changed in
// one needs its match in the other.
template <typename V>
std::optional<std::pair<V, std::string_view>> readKeyValue(int precedence, std::string_view s) {
  if constexpr (std::is_same_v<V, Bid>) {
    return readPrecBidToken(precedence, s);
  } else if constexpr (std::is_same_v<V, SqlBackendKey>) {
    // Adapts the plain integer reader to the reader type, since the number sits inside a
    // SqlBackendKey record that has its own constructor and field name.
    const PrecReader<std::int64_t> number = [](int p, std::string_view in) {
      return readInt64Token(p, in);
    };
    auto read =
        readPrecKeyForm<std::int64_t>(precedence, s, {"SqlBackendKey", "unSqlBackendKey"}, number);
    if (!read) return std::nullopt;
    // Carries the number out of the inner record into a SqlBackendKey; readPrecKey then adds the
    // entity's own layer.
    return std::make_pair(SqlBackendKey{read->first}, read->second);
  } else if constexpr (std::is_same_v<V, UUID>) {
    // The precedence is dropped here: the UUID token reader takes only the text.
    return readUuidToken(s);
  } else {
    // The wrapped value is a key itself, as the RunKey inside a RunBundleKey, so the full key form
    // is expected again.
    return readPrecKey<V>(precedence, s);
  }
}

// The innermost value: the Bid of a text key (through wrapped keys), the UUID, or the number.
template <EntityKey K>
const auto& innermostValue(const K& key) {
  using V = typename KeyTraits<K>::Value;
  // These are the values at which unwrapping stops. A new basic value type has to be listed here,
  // otherwise the recursion would ask for KeyTraits it does not have and fail to compile.
  if constexpr (std::is_same_v<V, Bid> || std::is_same_v<V, SqlBackendKey> ||
                std::is_same_v<V, UUID>) {
    return KeyTraits<K>::value(key);
  } else {
    // Takes off one layer per call. For a SharedDataKey the first call reaches its DatasetKey and
    // the second returns that key's Bid, still as a reference into the original key.
    return innermostValue(KeyTraits<K>::value(key));
  }
}

// Works on types alone: declval is never evaluated, so no key is built and no reference to a
// temporary is used.
template <EntityKey K>
using InnermostValue = std::remove_cvref_t<decltype(innermostValue(std::declval<K>()))>;

// Looks through wrapping to the innermost type, so VersionBoundKey gives true and RunBundleKey
// gives false.
template <EntityKey K>
constexpr bool isIntegerKey() {
  return std::is_same_v<InnermostValue<K>, SqlBackendKey>;
}
// True for SessionKey. Where this and isIntegerKey are both false, the functions below take the
// innermost value to be a Bid, so a fourth kind of value would need a branch in each of them.
template <EntityKey K>
constexpr bool isUuidKey() {
  return std::is_same_v<InnermostValue<K>, UUID>;
}

// The URL path piece and HTTP parameter: the Bid text, the UUID text, or the decimal number.
template <EntityKey K>
std::string keyToPathPiece(const K& key) {
  if constexpr (isIntegerKey<K>()) {
    // A negative number keeps its minus sign, which the reader accepts: -7 becomes "-7" and reads
    // back as -7.
    return std::to_string(innermostValue(key).unSqlBackendKey);
  } else if constexpr (isUuidKey<K>()) {
    return uuidToText(innermostValue(key));
  } else {
    // The text does not say which entity it names: a run and its bundle give the same piece, so
    // the reader has to be told the key type.
    return innermostValue(key).text();
  }
}

// Builds a key around an innermost Bid or number.
template <EntityKey K, typename Inner>
K keyFromInnermost(Inner inner) {
  using V = typename KeyTraits<K>::Value;
  // Inner must be exactly the innermost type. For a RunBundleKey and a Bid, Value is RunKey and
  // differs, so the other branch first builds the RunKey from the Bid and then wraps it. With a
  // wrong Inner the recursion reaches a type that is not a key and does not compile.
  if constexpr (std::is_same_v<V, Inner>) {
    return KeyTraits<K>::make(std::move(inner));
  } else {
    return KeyTraits<K>::make(keyFromInnermost<V>(std::move(inner)));
  }
}

// Reads a URL path piece or HTTP parameter: a Bid ("Invalid Bid: " + input), a UUID, or a
// decimal 64-bit number with an optional sign and nothing else (integerFromPathPiece's texts).
template <EntityKey K>
Read<K> keyFromPathPiece(std::string_view text) {
  // In each branch the failure text of the value's reader is passed on unchanged, without naming
  // the key type, so a bad run key and a bad query key report the same text.
  if constexpr (isIntegerKey<K>()) {
    auto number = integerFromPathPiece(text);
    if (!number) return Read<K>::failure(number.failureText());
    // The bare number must first become a SqlBackendKey, because keyFromInnermost matches on that
    // type and not on int64_t.
    return keyFromInnermost<K>(SqlBackendKey{number.value()});
  } else if constexpr (isUuidKey<K>()) {
    auto uuid = uuidFromPathPiece(text);
    if (!uuid) return Read<K>::failure(uuid.failureText());
    return keyFromInnermost<K>(uuid.value());
  } else {
    auto bid = bidFromPathPiece(text);
    if (!bid) return Read<K>::failure(bid.failureText());
    // Moves the Bid out of the result, which is possible because the failure case has already
    // returned and the result is not used again.
    return keyFromInnermost<K>(std::move(bid).value());
  }
}

// Reads a header value: the bytes as strict UTF-8, then as a path piece.
template <EntityKey K>
Read<K> keyFromHeader(std::string_view bytes) {
  // The Bid and UUID have header readers of their own that take the raw bytes; the integer keys
  // have none here, so the encoding check is done in this branch before the shared path piece
  // reader.
  if constexpr (isIntegerKey<K>()) {
    // Bytes that are not UTF-8 are no number either; the failure shows them decoded, so the text
    // stays valid UTF-8.
    if (!isStrictUtf8(bytes)) return keyFromPathPiece<K>(lossyUtf8(bytes));
    // Valid UTF-8 goes on unchanged, so the header "42" yields the same key as the path piece
    // "42".
    return keyFromPathPiece<K>(bytes);
  } else if constexpr (isUuidKey<K>()) {
    auto uuid = uuidFromHeader(bytes);
    if (!uuid) return Read<K>::failure(uuid.failureText());
    return keyFromInnermost<K>(uuid.value());
  } else {
    auto bid = bidFromHeader(bytes);
    if (!bid) return Read<K>::failure(bid.failureText());
    return keyFromInnermost<K>(std::move(bid).value());
  }
}

// Reads the JSON form: a string passing the Bid check (or the UUID check), or an integer.
// Throws support::JsonDecodeError as the wrapped value's reader does ("expected Bid, encountered
// Number", "Invalid Bid: " + the string, "expected Int64, encountered String").
template <EntityKey K>
K keyFromJson(const support::JsonIn& in) {
  // A wrapped key reads the same JSON as its innermost value, so a RunBundleKey expects a plain
  // string, and its errors speak of a Bid rather than of the bundle.
  if constexpr (isIntegerKey<K>()) {
    return keyFromInnermost<K>(SqlBackendKey{in.integer<std::int64_t>("Int64")});
  } else if constexpr (isUuidKey<K>()) {
    return keyFromInnermost<K>(uuidFromJSON(in));
  } else {
    return keyFromInnermost<K>(bidFromJSON(in));
  }
}

// The SQL type of a key column: SqlString for text keys, SqlOther "uuid", SqlInt64.
template <EntityKey K>
SqlType keySqlType() {
  // Must agree with the branches of keyToPersistValue, since one declares the column and the other
  // fills it. With no argument to deduce from, callers name the key type: keySqlType<RunKey>().
  if constexpr (isIntegerKey<K>()) {
    return sqlTypeOf(SqlTypeKind::SqlInt64);
  } else if constexpr (isUuidKey<K>()) {
    return uuidSqlType();
  } else {
    return sqlTypeOf(SqlTypeKind::SqlString);
  }
}

// The stored value: PersistText of the Bid text, the UUID's database-specific value, or
// PersistInt64.
template <EntityKey K>
PersistValue keyToPersistValue(const K& key) {
  // Stores the innermost value alone. The wrapping is restored on loading from the key type that
  // keyFromPersistValue is asked for.
  if constexpr (isIntegerKey<K>()) {
    return PersistInt64{innermostValue(key).unSqlBackendKey};
  } else if constexpr (isUuidKey<K>()) {
    return uuidToPersistValue(innermostValue(key));
  } else {
    return PersistText{innermostValue(key).text()};
  }
}

// Reading a stored key: the text reading for text keys (the Bid's form is not checked), the
// 64-bit key reading for integer keys (keyInt64FromStoredValue: bytes of digits too).
template <EntityKey K>
Read<K> keyFromPersistValue(const PersistValue& value) {
  // Accepts more than keyToPersistValue writes, as the conversion of stored values is left to the
  // shared readers; a value they refuse comes back as a failure with their text.
  if constexpr (isIntegerKey<K>()) {
    auto n = keyInt64FromStoredValue(value);
    if (!n) return Read<K>::failure(n.failureText());
    return keyFromInnermost<K>(SqlBackendKey{n.value()});
  } else if constexpr (isUuidKey<K>()) {
    auto uuid = uuidFromPersistValue(value);
    if (!uuid) return Read<K>::failure(uuid.failureText());
    return keyFromInnermost<K>(uuid.value());
  } else {
    auto text = textFromStoredValue(value);
    if (!text) return Read<K>::failure(text.failureText());
    // Builds the Bid directly instead of through bidFromPathPiece, so rows whose text would not
    // pass the check still load. Such a key can be written to JSON and then be refused by
    // keyFromJson.
    return keyFromInnermost<K>(Bid(std::move(text).value()));
  }
}

// The JSON form: the bare Bid text as a string, or the number.
template <EntityKey K>
support::Json keyToJson(const K& key) {
  // Integer keys are written as a JSON number and not as a string, because keyFromJson asks for an
  // integer and would refuse text.
  if constexpr (isIntegerKey<K>()) {
    return support::Json(innermostValue(key).unSqlBackendKey);
  } else if constexpr (isUuidKey<K>()) {
    return uuidToJSON(innermostValue(key));
  } else {
    return support::Json(innermostValue(key).text());
  }
}

// Hashes a text key as its Bid text, the session key as its UUID.
template <EntityKey K>
requires(!isIntegerKey<K>()) std::int64_t hashKeyWithSalt(std::int64_t salt, const K& key) {
  // Neither the key type nor the layers enter the hash: with equal salt, a RunHiddenKey hashes the
  // same as the RunKey inside it. Equal keys therefore hash alike, as a hash table needs.
  if constexpr (isUuidKey<K>()) {
    const auto words = innermostValue(key).words();
    // Copies the four 32-bit words in their own order into the plain array the hash function
    // takes. Reordering them would change the hash of nearly every session key.
    const std::uint32_t raw[4] = {words[0], words[1], words[2], words[3]};
    return hashUuidWithSalt(salt, raw);
  } else {
    return hashTextWithSalt(salt, innermostValue(key).text());
  }
}
template <EntityKey K>
requires(!isIntegerKey<K>()) std::int64_t hashKey(const K& key) {
  // Gives the same result as hashKeyWithSalt with the default salt, so the two can be mixed for
  // one table when that salt is used.
  return hashKeyWithSalt(kDefaultHashSalt, key);
}

// The backend-key conversion of the integer keys.
template <EntityKey K>
requires(isIntegerKey<K>()) SqlBackendKey toBackendKey(const K& key) {
  // Goes down a single layer, which is enough because the integer keys wrap SqlBackendKey
  // directly. A key wrapping an integer key would pass the constraint but not compile here.
  return KeyTraits<K>::value(key);
}
template <EntityKey K>
requires(isIntegerKey<K>()) K fromBackendKey(SqlBackendKey backend) {
  // The inverse of toBackendKey. The entity comes from the K the caller names, since the number
  // itself does not tell one table's row from another's.
  return KeyTraits<K>::make(backend);
}

// "[" + the keys' displays at precedence 0 joined by "," + "]".
template <EntityKey K>
std::string showKeyList(const std::vector<K>& keys) {
  // The precedence handed to the callback is ignored, as items between commas need no parentheses.
  // Going through showKey keeps tokens masked in lists too.
  return support::displayList(keys, [](const K& key, int) { return showKey(key); });
}

// Reads "[", keys at precedence 0 separated by ",", "]" (white space before every token,
// parentheses around the whole list), and the unread rest; nothing when it does not match.
template <EntityKey K>
std::optional<std::pair<std::vector<K>, std::string_view>> readKeyList(std::string_view input) {
  // Reads the list without outer parentheses. Its precedence is unused because the brackets
  // already mark where the list starts and ends.
  const PrecReader<std::vector<K>> bare =
      [](int, std::string_view s) -> std::optional<std::pair<std::vector<K>, std::string_view>> {
    auto rest = keytoken::punct(s, '[');
    if (!rest) return std::nullopt;
    std::vector<K> keys;
    // The empty list is settled before the loop, which demands a key first; without this "[]"
    // would be refused.
    if (auto close = keytoken::punct(*rest, ']')) return std::make_pair(std::move(keys), *close);
    // Each round reads one key and then either the closing bracket or a comma. For a list of two,
    // the first round finds a comma and goes on, and the second finds the bracket and returns. A
    // key must follow every comma, so a trailing comma makes the whole reading fail.
    while (true) {
      auto key = readPrecKey<K>(0, *rest);
      if (!key) return std::nullopt;
      keys.push_back(std::move(key->first));
      // What follows the bracket is handed back unread, so text after the list is not an error
      // here; the caller decides whether any may remain.
      if (auto close = keytoken::punct(key->second, ']')) {
        return std::make_pair(std::move(keys), *close);
      }
      // Neither a bracket nor a comma follows the key, so the keys read so far are dropped and
      // nothing is returned.
      rest = keytoken::punct(key->second, ',');
      if (!rest) return std::nullopt;
    }
  };
  // Adds the handling of parentheses around the list and starts at precedence 0, where they are
  // optional.
  return keytoken::withParens<std::vector<K>>(0, input, bare);
}

// The generic description of a key type: a single-field record wrapper named "Key".
enum class ConstructorFixity { Prefix, Infix };
// The defaults describe what the generic keys have in common; keyTypeDescription fills in just the
// constructor and field names. Equality compares all members, so in practice descriptions differ
// by those two names.
struct KeyTypeDescription {
  // The same for every key, so it cannot tell entities apart; constructorName does that.
  std::string_view typeName = "Key";
  std::string_view moduleName = "Lumra.Entity";
  bool isWrapper = true;
  // Empty until filled in. The text is not owned: it points at the string constants in KeyTraits,
  // which last for the whole process.
  std::string_view constructorName;
  ConstructorFixity constructorFixity = ConstructorFixity::Prefix;
  bool constructorIsRecord = true;
  std::string_view fieldName;
  friend bool operator==(const KeyTypeDescription&, const KeyTypeDescription&) = default;
};

// Listed by hand, so a new key has no generic description until it is added here. The integer keys
// are left out, and so are the hosted connection, public query, run bundle, Slack, Slack token and
// query job keys.
template <typename K>
concept GenericKey = EntityKey<K> &&
    (std::is_same_v<K, UserKey> || std::is_same_v<K, TeamKey> || std::is_same_v<K, SessionKey> ||
     std::is_same_v<K, QueryKey> || std::is_same_v<K, FolderKey> || std::is_same_v<K, RunKey> ||
     std::is_same_v<K, DatasetKey> || std::is_same_v<K, ChartKey> ||
     std::is_same_v<K, SnapshotKey> || std::is_same_v<K, SharedDataKey> ||
     std::is_same_v<K, InviteTokenKey> || std::is_same_v<K, ResetTokenKey> ||
     std::is_same_v<K, RunHiddenKey> || std::is_same_v<K, RunSharedKey> ||
     std::is_same_v<K, RemoteConnectionKey>);

// Can be evaluated at compile time because the names are constants. For RunKey it yields the
// constructor "RunKey" and the field "unRunKey", with the defaults for the rest.
template <GenericKey K>
constexpr KeyTypeDescription keyTypeDescription() {
  KeyTypeDescription description;
  description.constructorName = KeyTraits<K>::names.constructor;
  description.fieldName = KeyTraits<K>::names.field;
  return description;
}

// The generic representation: the constructor with its one field holding the wrapped value.
template <GenericKey K>
struct KeyRep {
  // Holds the value one layer down and not the innermost one: for RunHiddenKey this is a RunKey.
  // For invitation and reset tokens it is the real token, since the mask belongs to the display
  // functions.
  typename KeyTraits<K>::Value field;
};
// Copies the wrapped value, so the representation stays valid after the key is gone.
template <GenericKey K>
KeyRep<K> keyToRep(const K& key) {
  return KeyRep<K>{KeyTraits<K>::value(key)};
}
// Undoes keyToRep, giving back an equal key. It takes the representation by value so that the
// field can be moved out, and like make it checks nothing.
template <GenericKey K>
K keyFromRep(KeyRep<K> rep) {
  return KeyTraits<K>::make(std::move(rep.field));
}

}  // namespace lumra::entity
