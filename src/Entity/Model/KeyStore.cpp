#include "Entity/Model/KeyStore.hpp"

#include <memory>
#include <string>

namespace lumra::entity {
namespace {

struct StatementFinalize {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

constexpr std::string_view kSavepoint = "lumra_cascade";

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

StatementPtr prepare(sqlite3* db, const std::string& sql, std::string_view what) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  StatementPtr stmt{raw};
  throwOnSqliteError(db, rc, what);
  return stmt;
}

void bindValue(sqlite3* db, sqlite3_stmt* stmt, const PersistValue& value) {
  const auto bindText = [&](const std::string& text) {
    return sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  };
  int rc = SQLITE_OK;
  if (value.isNull()) {
    rc = sqlite3_bind_null(stmt, 1);
  } else if (const auto* i = value.get<PersistInt64>()) {
    rc = sqlite3_bind_int64(stmt, 1, i->value);
  } else if (const auto* t = value.get<PersistText>()) {
    rc = bindText(t->value);
  } else if (const auto* d = value.get<PersistDbSpecific>()) {
    rc = bindText(d->value);
  } else {
    const auto text = textFromStoredValue(value);
    if (!text) throw PersistenceError("value cannot be bound: " + text.failureText());
    rc = bindText(text.value());
  }
  throwOnSqliteError(db, rc, "bind");
}

PersistValue columnValue(sqlite3_stmt* stmt) {
  switch (sqlite3_column_type(stmt, 0)) {
    case SQLITE_INTEGER:
      return PersistInt64{sqlite3_column_int64(stmt, 0)};
    case SQLITE_NULL:
      return PersistNull{};
    default: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const int size = sqlite3_column_bytes(stmt, 0);
      return PersistText{data ? std::string(data, static_cast<std::size_t>(size)) : std::string()};
    }
  }
}

void execPlain(sqlite3* db, const std::string& sql, std::string_view what) {
  const StatementPtr stmt = prepare(db, sql, what);
  throwOnSqliteError(db, sqlite3_step(stmt.get()), what);
}

}  // namespace

void SqliteKeyStore::deleteByKey(std::string_view table, std::string_view keyColumn,
                                 const PersistValue& key) {
  const std::string sql =
      "DELETE FROM " + quoteIdentifier(table) + " WHERE " + quoteIdentifier(keyColumn) + " = ?";
  const StatementPtr stmt = prepare(db_, sql, "prepare delete");
  bindValue(db_, stmt.get(), key);
  throwOnSqliteError(db_, sqlite3_step(stmt.get()), "delete");
}

std::vector<PersistValue> SqliteKeyStore::selectKeys(std::string_view table,
                                                     std::string_view keyColumn,
                                                     std::string_view filterColumn,
                                                     const PersistValue& value) {
  const std::string sql = "SELECT " + quoteIdentifier(keyColumn) + " FROM " +
                          quoteIdentifier(table) + " WHERE " + quoteIdentifier(filterColumn) +
                          " = ?";
  const StatementPtr stmt = prepare(db_, sql, "prepare select");
  bindValue(db_, stmt.get(), value);
  std::vector<PersistValue> keys;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    throwOnSqliteError(db_, rc, "select");
    if (rc != SQLITE_ROW) break;
    keys.push_back(columnValue(stmt.get()));
  }
  return keys;
}

void SqliteKeyStore::beginScope() {
  execPlain(db_, "SAVEPOINT " + std::string(kSavepoint), "begin cascade");
}

void SqliteKeyStore::commitScope() {
  execPlain(db_, "RELEASE " + std::string(kSavepoint), "commit cascade");
}

void SqliteKeyStore::rollbackScope() noexcept {
  const std::string sql =
      "ROLLBACK TO " + std::string(kSavepoint) + "; RELEASE " + std::string(kSavepoint);
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace lumra::entity
