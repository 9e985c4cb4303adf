#pragma once
// The definitions of the twenty-nine entities of the data model shared with the remote service,
// in schema order (the order the schema migration receives them in).
//
// Each definition is built once, on first use, and shared for the life of the process; every
// accessor hands out a reference into the one table.
// Threads: building on first use is safe from several threads; definitions are never modified.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "Entity/Types/EntityDef.hpp"

namespace lumra::entity {

// The entities in schema order.
enum class EntityName {
  User,
  Team,
  Session,
  RemoteConnection,
  HostedConnection,
  Query,
  Folder,
  PublicQuery,
  Run,
  RunBundle,
  Dataset,
  Chart,
  Snapshot,
  SharedData,
  InviteToken,
  ResetToken,
  RunHidden,
  RunShared,
  Slack,
  SlackAuthToken,
  QueryViewEvent,
  SnapshotViewEvent,
  VersionBound,
  MinVersion,
  VersionApp,
  VersionOsx,
  VersionWindows,
  DeployStatus,
  RunQueryJob
};
inline constexpr std::size_t kEntityCount = 29;

// All definitions in schema order. Valid for the life of the process.
const std::vector<EntityDef>& entityDefinitions();
// The definition of one entity (the entry of entityDefinitions at its position).
const EntityDef& entityDef(EntityName entity);

// The SQL type that a column's value type declares for its stored form ("Text" -> SqlString,
// "UUID" -> SqlOther "uuid", the JSON-stored types -> SqlOther "json", references -> SqlString).
SqlType sqlTypeForValueType(const FieldType& type);

}  // namespace lumra::entity
