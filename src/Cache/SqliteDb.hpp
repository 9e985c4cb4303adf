#pragma once
// Owners of the SQLite handles the cache uses (a connection and its prepared statements), the
// exception every failing SQLite call becomes, and the busy retry.
//
// A statement must be finalized before its connection is closed: keep a SqliteStatement in a
// narrower scope than its SqliteDb (or declared after it), so destruction finalizes it first.
// Threads: a connection and its statements are used by one thread at a time.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Cache/SqlValue.hpp"
#include "Support/Error.hpp"

namespace lumra::cache {

// A failed SQLite call: its result code, the message the connection reports, the operation that
// was attempted ("open", "prepare", "step", ...) and the system's error number (errno) SQLite
// reported beside an I/O error (0 otherwise). Its kind is External, or Exhausted for a file that
// could not be opened because the process had no descriptor left, and for a disk without room
// (noRoom): a request is then refused for now, as one the server has no room for, rather than
// failed.
class SQLError : public support::Error {
 public:
  SQLError(int resultCode, std::string sqliteMessage, std::string operation,
           support::ErrorKind kind = support::ErrorKind::External, int systemError = 0);
  int resultCode() const noexcept { return resultCode_; }
  const std::string& sqliteMessage() const noexcept { return sqliteMessage_; }
  const std::string& operation() const noexcept { return operation_; }
  int systemError() const noexcept { return systemError_; }
  // SQLITE_BUSY or SQLITE_LOCKED (primary codes, extended codes included).
  bool isBusy() const noexcept;
  // The disk had no room for what the call had to write: SQLITE_FULL, the log's shared memory
  // that could not grow (SQLITE_IOERR_SHMSIZE), or another I/O error of ENOSPC or EDQUOT.
  bool noRoom() const noexcept;

 private:
  int resultCode_;
  std::string sqliteMessage_;
  std::string operation_;
  int systemError_;
};

// How many times retryWhileBusyFor has repeated an action that found the database busy or locked,
// in this process so far (a diagnostic: tests see that the retry path ran). Any thread.
std::uint64_t busyRetryCount() noexcept;
void countBusyRetry() noexcept;

// A busy wait that ends: after limit at the latest, or at the first pause after abandoned()
// turns true (the client that asked has gone). Empty abandoned: only the limit ends it.
struct BusyWait {
  std::chrono::milliseconds limit = std::chrono::seconds(15);
  std::function<bool()> abandoned;
};

// What retryWhileBusyWithin throws when its wait ends before the database was free. Says which
// end it was; the message names the operation and how long was waited, never a path.
class CacheBusyError : public support::Error {
 public:
  CacheBusyError(std::string operation, std::chrono::milliseconds waited, bool abandoned);
  bool abandoned() const noexcept { return abandoned_; }

 private:
  bool abandoned_;
};

// Runs action until it does not fail with a busy or locked SQLError; other failures pass through
// unchanged. With a wait, the pause starts at 1 ms and doubles up to 64 ms, so a long wait costs
// next to no CPU, and the wait ends as it says: then CacheBusyError is thrown (operation names
// what was waited for). Without one, the pause is 500 microseconds and there is no end.
//
// The unbounded wait is the store's and the readers': the store's commit and its stored mark are
// never given up (its rows would be lost while their run has said they are coming), and what
// they wait for is always brief, since no result is read before it is marked whole and a reader
// of a write-ahead-log file takes no lock a writer needs. Readers meet only the moment of a
// commit. What can be held for long against a writer (a sort index behind an export under a
// rollback journal) is the bounded case.
template <typename Action>
auto retryWhileBusyFor(const BusyWait* wait, std::string_view operation, Action&& action)
    -> decltype(action()) {
  using Pause = std::chrono::steady_clock::duration;
  const Pause longest = wait != nullptr ? Pause(std::chrono::milliseconds(64))
                                        : Pause(std::chrono::microseconds(500));
  Pause pause = wait != nullptr ? Pause(std::chrono::milliseconds(1)) : longest;
  // Only a wait that ends reads the clock: the unbounded retry wraps the step of every row read.
  const auto start =
      wait != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const auto deadline = wait != nullptr ? start + wait->limit : start;
  for (;;) {
    try {
      return action();
    } catch (const SQLError& e) {
      if (!e.isBusy()) throw;
    }
    countBusyRetry();
    Pause sleep = pause;
    if (wait != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      const bool abandoned = wait->abandoned && wait->abandoned();
      if (abandoned || now >= deadline) {
        throw CacheBusyError(std::string(operation),
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - start),
                             abandoned);
      }
      sleep = std::min(sleep, Pause(deadline - now));
    }
    std::this_thread::sleep_for(sleep);
    pause = std::min(pause * 2, longest);
  }
}

