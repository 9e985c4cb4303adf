#include "Cache/ResultStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "Cache/CacheSql.hpp"
#include "Cache/ResultCacheError.hpp"
#include "Entity/Types/ValueTooLarge.hpp"
#include "Support/OwnedFd.hpp"
#include "Support/OwnerOnly.hpp"

namespace lumra::cache {

namespace {

// The marks a store leaves in the database header's user version (0 in a file it never marked).
constexpr std::int64_t kStoringMark = 1;
constexpr std::int64_t kStoredMark = 2;

std::string markSql(std::int64_t mark) {
  return "PRAGMA user_version=" + std::to_string(mark) + ";";
}

constexpr std::string_view kBeginImmediateSql = "BEGIN IMMEDIATE;";

// The rows one statement inserts at once: as many as bind about 500 values, 50 at most. A
// statement per row spent about half of SQLite's time on the statement's own steps (its start, its
// cursor, its end): a million rows of eight columns took 1.9 s one to a statement and 0.9 s fifty
// to one, and longer statements saved no more. Fifty divide a driver's batch of 1,000 rows.
constexpr std::size_t kValuesPerInsert = 500;
constexpr std::size_t kMaxRowsPerInsert = 50;

std::size_t rowsPerInsert(const SqliteDb& db, std::size_t columns) {
  const int parameters = sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const std::size_t values =
      std::min(kValuesPerInsert, static_cast<std::size_t>(std::max(parameters, 1)));
  return std::clamp<std::size_t>(values / std::max<std::size_t>(columns, 1), 1, kMaxRowsPerInsert);
}

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kSqliteHeaderSize = 100;
constexpr std::size_t kUserVersionAt = 60;

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

bool isNewTableTemplate(std::string_view bytes) {
  if (bytes.size() < kSqliteHeaderSize || !bytes.starts_with(kSqliteMagic)) return false;
  const std::uint32_t pageSizeField = bigEndian(bytes, 16, 2);
  const std::uint64_t pageSize = pageSizeField == 1 ? 65536 : pageSizeField;
  const std::uint32_t changes = bigEndian(bytes, 24, 4);
  const std::uint32_t pages = bigEndian(bytes, 28, 4);
  // The page count in the header holds only while its "valid for" number is the change counter;
  // a rollback journal's file versions (a log's would send the new file's readers to a log it
  // does not have); the storing mark, which the new store goes on from.
  const bool pageCountValid = bigEndian(bytes, 92, 4) == changes;
  const bool rollbackJournal = bytes[18] == 1 && bytes[19] == 1;
  const bool storing = bigEndian(bytes, kUserVersionAt, 4) == kStoringMark;
  return changes == 1 && pageCountValid && pageSize * pages == bytes.size() && rollbackJournal &&
         storing;
}

namespace {

// Commits the new file's table with the mark that a store began.
void commitStoringTable(const SqliteDb& db, const std::string& createSql) {
  db.exec(kBeginSql);
  db.exec(createSql);
  db.exec(markSql(kStoringMark));
  db.exec(kCommitSql);
}

// Keeps the file as the template of its table when it is just what the first commit left.
void keepAsTemplate(std::string bytes, std::string createSql, StoreTemplates& templates) {
  if (isNewTableTemplate(bytes)) templates.keep(std::move(createSql), std::move(bytes));
}

}  // namespace

ResultStore ResultStore::create(const std::filesystem::path& path,
                                std::vector<entity::Column> columns, StoreTemplates* templates,
                                std::size_t maxRowTextBytes) {
  // A result stored anew takes the old file's place while connections of the old one may still
  // be open (a page being read, a sort index being made beside it). Its write-ahead log and the
  // log's shared memory go with it: left at the path, the new file would take them up, and read
  // the old file's pages as its own.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) throw CacheIoError("remove", file, ec.message(), ec.value());
  }
  // SQLite would create the file as the umask allows; made owner-only first, it keeps that mode,
  // and SQLite gives its journal the database file's mode.
  withCacheIoError([&] { support::createOwnerOnlyFile(path); });
  SqliteDb db = SqliteDb::open(path.string(), OpenMode::ReadWriteCreate);
  std::string createSql = createTableSql(columns);
  std::shared_ptr<const std::string> made =
      templates != nullptr ? templates->find(createSql) : nullptr;
  // The committed table and storing mark, as a store of the same columns left them, written
  // under the exclusive lock: a reader finds the file empty, as before a table is committed, or
  // whole. Written only into the empty file this store just made, before its connection has read
  // anything of it; otherwise the table is made the plain way.
  if (made && !retryWhileBusy([&] { return db.writeNewFileExclusively(*made); })) made = nullptr;
  // Skips the fsyncs of the commits (about a fifth of the time of a million-row store), and keeps
  // the store's rollback journal in memory: a journal file made and removed per transaction cost
  // more than storing a small result's rows. A crash can then leave a file that is half written,
  // never one that reads as whole: the stored mark goes in a transaction of its own after the
  // rows' commit, and a file without it (or one that a commit cut short has left corrupt) is
  // removed at start-up. Readers' own writes (sort indexes) go to the write-ahead log that
  // finish() gives the file.
  db.exec(kNoSyncSql);
  db.exec(kMemoryJournalSql);
  if (!made) commitStoringTable(db, createSql);
  if (made || templates == nullptr || templates->full()) {
    db.exec(kBeginSql);
  } else {
    // Read while this store holds the write lock, so that no reader's index can be in it. A
    // file that cannot be read here is no template, and no reason to fail the store: a fault of
    // the file shows in the store's own steps.
    retryWhileBusy([&] { db.exec(kBeginImmediateSql); });
    try {
      keepAsTemplate(db.readFile(), std::move(createSql), *templates);
    } catch (const SQLError&) {
    }
  }
  SqliteStatement insert = SqliteStatement::prepare(db, insertRowSql(columns.size()));
  const std::size_t rows = rowsPerInsert(db, columns.size());
  return ResultStore(std::move(db), std::move(insert), std::move(columns), rows, maxRowTextBytes);
}

ResultStore ResultStore::createInMemory(std::vector<entity::Column> columns,
                                        StoreTemplates* templates, std::size_t maxRowTextBytes) {
  std::string createSql = createTableSql(columns);
  std::shared_ptr<const std::string> made =
      templates != nullptr ? templates->find(createSql) : nullptr;
  SqliteDb db = SqliteDb::openInMemory(made ? std::string_view(*made) : std::string_view());
  // Its rollback journal in memory, as a file's store keeps it: a row that does not fit rolls
  // the rows back.
  db.exec(kMemoryJournalSql);
  if (!made) {
    commitStoringTable(db, createSql);
    if (templates != nullptr && !templates->full()) {
      keepAsTemplate(std::string(db.pages()), std::move(createSql), *templates);
    }
  }
  db.exec(kBeginSql);
  SqliteStatement insert = SqliteStatement::prepare(db, insertRowSql(columns.size()));
  const std::size_t rows = rowsPerInsert(db, columns.size());
  ResultStore store(std::move(db), std::move(insert), std::move(columns), rows, maxRowTextBytes);
  store.inMemory_ = true;
  return store;
}

namespace {

// The header's bytes 18 and 19: the file format versions that a write-ahead log's file has.
constexpr std::size_t kWriteVersionAt = 18;
constexpr std::size_t kReadVersionAt = 19;
constexpr char kWalVersion = 2;

std::array<char, 4> bigEndianBytes(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Writes all of bytes at offset; false (errno set) when the file refused some.
bool writeAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace

std::uintmax_t ResultStore::finishToFile(const std::filesystem::path& path, RowsEnd end,
                                         bool writeAheadLog) {
  if (failure_) throw support::Error(support::ErrorKind::Internal, "result store has stopped");
  if (!inMemory_) throw support::Error(support::ErrorKind::Internal, "result store has a file");
  insertMany_.reset();
  insert_.finalize();
  db_.exec(kCommitSql);
  const std::string_view pages = db_.pages();
  if (pages.size() < kSqliteHeaderSize) {
    throw SQLError(SQLITE_CORRUPT, "the stored database has no header", "serialize");
  }
  // The header as the file first holds it: the committed pages say that the store began.
  std::string header(pages.substr(0, kSqliteHeaderSize));
  if (writeAheadLog) {
    header[kWriteVersionAt] = kWalVersion;
    header[kReadVersionAt] = kWalVersion;
  }
  const std::filesystem::path named = path.parent_path().filename() / path.filename();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) throw CacheIoError("remove", path.string(), ec.message(), ec.value());
  support::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
  if (!fd) throw CacheIoError("create", named.string(), std::strerror(errno), errno);
  const auto fail = [&] {
    const int error = errno;
    fd.reset();
    ::unlink(path.c_str());
    throw CacheIoError("write", named.string(), std::strerror(error), error);
  };
  const auto storedMark = bigEndianBytes(static_cast<std::uint32_t>(kStoredMark));
  if (!support::makeOwnerOnly(fd.get()) || !writeAt(fd.get(), header, 0) ||
      !writeAt(fd.get(), pages.substr(kSqliteHeaderSize), kSqliteHeaderSize) ||
      (end == RowsEnd::AtTheirEnd &&
       !writeAt(fd.get(), std::string_view(storedMark.data(), storedMark.size()),
                static_cast<off_t>(kUserVersionAt))) ||
      !fd.close()) {
    fail();
  }
  db_.close();
  return pages.size();
}

std::optional<support::Failure> ResultStore::append(std::span<const CacheRow> rows) {
  if (failure_) return failure_;
  const auto stop = [this](support::Failure failure) {
    failure_ = std::move(failure);
    // Drop the uncommitted rows now rather than when the store is destroyed.
    insertMany_.reset();
    insert_.finalize();
    return failure_;
  };
  const int width = static_cast<int>(columns_.size());
  std::size_t next = 0;
  // Whole groups go through the statement of many rows, the rest one by one. The rows of a group
  // before one that does not fit are not inserted, which changes nothing: the store then stops,
  // and the rows it inserted are never committed.
  for (; rowsPerInsert_ > 1 && rows.size() - next >= rowsPerInsert_; next += rowsPerInsert_) {
    if (!insertMany_) {
      insertMany_ = SqliteStatement::prepare(db_, insertRowsSql(columns_.size(), rowsPerInsert_));
    }
    for (std::size_t i = 0; i < rowsPerInsert_; ++i) {
      const int first = static_cast<int>(i) * width;
      if (auto failure = bindRow(*insertMany_, first, rows[next + i])) return stop(*failure);
    }
    insertMany_->step();
    insertMany_->reset();
    rowCount_ += static_cast<std::int64_t>(rowsPerInsert_);
  }
  for (; next < rows.size(); ++next) {
    if (auto failure = bindRow(insert_, 0, rows[next])) return stop(*failure);
    insert_.step();
    insert_.reset();
    ++rowCount_;
  }
  return std::nullopt;
}

std::optional<support::Failure> ResultStore::bindRow(SqliteStatement& statement, int first,
                                                     const CacheRow& row) {
  if (row.size() != columns_.size()) {
    // The codec words the mismatch.
    if (auto failure = encodeCacheRowInto(columns_, row, values_)) return failure;
  }
  // Checked here, by the text's column, rather than left to SQLite, which would refuse the row
  // without naming either.
  if (auto failure = tooLarge(row)) return failure;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int position = first + static_cast<int>(i) + 1;
    // Texts, most of a result's bytes, are read by SQLite straight from the row, which outlives
    // the step: a large cell is then held once by the row and once in SQLite's record.
    const auto* text = std::get_if<entity::TextF>(&row[i]);
    if (text != nullptr && columns_[i].type == entity::ColumnKind::TextT) {
      statement.bindBorrowedText(position, text->text);
      continue;
    }
    // So are dates, from keys kept until the step: SQLite's own copy of each would cost more
    // than making the key.
    if (columns_[i].type == entity::ColumnKind::DateT) {
      if (const auto bytes =
              dateCellBytes(row[i], dateKeys_[static_cast<std::size_t>(first) + i])) {
        statement.bindBorrowedBlob(position, *bytes);
        continue;
      }
    }
    support::Outcome<SQLValue> value = encodeCacheField(columns_[i], row[i]);
    if (value.isFailure()) return std::move(value).failure();
    statement.bind(position, value.result());
  }
  return std::nullopt;
}

std::optional<support::Failure> ResultStore::tooLarge(const CacheRow& row) const {
  std::size_t total = 0;
  std::size_t largest = 0;
  std::size_t largestSize = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto* text = std::get_if<entity::TextF>(&row[i]);
    if (text == nullptr) continue;
    total += text->text.size();
    if (text->text.size() > largestSize) {
      largest = i;
      largestSize = text->text.size();
    }
  }
  if (total <= maxRowTextBytes_) return std::nullopt;
  return support::Failure{
      entity::valueTooLargeText(columns_[largest].name, largestSize, maxRowTextBytes_)};
}

