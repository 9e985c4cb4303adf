#pragma once
// DBType: the kind of database a connection talks to.
//
// A kind has two text forms: the lower-case text form of dbTypeTexts, used in JSON and in stored
// records, and its constructor name ("DBMySQL"), used for display and on the lex command line.
// The declaration order is the index order (0 to 6) and the sort order, so the built-in
// comparison operators and std::hash of the enum are the kind's order and hash.
// Threads: all functions are pure.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "Entity/Types/EnumText.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {

enum class DBType {
  DBPostgres,
  DBRedshift,
  DBGreenplum,
  DBMySQL,
  DBBigQuery,
  DBSqlServer,
  DBSqlWarehouse,
};

inline constexpr std::array<EnumTextPair<DBType>, 7> dbTypeTexts{{
    {DBType::DBPostgres, "postgres"},
    {DBType::DBRedshift, "redshift"},
    {DBType::DBGreenplum, "greenplum"},
    {DBType::DBMySQL, "mysql"},
    {DBType::DBBigQuery, "bigquery"},
    {DBType::DBSqlServer, "sqlserver"},
    {DBType::DBSqlWarehouse, "sqlwarehouse"},
}};

inline constexpr DBType kMinDBType = DBType::DBPostgres;
inline constexpr DBType kMaxDBType = DBType::DBSqlWarehouse;

// The text form ("sqlserver"); the JSON and stored forms hold this text.
std::string_view dbTypeText(DBType kind) noexcept;
// The kind whose text form is exactly text; nullopt otherwise.
std::optional<DBType> dbTypeFromText(std::string_view text) noexcept;

// The constructor name ("DBMySQL").
std::string_view showDBType(DBType kind) noexcept;
// Reads a whole word as a constructor name: case-sensitive, optionally inside any number of
// balanced parentheses, white space allowed around the name and each parenthesis, nothing else.
// The text forms are not accepted. nullopt when the word is not exactly one kind.
std::optional<DBType> readDBType(std::string_view word) noexcept;

// Raised by the enumeration operations when asked for a kind that does not exist.
class DBTypeEnumError : public support::Error {
 public:
  explicit DBTypeEnumError(const std::string& message)
      : support::Error(support::ErrorKind::Internal, message) {}
};

int dbTypeIndex(DBType kind) noexcept;
// The kind of index 0 to 6. Throws DBTypeEnumError for any other index.
DBType dbTypeFromIndex(std::int64_t index);
// The next higher / lower kind. Throws DBTypeEnumError at the highest / lowest kind.
DBType succDBType(DBType kind);
DBType predDBType(DBType kind);

// from, then every higher kind.
std::vector<DBType> dbTypesFrom(DBType from);
// from up to to ascending; empty when to is lower than from.
std::vector<DBType> dbTypesFromTo(DBType from, DBType to);
// from, then, ... continuing with the step (then - from) as far as the last kind in that
// direction (DBSqlWarehouse going up or staying, DBPostgres going down).
std::vector<DBType> dbTypesFromThen(DBType from, DBType then);
// As dbTypesFromThen, but stopping at to; empty when from already lies beyond to.
std::vector<DBType> dbTypesFromThenTo(DBType from, DBType then, DBType to);

// The JSON form: the string of the text form.
inline support::Json dbTypeToJSON(DBType kind) { return enumToJSON<DBType>(dbTypeTexts, kind); }
// Throws support::JsonDecodeError ("expected DBType, encountered Number", "DBType type
// unrecognized: \"MySQL\"").
inline DBType dbTypeFromJSON(const support::JsonIn& in) {
  return enumFromJSON<DBType>(in, "DBType", dbTypeTexts);
}
// The stored form: a text value of the text form.
inline PersistValue dbTypeToPersistValue(DBType kind) {
  return enumToPersistValue<DBType>(dbTypeTexts, kind);
}
inline Read<DBType> dbTypeFromPersistValue(const PersistValue& value) {
  return enumFromPersistValue<DBType>(dbTypeTexts, value);
}

// One kind chosen uniformly from the seven.
template <typename Rng>
DBType randomDBType(Rng& rng) {
  std::uniform_int_distribution<int> pick(0, dbTypeIndex(kMaxDBType));
  return static_cast<DBType>(pick(rng));
}

}  // namespace lumra::entity