// retryWhileBusyFor without an end.
template <typename Action>
auto retryWhileBusy(Action&& action) -> decltype(action()) {
  return retryWhileBusyFor(nullptr, {}, std::forward<Action>(action));
}

// retryWhileBusyFor with wait.
template <typename Action>
auto retryWhileBusyWithin(const BusyWait& wait, std::string_view operation, Action&& action)
    -> decltype(action()) {
  return retryWhileBusyFor(&wait, operation, std::forward<Action>(action));
}

struct SqliteClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// How a cache database is opened.
enum class OpenMode {
  ReadWriteCreate,  // the store: a new file
  ReadWrite,        // readers: an existing file only, so a read never recreates a removed result
  // Readers of a file nobody can write any more (its folder is read-only): no lock, no journal,
  // no write-ahead log and its shared memory, which could not be made beside the file.
  ReadOnlyImmutable,
};

// An open connection. Moves, does not copy.
class SqliteDb {
 public:
  // Throws SQLError ("open"): also for a missing file under OpenMode::ReadWrite.
  static SqliteDb open(const std::string& pathUtf8, OpenMode mode);
  // A database of the connection's own in memory (no file, shared with nobody) that starts out as
  // image, a database file's bytes, or empty. Its pages are laid out as a file's, header
  // included, so pages() can be written out as one. Throws SQLError ("open", "deserialize").
  static SqliteDb openInMemory(std::string_view image = {});

  sqlite3* get() const noexcept { return db_.get(); }
  // One-step execute of a statement that returns no rows. Throws SQLError (operation "exec").
  void exec(std::string_view sql) const;
  // Closes now; a close that fails (unfinalized statements) throws SQLError ("close") and leaves
  // the handle to the destructor. Requires: not closed yet.
  void close();
  // Takes back an interrupt that came after the connection's last statement had checked for
  // one: SQLite keeps it until a statement next begins, and a close under it stops copying the
  // log into the file, which leaves the log and its shared memory beside it.
  // Requires: no statement of the connection is under way, and no interrupt can come meanwhile.
  void clearInterrupt() const noexcept;

  // The main database file's bytes, read through the connection's own handle of the file and
  // past its page cache. Throws SQLError ("read file").
  // Requires: the connection holds a lock that keeps writers out.
  std::string readFile() const;
  // Writes bytes as the whole main database file under the file's exclusive lock, through the
  // connection's own handle and its locks (a descriptor of the caller's, once closed, would drop
  // every lock the process holds on the file). Only while the file is empty and the connection
  // has read nothing of it, so no page it holds can be stale: false, writing nothing, otherwise.
  // Throws SQLError ("write file"; busy while another connection holds a lock on the file).
  // Requires: the connection has no transaction open.
  bool writeNewFileExclusively(std::string_view bytes) const;
  // The bytes of a database made by openInMemory, as a file of it would hold them; valid until
  // the database next changes or closes. Throws SQLError ("serialize").
  // Requires: no transaction is open.
  std::string_view pages() const;

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, SqliteClose> db_;
};

