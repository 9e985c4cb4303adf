#include "Cache/SqliteDb.hpp"

#include <utility>

namespace lumra::cache {

namespace {

std::string describe(int resultCode, const std::string& message, const std::string& operation) {
  return "SQLite " + operation + " failed (" + std::to_string(resultCode) + "): " + message;
}

}  // namespace

SQLError::SQLError(int resultCode, std::string sqliteMessage, std::string operation)
    : support::Error(support::ErrorKind::External,
                     describe(resultCode, sqliteMessage, operation)),
      resultCode_(resultCode),
      sqliteMessage_(std::move(sqliteMessage)),
      operation_(std::move(operation)) {}

bool SQLError::isBusy() const noexcept {
  const int primary = resultCode_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void throwOnSqliteError(sqlite3* db, int resultCode, const char* operation) {
  if (resultCode == SQLITE_OK || resultCode == SQLITE_ROW || resultCode == SQLITE_DONE) return;
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode);
  throw SQLError(resultCode, std::move(message), operation);
}

SqliteDb SqliteDb::open(const std::string& pathUtf8, OpenMode mode) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(pathUtf8.c_str(), &raw, flags, nullptr);
  SqliteDb db{raw};  // owned even when the open failed: SQLite may hand back a handle anyway
  throwOnSqliteError(db.get(), rc, "open");
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

void SqliteDb::exec(std::string_view sql) const {
  const std::string text(sql);
  throwOnSqliteError(db_.get(), sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr),
                     "exec");
}

void SqliteDb::close() {
  const int rc = sqlite3_close(db_.get());
  if (rc != SQLITE_OK) throwOnSqliteError(db_.get(), rc, "close");
  (void)db_.release();
}

SqliteStatement SqliteStatement::prepare(const SqliteDb& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    nullptr);
  SqliteStatement statement{db.get(), raw};
  throwOnSqliteError(db.get(), rc, "prepare");
  return statement;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throwOnSqliteError(db_, rc, "step");
  return false;
}

void SqliteStatement::bind(int position, const SQLValue& value) {
  sqlite3_stmt* s = statement_.get();
  const int rc = std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SQLInteger>) {
          return sqlite3_bind_int64(s, position, v.value);
        } else if constexpr (std::is_same_v<T, SQLFloat>) {
          return sqlite3_bind_double(s, position, v.value);
        } else if constexpr (std::is_same_v<T, SQLText>) {
          // Transient: the row's text may be gone before the next step.
          return sqlite3_bind_text64(s, position, v.value.data(), v.value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if constexpr (std::is_same_v<T, SQLBlob>) {
          return sqlite3_bind_blob64(s, position, v.bytes.data(), v.bytes.size(),
                                     SQLITE_TRANSIENT);
        } else {
          static_assert(std::is_same_v<T, SQLNull>);
          return sqlite3_bind_null(s, position);
        }
      },
      value);
  throwOnSqliteError(db_, rc, "bind");
}

SQLValue SqliteStatement::column(int index) const {
  sqlite3_stmt* s = statement_.get();
  switch (sqlite3_column_type(s, index)) {
    case SQLITE_INTEGER:
      return SQLInteger{sqlite3_column_int64(s, index)};
    case SQLITE_FLOAT:
      return SQLFloat{sqlite3_column_double(s, index)};
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
      if (text == nullptr) return SQLText{};
      return SQLText{std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, index)))};
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, index));
      return SQLBlob{bytes != nullptr ? std::string(bytes, size) : std::string()};
    }
    default:
      return SQLNull{};
  }
}

}  // namespace lumra::cache
