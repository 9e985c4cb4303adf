#pragma once
// ConnectionInfo: the settings from which a database connection is opened, as the front end
// sends them, the stored connections keep them and the connection dispatch reads them.
//
// Every field but ciType may be absent; texts are kept exactly as received (an empty text is
// present, not absent). The three secrets (ciPassword, ciSshPassword, ciBigQueryKey) travel in
// clear in both JSON forms, which the local front end needs; the display never shows them, so
// use it (never the JSON) in logs and messages.
// Threads: a plain value; all functions are pure.
#include <optional>
#include <string>
#include <string_view>

#include "Entity/Types/DbType.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::sql {

struct ConnectionInfo {
  std::optional<std::string> ciNickname;
  entity::DBType ciType = entity::DBType::DBPostgres;
  std::optional<std::string> ciHost;
  std::optional<std::string> ciPort;  // a text: the dispatch turns it into a number
  std::optional<std::string> ciDatabase;
  std::optional<std::string> ciUser;
  std::optional<std::string> ciPassword;  // secret
  std::optional<std::string> ciSshHost;
  std::optional<std::string> ciSshPort;  // a text
  std::optional<std::string> ciSshUser;
  std::optional<std::string> ciSshPassword;  // secret
  std::optional<std::string> ciSshKeyFile;
  std::optional<bool> ciUseSsh;
  std::optional<std::string> ciBigQueryKey;  // secret

  // Field by field; texts by their bytes, no folding or trimming.
  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// The record of that kind with every other field absent.
inline ConnectionInfo connectionInfoOfType(entity::DBType type) {
  ConnectionInfo info;
  info.ciType = type;
  return info;
}

// A JSON object with all fourteen members ("nickname", "type", "host", "port", "database",
// "user", "password", "sshHost", "sshPort", "sshUser", "sshPassword", "sshKeyFile", "useSsh",
// "bigQueryKey"); an absent value is written as null, never left out.
support::Json connectionInfoToJson(const ConnectionInfo& info);
// The same object as compact JSON text, members in that order, appended to out in one pass.
void appendConnectionInfoJson(std::string& out, const ConnectionInfo& info);
std::string connectionInfoToEncoding(const ConnectionInfo& info);

// Reads the fourteen members in that order; other members are ignored. Only "type" is
// required; a missing or null optional member is absent. The first failing member ends the
// reading: throws support::JsonDecodeError whose text() is one of
//   "When parsing the constructor ConnectionInfo of type Lumra.Sql.Types.ConnectionInfo
//    expected Object but got Array."
//   "When parsing the record ConnectionInfo of type Lumra.Sql.Types.ConnectionInfo the key type
//    was not present."
//   "failed to parse field port: expected Text, encountered Number" ("Bool" for "useSsh")
//   the kind reader's own text for a "type" that is not a kind ("expected DBType, encountered
//   Null", "DBType type unrecognized: \"Postgres\"").
ConnectionInfo connectionInfoFromJson(const support::JsonIn& in);

// "ConnectionInfo {ciNickname = Just \"prod\", ciType = DBPostgres, ..., ciPassword = Just
// <hidden>, ...}" followed by rest; in parentheses when precedence is 11 or more.
std::string showsPrecConnectionInfo(int precedence, const ConnectionInfo& info,
                                    std::string_view rest = {});
std::string showConnectionInfo(const ConnectionInfo& info);

}  // namespace lumra::sql
