#pragma once
// BaseConnectionInfo: a database connection described without its login credentials (the
// connection of a queued run-query job): kind, nickname, address, database, SSH endpoint and the
// BigQuery service-account key.
//
// The JSON text has nine members, always all written ("type" first, absent values as null). The
// stored form is that text in a "json" column, except that the service-account key is sealed
// with the credential cipher: "bigQueryKey" then holds the envelope object in place of the key.
// A stored key written as a plain string before keys were sealed still reads back.
// There is deliberately no display form: the key is a secret and must not reach logs.
// Threads: an immutable value; every function here is pure apart from the cipher it is given.
#include <optional>
#include <string>

#include "Entity/Types/CredentialCipher.hpp"
#include "Entity/Types/DbType.hpp"
#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

struct BaseConnectionInfo {
  DBType type = DBType::DBPostgres;
  std::optional<std::string> nickname;
  std::optional<std::string> host;
  // Ports are texts; their digits are not checked.
  std::optional<std::string> port;
  std::optional<std::string> database;
  std::optional<bool> useSsh;
  std::optional<std::string> sshHost;
  std::optional<std::string> sshPort;
  // A credential: sealed in the stored form.
  std::optional<std::string> bigQueryKey;

  friend bool operator==(const BaseConnectionInfo&, const BaseConnectionInfo&) = default;
};

// The compact JSON text, written directly: {"type":"mysql","nickname":null,...} in field order.
std::string baseConnectionInfoToEncoding(const BaseConnectionInfo& info);

// Reads the members in field order; the first failure ends the reading. Throws
// support::JsonDecodeError: a non-object with "When parsing the constructor BaseConnectionInfo of
// type Lumra.Entity.Types.BaseConnectionInfo.BaseConnectionInfo expected Object but got Array.",
// a missing "type" with the record's missing-key text, a bad "type" with the database-kind
// reader's text (both at the object's path), and an optional member of the wrong kind with
// "failed to parse field port: expected Text, encountered Number" at that member's path.
// Null reads as absent; other members are ignored.
BaseConnectionInfo baseConnectionInfoFromJSON(const support::JsonIn& in);

// SqlOther "json".
SqlType baseConnectionInfoSqlType();
// The JSON text with the key sealed by cipher, as a database-specific value. Throws what
// cipher.encrypt throws.
PersistValue baseConnectionInfoToPersistValue(const BaseConnectionInfo& info,
                                              const CredentialCipher& cipher);
// The JSON-field reading of a stored description, opening a sealed key with cipher. An envelope
// that does not open fails with "failed to parse field bigQueryKey: the key could not be
// decrypted" at $.bigQueryKey. Never throws.
Read<BaseConnectionInfo> baseConnectionInfoFromPersistValue(const PersistValue& value,
                                                            const CredentialCipher& cipher);

}  // namespace lumra::entity
