#include "Cache/SqliteDb.hpp"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "Support/Display/Display.hpp"

namespace lumra::cache {

namespace {

// SQLite stores a NaN bound to a REAL column as NULL, which would turn a NumberF NaN into NullF,
// so a NaN is bound instead as a blob of the double's 8 bytes, most significant first (payload
// kept), and such a blob reads back as that SQLFloat. Blobs sort after every number and text, so
// NaN sorts after the numbers of its column. Negative zero is bound as a double, which sorts with
// the zeros: a column without affinity keeps its sign, the REAL column of an earlier version kept
// it as 0. Files written while negative zero was kept as a blob still read it back (and sort it)
// as they did. The codec stores no other 8-byte blob (a date key has 11 bytes), so only a foreign
// file could hold one that reads this way.
constexpr std::size_t kDoubleBlobSize = sizeof(double);

bool boundAsBlob(double value) { return std::isnan(value); }
bool readFromBlob(double value) {
  return std::isnan(value) || (value == 0.0 && std::signbit(value));
}

std::string doubleBlob(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string bytes(kDoubleBlobSize, '\0');
  for (std::size_t i = 0; i < kDoubleBlobSize; ++i) {
    bytes[i] = static_cast<char>((bits >> (8 * (kDoubleBlobSize - 1 - i))) & 0xff);
  }
  return bytes;
}

std::optional<double> doubleFromBlob(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size != kDoubleBlobSize) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kDoubleBlobSize; ++i) bits = (bits << 8) | bytes[i];
  const auto value = std::bit_cast<double>(bits);
  if (!readFromBlob(value)) return std::nullopt;
  return value;
}

// A whole number as the integer it is, but for negative zero, which only a double holds: a
// column without affinity then stores it in as few bytes as a REAL column stores it, and keeps
// the sign of a zero, which a REAL column drops.
std::optional<std::int64_t> boundAsInteger(double value) {
  constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63
  if (!(value >= -kIntegerLimit && value < kIntegerLimit) || std::trunc(value) != value ||
      (value == 0.0 && std::signbit(value))) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// SQLite reports a disk without room as full, as the log's shared memory that could not grow, or
// as an I/O error whose system error says so.
bool lacksRoom(int resultCode, int systemError) noexcept {
  const int primary = resultCode & 0xff;
  return primary == SQLITE_FULL || resultCode == SQLITE_IOERR_SHMSIZE ||
         (primary == SQLITE_IOERR && (systemError == ENOSPC || systemError == EDQUOT));
}

std::string describe(int resultCode, const std::string& message, const std::string& operation) {
  return "SQLite " + operation + " failed (" + std::to_string(resultCode) + "): " + message;
}

}  // namespace

SQLError::SQLError(int resultCode, std::string sqliteMessage, std::string operation,
                   support::ErrorKind kind, int systemError)
    : support::Error(kind, describe(resultCode, sqliteMessage, operation)),
      resultCode_(resultCode),
      sqliteMessage_(std::move(sqliteMessage)),
      operation_(std::move(operation)),
      systemError_(systemError) {}

CacheBusyError::CacheBusyError(std::string operation, std::chrono::milliseconds waited,
                               bool abandoned)
    : support::Error(support::ErrorKind::External,
                     "The result cache is busy: " + operation + " waited " +
                         support::displaySeconds(waited) + " for another reader or writer" +
                         (abandoned ? " until its client had gone" : ", longer than allowed")),
      abandoned_(abandoned) {}

namespace {
std::atomic<std::uint64_t> busyRetries{0};
}  // namespace

std::uint64_t busyRetryCount() noexcept { return busyRetries.load(std::memory_order_relaxed); }
void countBusyRetry() noexcept { busyRetries.fetch_add(1, std::memory_order_relaxed); }