std::int64_t ResultStore::finish(RowsEnd end) {
  if (failure_) throw support::Error(support::ErrorKind::Internal, "result store has stopped");
  if (inMemory_) throw support::Error(support::ErrorKind::Internal, "result store has no file");
  insertMany_.reset();
  insert_.finalize();
  retryWhileBusy([&] { db_.exec(kCommitSql); });
  // Only once every row is in the file: with no journal on disk, a crash during a commit can
  // leave any of its pages written, and the header page is written first.
  // And before the switch to the write-ahead log below: so the mark is in the file itself, where
  // readStoredMark reads it from the header's bytes, never only in a log that the file's header
  // does not show.
  // Rows that were cut leave the mark that the store began: the file is then read by whoever
  // knows it was cut (the run that stored it says so), and a reader that knows only the file
  // (after a restart, or once the run is forgotten) never takes it for the whole result.
  if (end == RowsEnd::AtTheirEnd) retryWhileBusy([&] { db_.exec(markSql(kStoredMark)); });
  // Kept from here on with a write-ahead log, readers of the whole result and the writers of its
  // sort indexes never stand in each other's way: an export read at its client's pace and a
  // sorted page go on side by side. The change needs the file alone for a moment; when it
  // cannot have it, or cannot write, the file keeps its rollback journal, as whole as before,
  // and an index build waits for the readers (ensureSortIndex), within its bound. That is said
  // to whoever finishes the store (keptJournal), since it costs every sorted page of the result.
  try {
    // The switch answers with the mode the file has after it, which is the old one where
    // SQLite cannot give it the log without failing.
    SqliteStatement walSwitch = SqliteStatement::prepare(db_, kWalJournalSql);
    const SQLValue mode = walSwitch.step() ? walSwitch.column(0) : SQLValue(SQLNull{});
    const auto* name = std::get_if<SQLText>(&mode);
    if (name == nullptr || name->value != "wal") {
      keptJournal_ = "journal mode " + (name != nullptr ? name->value : "unknown") + " kept";
    }
  } catch (const SQLError& e) {
    keptJournal_ = e.what();
  }
  db_.close();
  return rowCount_;
}

