#include "Entity/Types/DbType.hpp"

#include <string>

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

bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Runs of kinds by index with a step; a step of zero would repeat one kind for ever, so it
// yields that kind once.
std::vector<DBType> runByIndex(int from, int step, int last) {
  std::vector<DBType> run;
  if (step == 0) {
    if (from <= last) run.push_back(static_cast<DBType>(from));
    return run;
  }
  for (int index = from; step > 0 ? index <= last : index >= last; index += step) {
    run.push_back(static_cast<DBType>(index));
  }
  return run;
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
    rest = trim(rest.substr(1, rest.size() - 2));
  }
  return enumFromText<DBType>(kConstructorNames, rest);
}

int dbTypeIndex(DBType kind) noexcept { return static_cast<int>(kind); }

DBType dbTypeFromIndex(std::int64_t index) {
  const int highest = dbTypeIndex(kMaxDBType);
  if (index < 0 || index > highest) {
    throw DBTypeEnumError("toEnum{DBType}: tag (" + std::to_string(index) +
                          ") is outside of enumeration's range (0," + std::to_string(highest) +
                          ")");
  }
  return static_cast<DBType>(index);
}

DBType succDBType(DBType kind) {
  if (kind == kMaxDBType) {
    throw DBTypeEnumError("succ{DBType}: tried to take `succ' of last tag in enumeration");
  }
  return static_cast<DBType>(dbTypeIndex(kind) + 1);
}

DBType predDBType(DBType kind) {
  if (kind == kMinDBType) {
    throw DBTypeEnumError("pred{DBType}: tried to take `pred' of first tag in enumeration");
  }
  return static_cast<DBType>(dbTypeIndex(kind) - 1);
}

std::vector<DBType> dbTypesFrom(DBType from) {
  return runByIndex(dbTypeIndex(from), 1, dbTypeIndex(kMaxDBType));
}

std::vector<DBType> dbTypesFromTo(DBType from, DBType to) {
  return runByIndex(dbTypeIndex(from), 1, dbTypeIndex(to));
}

std::vector<DBType> dbTypesFromThen(DBType from, DBType then) {
  const int step = dbTypeIndex(then) - dbTypeIndex(from);
  const DBType last = step >= 0 ? kMaxDBType : kMinDBType;
  return runByIndex(dbTypeIndex(from), step, dbTypeIndex(last));
}

std::vector<DBType> dbTypesFromThenTo(DBType from, DBType then, DBType to) {
  const int step = dbTypeIndex(then) - dbTypeIndex(from);
  if (step == 0) {
    return dbTypeIndex(from) <= dbTypeIndex(to) ? std::vector<DBType>{from} : std::vector<DBType>{};
  }
  return runByIndex(dbTypeIndex(from), step, dbTypeIndex(to));
}

}  // namespace lumra::entity
