#pragma once
// Stores one result's rows in its own SQLite database file while they arrive: the file is made
// anew, the table `cache` created, and the rows inserted through prepared statements inside one
// transaction, many rows to a statement where an append brings enough of them (a statement's own
// steps cost SQLite about as much as the values of several rows).
//
// Failure channels: a row that does not fit the columns is a failure value (the codec's text)
// and stops the store; SQLite and file-system failures are exceptions. Once stopped, or when the
// store is destroyed before finish(), the transaction is discarded: the file keeps an empty
// table `cache`.
//
// The file says how far its store got (storedRowsOf): the table is committed with a mark that a
// store began, and finish(), once the rows' transaction is committed, changes it in a
// transaction of its own to the mark that every row is stored. A file whose store was cut short (a
// crash, a failed append) can therefore never pass for a whole result, whatever else the result's
// folder holds; nor can one whose rows stopped before their end (a cancel) and whose store was
// finished all the same, so that what came is read: that one keeps the mark that its store began.
// Threads: one thread at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/CacheRowCodec.hpp"
#include "Cache/SqliteDb.hpp"
#include "Cache/StoreTemplates.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/Outcome.hpp"

namespace lumra::cache {

// The texts one stored row may hold together: SQLite stores no row past a billion bytes, and a
// row's few other values take far less than the margin.
inline constexpr std::size_t kMaxRowTextBytes = 999'000'000;

// How the rows a store was given ended.
enum class RowsEnd {
  AtTheirEnd,  // every row of the result came (or as many as its reader keeps)
  Cut,         // they stopped before their end: the file holds only the first of them
};

class ResultStore {
 public:
  // Deletes an earlier file at path, creates the database (owner-only) with its table, begins
  // the transaction and prepares the insert. With templates, the new file is written from the
  // bytes kept for its table when there are some, and its bytes are kept when there are none
  // (the file holds the same either way). Throws SQLError or CacheIoError.
  // Requires: columns is not empty; the file's directory exists.
  static ResultStore create(const std::filesystem::path& path, std::vector<entity::Column> columns,
                            StoreTemplates* templates = nullptr,
                            std::size_t maxRowTextBytes = kMaxRowTextBytes);

  // A store of rows that all come at once (a result of one batch), kept in memory until
  // finishToFile() writes its file whole: the same file that create() and finish() leave, made in
  // a handful of system calls where a file's own store makes dozens (its opening, locks, journal
  // checks, commits and switch to the write-ahead log), which cost a statement of a long script
  // more than its query. Throws SQLError. Requires: columns is not empty.
  static ResultStore createInMemory(std::vector<entity::Column> columns,
                                    StoreTemplates* templates = nullptr,
                                    std::size_t maxRowTextBytes = kMaxRowTextBytes);

  ResultStore(ResultStore&&) noexcept = default;
  ResultStore& operator=(ResultStore&&) noexcept = default;
  ~ResultStore() = default;

  // Inserts the rows in order. At the first row that does not fit the columns the store stops
  // and yields the codec's message, and at the first whose texts together pass maxRowTextBytes
  // valueTooLargeText with the limit (Entity/Types/ValueTooLarge.hpp); later calls yield it again
  // and insert nothing. Throws SQLError.
  std::optional<support::Failure> append(std::span<const CacheRow> rows);

  // Finalizes the insert, commits (waiting while another connection keeps the file busy), marks
  // the file whole unless its rows were cut, switches it to a write-ahead log when it can
  // (readers then never block the writers of sort indexes) and closes the database. Yields the
  // number of rows stored. Throws SQLError.
  // Requires: no append() has failed; finish() has not been called.
  std::int64_t finish(RowsEnd end = RowsEnd::AtTheirEnd);

  // Finishes a store of createInMemory into a new owner-only file at path (an earlier file there
  // is deleted first) and closes it: the file holds what finish() leaves, in the order it leaves
  // it. Every row goes in first with the mark that the store began, and the mark that every row
  // is stored (unless they were cut) replaces it in the file's header only once all of them are
  // written, so a process that ends on the way leaves a file that never passes for a whole
  // result. With writeAheadLog the file is in the write-ahead log's mode, as finish() switches a
  // file where the cache's folder allows it; otherwise it keeps its rollback journal. Yields the
  // file's size in bytes. Throws SQLError, CacheIoError (the new file is then removed).
  // Requires: made by createInMemory; no append() has failed; finish() has not been called.
  std::uintmax_t finishToFile(const std::filesystem::path& path, RowsEnd end, bool writeAheadLog);