bool SQLError::isBusy() const noexcept {
  const int primary = resultCode_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool SQLError::noRoom() const noexcept { return lacksRoom(resultCode_, systemError_); }

void throwSqliteError(sqlite3* db, int resultCode, const char* operation) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode);
  // A result's file, -wal and -shm each take a descriptor when first read: with none left the
  // file "cannot be opened", though nothing is wrong with it.
  const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
  if ((resultCode & 0xff) == SQLITE_CANTOPEN && (systemError == EMFILE || systemError == ENFILE)) {
    throw SQLError(resultCode,
                   std::move(message) +
                       " (the back end has too many files open; try again once other requests "
                       "are done)",
                   operation, support::ErrorKind::Exhausted, systemError);
  }
  throw SQLError(resultCode, std::move(message), operation,
                 lacksRoom(resultCode, systemError) ? support::ErrorKind::Exhausted
                                                    : support::ErrorKind::External,
                 systemError);
}

namespace {

// The file's URI with SQLite's immutable parameter: the characters a URI path gives a meaning of
// its own are escaped.
std::string immutableUri(const std::string& pathUtf8) {
  std::string uri = "file:";
  for (const char c : pathUtf8) {
    if (c == '%' || c == '?' || c == '#') {
      constexpr const char* kHex = "0123456789abcdef";
      uri += '%';
      uri += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      uri += kHex[static_cast<unsigned char>(c) & 0xf];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

SqliteDb SqliteDb::open(const std::string& pathUtf8, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = pathUtf8;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnlyImmutable:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = immutableUri(pathUtf8);
      break;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  SqliteDb db{raw};  // owned even when the open failed: SQLite may hand back a handle anyway
  throwOnSqliteError(db.get(), rc, "open");
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

SqliteDb SqliteDb::openInMemory(std::string_view image) {
  // SQLite's memdb keeps a database in one block laid out as its file: what a file store leaves
  // is then one write away, with no lock, journal or page read and written on the way.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      "file:results?vfs=memdb", &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db{raw};
  throwOnSqliteError(db.get(), rc, "open");
  sqlite3_extended_result_codes(db.get(), 1);
  if (image.empty()) return db;
  const auto size = static_cast<sqlite3_int64>(image.size());
  // Handed over to SQLite, which frees it when the database closes or grows out of it.
  auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (bytes == nullptr) throw SQLError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM), "deserialize");
  std::memcpy(bytes, image.data(), image.size());
  throwOnSqliteError(
      db.get(),
      sqlite3_deserialize(db.get(), "main", bytes, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
      "deserialize");
  return db;
}

std::string_view SqliteDb::pages() const {
  sqlite3_int64 size = 0;
  const unsigned char* bytes = sqlite3_serialize(db_.get(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
  if (bytes == nullptr && size != 0) {
    throw SQLError(SQLITE_ERROR, "the database is not held in memory", "serialize");
  }
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

void SqliteDb::exec(std::string_view sql) const {
  const std::string text(sql);
  throwOnSqliteError(db_.get(), sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr),
                     "exec");
}

void SqliteDb::clearInterrupt() const noexcept {
  // Beginning a statement, while none is under way, is what clears it; one that fails to begin
  // (no memory) leaves it, as nothing else could take it back.
  try {
    exec("SELECT 1");
  } catch (...) {
  }
}

void SqliteDb::close() {
  const int rc = sqlite3_close(db_.get());
  if (rc != SQLITE_OK) throwOnSqliteError(db_.get(), rc, "close");
  (void)db_.release();
}

namespace {

sqlite3_file* mainFile(sqlite3* db, const char* operation) {
  sqlite3_file* file = nullptr;
  const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc != SQLITE_OK || file == nullptr || file->pMethods == nullptr) {
    throw SQLError(rc == SQLITE_OK ? SQLITE_MISUSE : rc, "no open database file", operation);
  }
  return file;
}

}  // namespace

std::string SqliteDb::readFile() const {
  constexpr const char* kOperation = "read file";
  sqlite3_file* file = mainFile(db_.get(), kOperation);
  sqlite3_int64 size = 0;
  int rc = file->pMethods->xFileSize(file, &size);
  if (rc != SQLITE_OK) throw SQLError(rc, sqlite3_errstr(rc), kOperation);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  rc = file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 0);
  if (rc != SQLITE_OK) throw SQLError(rc, sqlite3_errstr(rc), kOperation);
  return bytes;
}

bool SqliteDb::writeNewFileExclusively(std::string_view bytes) const {
  constexpr const char* kOperation = "write file";
  // Pages looked up in the connection's cache, found or not: none, while it has read nothing.
  int hits = 0;
  int misses = 0;
  int highest = 0;
  sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
  sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
  if (hits != 0 || misses != 0) return false;
  sqlite3_file* file = mainFile(db_.get(), kOperation);
  const sqlite3_io_methods& io = *file->pMethods;
  bool written = false;
  int rc = io.xLock(file, SQLITE_LOCK_SHARED);
  if (rc == SQLITE_OK) rc = io.xLock(file, SQLITE_LOCK_EXCLUSIVE);
  sqlite3_int64 size = -1;
  if (rc == SQLITE_OK) rc = io.xFileSize(file, &size);
  if (rc == SQLITE_OK && size == 0) {
    rc = io.xWrite(file, bytes.data(), static_cast<int>(bytes.size()), 0);
    written = rc == SQLITE_OK;
  }
  const int unlocked = io.xUnlock(file, SQLITE_LOCK_NONE);
  if (rc == SQLITE_OK) rc = unlocked;
  if (rc != SQLITE_OK) throw SQLError(rc, sqlite3_errstr(rc), kOperation);
  return written;
}

SqliteStatement SqliteStatement::prepare(const SqliteDb& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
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
          if (boundAsBlob(v.value)) {
            const std::string bytes = doubleBlob(v.value);
            return sqlite3_bind_blob64(s, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
          }
          if (const std::optional<std::int64_t> whole = boundAsInteger(v.value)) {
            return sqlite3_bind_int64(s, position, *whole);
          }
          return sqlite3_bind_double(s, position, v.value);
        } else if constexpr (std::is_same_v<T, SQLText>) {
          // Transient: the row's text may be gone before the next step.
          return sqlite3_bind_text64(s, position, v.value.data(), v.value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if constexpr (std::is_same_v<T, SQLBlob>) {
          return sqlite3_bind_blob64(s, position, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        } else {
          static_assert(std::is_same_v<T, SQLNull>);
          return sqlite3_bind_null(s, position);
        }
      },
      value);
  throwOnSqliteError(db_, rc, "bind");
}

void SqliteStatement::bindBorrowedText(int position, std::string_view text) {
  const int rc = sqlite3_bind_text64(statement_.get(), position, text.data(), text.size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
  throwOnSqliteError(db_, rc, "bind");
}

void SqliteStatement::bindBorrowedBlob(int position, std::string_view bytes) {
  const int rc =
      sqlite3_bind_blob64(statement_.get(), position, bytes.data(), bytes.size(), SQLITE_STATIC);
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
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, index));
      if (std::optional<double> kept = doubleFromBlob(bytes, size)) return SQLFloat{*kept};
      if (bytes == nullptr) return SQLBlob{};
      return SQLBlob{std::string(reinterpret_cast<const char*>(bytes), size)};
    }
    default:
      return SQLNull{};
  }
}

std::optional<SqlRow> CacheQuerySource::next() {
  SqlRow row;
  if (!nextInto(row)) return std::nullopt;
  return row;
}

bool CacheQuerySource::nextInto(SqlRow& row) {
  row.clear();
  if (!stepInPlace()) return false;
  const int count = statement_->columnCount();
  row.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) row.push_back(statement_->column(i));
  return true;
}

bool CacheQuerySource::stepInPlace() {
  if (done_) return false;
  if (!statement_) {
    statement_ = retryWhileBusy([&] { return SqliteStatement::prepare(*db_, sql_); });
  }
  if (!retryWhileBusy([&] { return statement_->step(); })) {
    close();
    return false;
  }
  return true;
}

void CacheQuerySource::close() noexcept {
  done_ = true;
  statement_.reset();
}

}  // namespace lumra::cache
