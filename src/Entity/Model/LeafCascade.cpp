#include "Entity/Model/LeafCascade.hpp"

#include <memory>

namespace lumra::entity {

namespace {

struct StatementFinalize {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

void throwOnSqliteError(sqlite3* db, int rc, std::string_view what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  throw PersistenceError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// An identifier in double quotes, inner quotes doubled.
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void bindKey(sqlite3* db, sqlite3_stmt* stmt, const PersistValue& key) {
  int rc = SQLITE_OK;
  if (const auto* i = key.get<PersistInt64>()) {
    rc = sqlite3_bind_int64(stmt, 1, i->value);
  } else if (const auto* t = key.get<PersistText>()) {
    rc = sqlite3_bind_text(stmt, 1, t->value.data(), static_cast<int>(t->value.size()),
                           SQLITE_TRANSIENT);
  } else if (const auto* d = key.get<PersistDbSpecific>()) {
    rc = sqlite3_bind_text(stmt, 1, d->value.data(), static_cast<int>(d->value.size()),
                           SQLITE_TRANSIENT);
  } else {
    const auto text = textFromStoredValue(key);
    if (!text) throw PersistenceError("key cannot be bound: " + text.failureText());
    rc = sqlite3_bind_text(stmt, 1, text.value().data(), static_cast<int>(text.value().size()),
                           SQLITE_TRANSIENT);
  }
  throwOnSqliteError(db, rc, "bind key");
}

}  // namespace

void SqliteKeyDeleter::deleteByKey(std::string_view table, std::string_view keyColumn,
                                   const PersistValue& key) {
  const std::string sql =
      "DELETE FROM " + quoteIdentifier(table) + " WHERE " + quoteIdentifier(keyColumn) + " = ?";
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  StatementPtr stmt{raw};
  throwOnSqliteError(db_, rc, "prepare delete");
  bindKey(db_, stmt.get(), key);
  throwOnSqliteError(db_, sqlite3_step(stmt.get()), "delete");
}

bool isLeafEntity(EntityName entity) {
  switch (entity) {
    case EntityName::User:
    case EntityName::Team:
    case EntityName::RemoteConnection:
    case EntityName::HostedConnection:
    case EntityName::Query:
    case EntityName::Folder:
    case EntityName::Run:
    case EntityName::Dataset:
    case EntityName::Snapshot:
      return false;
    default:
      return true;
  }
}

void deleteLeafCascade(KeyDeleter& store, EntityName entity, const PersistValue& key) {
  if (!isLeafEntity(entity)) {
    throw support::Error(support::ErrorKind::Internal,
                         "not a leaf entity: " + entityDef(entity).entityModelName);
  }
  const EntityDef& def = entityDef(entity);
  const std::string column = def.hasNaturalKey() ? def.keyFields().front().fieldDB : "id";
  store.deleteByKey(def.entityDB, column, key);
}

}  // namespace lumra::entity