  std::int64_t rowCount() const noexcept { return rowCount_; }
  // Made by createInMemory.
  bool inMemory() const noexcept { return inMemory_; }
  // After finish(): why the file could not be given its write-ahead log and keeps its rollback
  // journal (its sort indexes then wait for its readers); absent when it has the log.
  const std::optional<std::string>& keptJournal() const noexcept { return keptJournal_; }

 private:
  ResultStore(SqliteDb db, SqliteStatement insert, std::vector<entity::Column> columns,
              std::size_t rowsPerInsert, std::size_t maxRowTextBytes)
      : db_(std::move(db)),
        insert_(std::move(insert)),
        columns_(std::move(columns)),
        rowsPerInsert_(rowsPerInsert),
        maxRowTextBytes_(maxRowTextBytes),
        dateKeys_(columns_.size() * rowsPerInsert_) {}

  // valueTooLargeText for the row when its texts together pass the limit.
  std::optional<support::Failure> tooLarge(const CacheRow& row) const;
  // Checks the row and binds its cells to statement's parameters from first + 1 on; the failure
  // that stops the store when the row does not fit.
  std::optional<support::Failure> bindRow(SqliteStatement& statement, int first,
                                          const CacheRow& row);

  // Declared before the statement, so the statement is finalized before the connection closes.
  SqliteDb db_;
  SqliteStatement insert_;
  // Inserts rowsPerInsert_ rows at once; prepared when an append first has that many.
  std::optional<SqliteStatement> insertMany_;
  std::vector<entity::Column> columns_;
  std::size_t rowsPerInsert_ = 1;
  std::size_t maxRowTextBytes_;
  SqlRow values_;  // where the codec words a row of another width
  // The keys of the bound rows' dates, bound from here: one a cell of the statement of many rows,
  // each bound until that statement's step. Sized once, as the strings must not move: a key's
  // bytes may lie inside its string.
  std::vector<std::string> dateKeys_;
  std::optional<support::Failure> failure_;
  std::int64_t rowCount_ = 0;
  std::optional<std::string> keptJournal_;
  bool inMemory_ = false;  // made by createInMemory: finished by finishToFile
};

// Whether bytes are a file that a new store can start from: SQLite's header, one commit, every
// page the header counts and nothing else, a rollback journal's file versions and the storing
// mark. (What the first store of a table leaves once the table is committed.)
bool isNewTableTemplate(std::string_view bytes);

// How far the store of a results.sqlite3 got.
enum class StoredRows {
  Whole,     // finish() committed every row
  Cut,       // a store began and did not finish, or finished rows that were cut: rows may be
             // missing
  Unmarked,  // no mark: stored before stores marked their files, or cut before the table was made
  InUse,     // another connection is writing the file now
  Damaged,   // SQLite reports the file corrupt or no database: a crash inside a commit, with the
             // journal in memory, leaves such a file, and nothing in it can be trusted
};

// Reads the file's mark; a store cut short by a crash that left a journal file (one of an
// earlier version) is rolled back first, as any reader would.
// Throws SQLError when the file cannot be opened or read for another reason (a missing file,
// permissions).
StoredRows storedRowsOf(const std::filesystem::path& path);

// The mark as the file's header holds it, read from its bytes (the header's user version) with
// no SQLite connection and no lock, so a store or an index build holding the file never holds
// the read up. A store changes the mark only in a transaction of its own, the stored mark after
// the rows' commit, so the bytes never say more than is stored. Whole, Cut or Unmarked (an
// empty file too: a store's new file until its table is made); Damaged for a file shorter than
// a header or whose header is not SQLite's. Absent when there is no file.
// Throws CacheIoError ("read", naming the file below the cache root) when it cannot be read.
std::optional<StoredRows> readStoredMark(const std::filesystem::path& path);

// The store of one result's rows at path (see ResultStore::create).
inline ResultStore storeResultRows(const std::filesystem::path& path,
                                   std::vector<entity::Column> columns) {
  return ResultStore::create(path, std::move(columns));
}

}  // namespace lumra::cache
