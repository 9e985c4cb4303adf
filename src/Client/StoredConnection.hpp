#pragma once
// The user's stored connections: each entry holds either a connection's settings or only its
// credentials, with its identifier and the time it was last connected. The JSON form here is both
// the element form of connection.json (Client/ConnectionStore.hpp) and what the front end sends
// and receives.
//
// The secrets (ccPassword, ccSshPassword and those inside scInfo) travel in clear in the JSON,
// which the local front end needs; the displays mask them, so use those (never the JSON) in logs
// and messages.
// Threads: plain immutable values; all functions are pure.
#include <optional>
#include <string>
#include <variant>

#include "Entity/Types/Bid.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::client {

struct ConnectionCredentials {
  std::optional<std::string> ccUser;
  std::optional<std::string> ccPassword;  // secret
  std::optional<std::string> ccSshUser;
  std::optional<std::string> ccSshPassword;  // secret
  std::optional<std::string> ccSshKeyFile;
  friend bool operator==(const ConnectionCredentials&, const ConnectionCredentials&) = default;
};

struct StoredConnectionInfo {
  entity::Bid scId;
  sql::ConnectionInfo scInfo;
  std::optional<support::UtcTime> scLastConnected;
  friend bool operator==(const StoredConnectionInfo&, const StoredConnectionInfo&) = default;
};
struct StoredConnectionCredentials {
  entity::Bid scId;
  ConnectionCredentials scCredentials;
  std::optional<support::UtcTime> scLastConnected;
  friend bool operator==(const StoredConnectionCredentials&,
                         const StoredConnectionCredentials&) = default;
};
// Entries of different alternatives are never equal.
using StoredConnection = std::variant<StoredConnectionInfo, StoredConnectionCredentials>;

const entity::Bid& storedConnectionId(const StoredConnection& stored);
const std::optional<support::UtcTime>& storedConnectionLastConnected(
    const StoredConnection& stored);
// The same entry (same alternative and other fields) under another identifier.
StoredConnection setStoredConnectionId(StoredConnection stored, entity::Bid id);
// The same entry with lastConnected replaced.
StoredConnection setStoredConnectionLastConnected(StoredConnection stored, support::UtcTime time);

// {"user", "password", "sshUser", "sshPassword", "sshKeyFile"}, each a string or null.
support::Json connectionCredentialsToJson(const ConnectionCredentials& credentials);
// {"type": "info"|"credentials", "id", "info"|"credentials", "lastConnected"}; lastConnected is
// "2016-05-01T12:34:56Z" (a fraction of 3, 6, 9 or 12 digits when there is one) or null.
support::Json storedConnectionToJson(const StoredConnection& stored);

inline constexpr std::string_view kConnectionCredentialsTypeName =
    "Lumra.Client.StoredConnection.ConnectionCredentials";

// The five members, each absent, null or a string; other members are ignored. Throws
// support::JsonDecodeError: "When parsing the constructor ConnectionCredentials of type
// Lumra.Client.StoredConnection.ConnectionCredentials expected Object but got Array." or
// "failed to parse field user: expected Text, encountered Number" (the first failing member).
ConnectionCredentials connectionCredentialsFromJson(const support::JsonIn& in);

// Reads "id", "lastConnected" (required, may be null), "type" (optional: absent or null is
// "info"), then "info" or "credentials", in that order; the first failure ends the reading.
// Throws support::JsonDecodeError: "expected StoredConnection, encountered Array" (not an
// object), "key \"id\" not present", "failed to parse field lastConnected: could not parse date:
// ...", "unknown StoredConnection type: Just \"Info\"", or a member reader's failure prefixed
// with "failed to parse field <key>: ".
StoredConnection storedConnectionFromJson(const support::JsonIn& in);

// "ConnectionCredentials {ccUser = Just \"u\", ccPassword = Just <hidden>, ...}" and
// "StoredConnectionInfo {scId = Bid \"...\", scInfo = ConnectionInfo {...}, scLastConnected =
// Just 2016-05-01T12:34:56Z}"; in parentheses at precedence 11 or more. Passwords never show.
std::string showsPrecConnectionCredentials(int precedence, const ConnectionCredentials& c);
std::string showsPrecStoredConnection(int precedence, const StoredConnection& stored);

}  // namespace lumra::client