StoredRows storedRowsOf(const std::filesystem::path& path) {
  const SqliteDb db = SqliteDb::open(path.string(), OpenMode::ReadWrite);
  SQLValue mark = SQLNull{};
  try {
    // The write lock, taken at once or not at all: a store that is running holds it, and one
    // that a crash cut short with a journal file beside it is rolled back before it is granted.
    try {
      db.exec("BEGIN IMMEDIATE;");
    } catch (const SQLError& e) {
      if (e.isBusy()) return StoredRows::InUse;
      throw;
    }
    SqliteStatement read = SqliteStatement::prepare(db, "PRAGMA user_version;");
    mark = read.step() ? read.column(0) : SQLValue(SQLNull{});
    read.finalize();
    db.exec("ROLLBACK;");
  } catch (const SQLError& e) {
    const int primary = e.resultCode() & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return StoredRows::Damaged;
    throw;
  }
  const auto* number = std::get_if<SQLInteger>(&mark);
  if (number != nullptr && number->value == kStoredMark) return StoredRows::Whole;
  if (number != nullptr && number->value == kStoringMark) return StoredRows::Cut;
  return StoredRows::Unmarked;
}

// Right only because finish() writes the stored mark into the file before the file has a
// write-ahead log: what a log holds on top of the file (a sort index) never changes the mark.
std::optional<StoredRows> readStoredMark(const std::filesystem::path& path) {
  const auto fail = [&] {
    const std::filesystem::path named = path.parent_path().filename() / path.filename();
    const int error = errno;
    throw CacheIoError("read", named.string(), std::strerror(error), error);
  };
  const support::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    fail();
  }
  std::string header(kSqliteHeaderSize, '\0');
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n =
        ::pread(fd.get(), header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return StoredRows::Unmarked;
  if (got < header.size() || !header.starts_with(kSqliteMagic)) return StoredRows::Damaged;
  const std::uint32_t mark = bigEndian(header, kUserVersionAt, 4);
  if (mark == kStoredMark) return StoredRows::Whole;
  if (mark == kStoringMark) return StoredRows::Cut;
  return StoredRows::Unmarked;
}

}  // namespace lumra::cache
