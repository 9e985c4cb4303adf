/*
 * Converts database kinds to and from their texts, constructor names and positions, and steps
 * through them in order. Text lookups search a table and answer nullopt for an unknown word,
 * whereas position and neighbour steps throw DBTypeEnumError at the ends. The casts between DBType
 * and int need the enumerators to be numbered from 0 to kMaxDBType without gaps.
 */
#include "Entity/Types/DbType.hpp"

#include <string>

#include "Support/Enumeration.hpp"

namespace lumra::entity {
namespace {

constexpr std::array<EnumTextPair<DBType>, 7> kConstructorNames{{
    {DBType::DBPostgres, "DBPostgres"},
    {DBType::DBRedshift, "DBRedshift"},
    {DBType::DBGreenplum, "DBGreenplum"},
    {DBType::DBMySQL, "DBMySQL"},
    {DBType::DBBigQuery, "DBBigQuery"},
    {DBType::DBSqlServer, "DBSqlServer"},
    {DBType::DBSqlWarehouse, "DBSqlWarehouse"},
}};

// A fixed set of six characters, so the result does not depend on the locale.
bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view dbTypeText(DBType kind) noexcept { return enumToText<DBType>(dbTypeTexts, kind); }

std::optional<DBType> dbTypeFromText(std::string_view text) noexcept {
  return enumFromText<DBType>(dbTypeTexts, text);
}

std::string_view showDBType(DBType kind) noexcept {
  return enumToText<DBType>(kConstructorNames, kind);
}

std::optional<DBType> readDBType(std::string_view word) noexcept {
  std::string_view rest = trim(word);
  // Peel balanced pairs of parentheses from the outside in; white space may stand around each.
  while (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    // For "( (DBMySQL) )" the first pass leaves "(DBMySQL)" and the second "DBMySQL". An unmatched
    // parenthesis stays in the text, which then equals no name and gives nullopt.
    rest = trim(rest.substr(1, rest.size() - 2));
  }
  return enumFromText<DBType>(kConstructorNames, rest);
}

int dbTypeIndex(DBType kind) noexcept { return static_cast<int>(kind); }

DBType dbTypeFromIndex(std::int64_t index) {
  const int highest = dbTypeIndex(kMaxDBType);
  // Checked on the 64-bit value before the cast, so a large index cannot wrap round to a valid
  // kind.
  if (index < 0 || index > highest) {
    throw DBTypeEnumError(support::enumPositionFailureText("DBType", index, highest));
  }
  return static_cast<DBType>(index);
}

DBType succDBType(DBType kind) {
  // The last kind has to be stopped here, as adding 1 would produce a value that names no
  // enumerator.
  if (kind == kMaxDBType) throw DBTypeEnumError(support::enumSuccFailureText("DBType"));
  return static_cast<DBType>(dbTypeIndex(kind) + 1);
}

DBType predDBType(DBType kind) {
  if (kind == kMinDBType) throw DBTypeEnumError(support::enumPredFailureText("DBType"));
  return static_cast<DBType>(dbTypeIndex(kind) - 1);
}

std::vector<DBType> dbTypesFrom(DBType from) { return support::enumFrom(from, kMaxDBType); }

std::vector<DBType> dbTypesFromTo(DBType from, DBType to) { return support::enumFromTo(from, to); }

// The caller gives no end, so kMaxDBType is passed as the bound.
std::vector<DBType> dbTypesFromThen(DBType from, DBType then) {
  return support::enumFromThen(from, then, kMaxDBType);
}

std::vector<DBType> dbTypesFromThenTo(DBType from, DBType then, DBType to) {
  return support::enumFromThenTo(from, then, to);
}

}  // namespace lumra::entity