// Throws SQLError for the result code. Requires: it is a failure (not OK, ROW or DONE).
[[noreturn]] void throwSqliteError(sqlite3* db, int resultCode, const char* operation);
// Throws SQLError for a result code other than OK, ROW and DONE. Inline: it checks every bind and
// step of a store.
inline void throwOnSqliteError(sqlite3* db, int resultCode, const char* operation) {
  if (resultCode == SQLITE_OK || resultCode == SQLITE_ROW || resultCode == SQLITE_DONE) return;
  throwSqliteError(db, resultCode, operation);
}

struct SqliteFinalize {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// A prepared statement. Borrows its connection, which must outlive it. Moves, does not copy.
class SqliteStatement {
 public:
  // Throws SQLError ("prepare").
  static SqliteStatement prepare(const SqliteDb& db, std::string_view sql);

  // true on a row, false when done. Throws SQLError ("step").
  bool step();
  // Ignores the result code: a failed step has already been reported.
  void reset() noexcept { sqlite3_reset(statement_.get()); }
  // Binds a value to a 1-based parameter. A NaN is bound as a blob of its 8 bytes (big-endian),
  // since SQLite would store it as NULL; column() reads that blob back as the same double. A
  // whole double within the 64-bit integers is bound as that integer (as small as a REAL column
  // stores it), but negative zero as a double (a REAL column stores it as 0, a column without
  // affinity keeps its sign).
  // Throws SQLError ("bind").
  void bind(int position, const SQLValue& value);
  // Binds the text without a copy: SQLite reads it in place when the statement is stepped, so a
  // cell of hundreds of megabytes is not held twice. Throws SQLError ("bind").
  // Requires: the text stays valid and unchanged until the next step() has returned, and every
  // parameter bound so is bound anew before any later step().
  void bindBorrowedText(int position, std::string_view text);
  // The same for a blob's bytes, under the same requirement.
  void bindBorrowedBlob(int position, std::string_view bytes);
  int columnCount() const noexcept { return sqlite3_column_count(statement_.get()); }
  // The handle, for reading a stepped row's cells in place. Null once finalized.
  sqlite3_stmt* get() const noexcept { return statement_.get(); }
  // The cell in the storage class SQLite reports for it, except that an 8-byte blob holding the
  // bits of a NaN or of negative zero (as files of an earlier version hold) is that SQLFloat.
  // Requires: step() returned true.
  SQLValue column(int index) const;
  // Releases now (the result code is ignored); later calls are no-ops.
  void finalize() noexcept { statement_.reset(); }
  bool finalized() const noexcept { return !statement_; }

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, SqliteFinalize> statement_;
};

// The raw rows of one statement without parameters, pulled one step at a time: the first pull
// prepares the text, each pull steps once and reads the row's cells by their storage classes,
// and the statement is finalized as soon as SQLite reports the end, on close(), or when the
// source is destroyed, whichever comes first. Preparing and stepping wait out busy or locked
// answers (retryWhileBusy); other SQLite failures throw SQLError.
// Borrows its connection, which must outlive it. Moves, does not copy.
class CacheQuerySource {
 public:
  CacheQuerySource(const SqliteDb& db, std::string sql) : db_(&db), sql_(std::move(sql)) {}

  // The next row; nullopt once the statement is done or the source closed. Throws SQLError.
  std::optional<SqlRow> next();
  // The same into row, whose storage is reused from row to row (its cells are replaced); false,
  // row cleared, once done. Throws SQLError.
  bool nextInto(SqlRow& row);
  // Steps to the next row and leaves its cells in the statement (statement()) for the caller to
  // read in place; false once done. Throws SQLError.
  bool stepInPlace();
  // Requires: the last stepInPlace() returned true.
  const SqliteStatement& statement() const noexcept { return *statement_; }
  // Finalizes now, if still open; later pulls yield nothing.
  void close() noexcept;

 private:
  const SqliteDb* db_;
  std::string sql_;
  std::optional<SqliteStatement> statement_;
  bool done_ = false;
};

// A source over db for sql; nothing runs until the first pull.
inline CacheQuerySource sourceCacheQuery(const SqliteDb& db, std::string sql) {
  return CacheQuerySource(db, std::move(sql));
}

}  // namespace lumra::cache
