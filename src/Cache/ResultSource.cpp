#include "Cache/ResultSource.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stop_token>
#include <utility>

#include "Cache/CacheSql.hpp"
#include "Cache/NoRoom.hpp"
#include "Cache/SqliteDb.hpp"
#include "Cache/StoredRowView.hpp"

namespace lumra::cache {

namespace {

using Batch = std::vector<CacheRow>;
using Pulled = support::Outcome<std::optional<Batch>>;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

// The number of rows in the table: rows are only ever appended to a fresh file, so the largest
// rowid is the count.
std::int64_t storedRowCount(const SqliteDb& db) {
  SqliteStatement statement =
      retryWhileBusy([&] { return SqliteStatement::prepare(db, "SELECT max(rowid) FROM cache"); });
  if (!retryWhileBusy([&] { return statement.step(); })) return 0;
  const SQLValue value = statement.column(0);
  if (const auto* count = std::get_if<SQLInteger>(&value)) return count->value;
  return 0;
}

// Whether the sort index is there already: then a page needs no write, and no writer's lock.
// Preparing a statement that names it is enough (SQLite refuses an index it does not know), and
// nothing is stepped; any other refusal is left to the build, which reports it.
bool sortIndexExists(const SqliteDb& db, std::int64_t columnNumber, SortOrder order,
                     const BusyWait& wait) {
  const std::string probe = sortIndexProbeSql(columnNumber, order);
  return retryWhileBusyWithin(wait, "the sort index", [&] {
    try {
      SqliteStatement::prepare(db, probe);
      return true;
    } catch (const SQLError& e) {
      if (e.isBusy()) throw;
      return false;
    }
  });
}

void rollbackQuietly(const SqliteDb& db) noexcept {
  try {
    db.exec("ROLLBACK;");
  } catch (...) {
    // SQLite has rolled back already when the failure ended the transaction.
  }
}

// Whether the result's folder can no longer be written (read-only permissions or mount, an
// immutable folder) while nothing waits to be written into its file: no log and no journal
// beside it. SQLite then reads the file as it is, without the log's shared memory, which it could
// not make beside the file.
bool onlyReadable(const std::filesystem::path& path) {
  if (::access(path.parent_path().c_str(), W_OK) == 0) return false;
  if (errno != EROFS && errno != EPERM && errno != EACCES) return false;
  std::error_code ec;
  for (const char* beside : {"-wal", "-journal"}) {
    if (std::filesystem::exists(path.string() + beside, ec) || ec) return false;
  }
  return true;
}

// Throws SchemaMismatchError unless the columns are those the table was made with, in number
// and kinds. A database without the table (a file gone meanwhile reads as an empty one) is left
// to the statements, which say so.
void checkColumnsFit(const SqliteDb& db, std::span<const entity::Column> columns) {
  SqliteStatement info =
      retryWhileBusy([&] { return SqliteStatement::prepare(db, kTableColumnsSql); });
  std::vector<entity::ColumnKind> stored;
  while (retryWhileBusy([&] { return info.step(); })) {
    const SQLValue type = info.column(2);
    const auto* text = std::get_if<SQLText>(&type);
    const std::optional<entity::ColumnKind> kind =
        text != nullptr ? columnKindOfDeclaredType(text->value) : std::nullopt;
    if (!kind) return;  // not a table this cache made: the decoding says what is wrong
    stored.push_back(*kind);
  }
  if (stored.empty()) return;
  if (std::optional<std::string> why = schemaMismatch(columns, stored)) {
    throw SchemaMismatchError(*why);
  }
}

// A connection for reading, and whether it can write.
struct Reader {
  SqliteDb db;
  bool writable = false;
};

// Readers open an existing file only, so a read never recreates a removed result. A missing
// file reads as the empty database SQLite would have created: a page that runs no statement is
// empty, and any statement fails with SQLite's own "no such table: cache".
// A writable connection syncs only when the log is copied into the file, and leaves that copy to
// its close: a sort index is written once, into the log, while the connection is kept open.
Reader openForReading(const std::filesystem::path& path) {
  try {
    if (onlyReadable(path)) return {SqliteDb::open(path.string(), OpenMode::ReadOnlyImmutable)};
    SqliteDb db = SqliteDb::open(path.string(), OpenMode::ReadWrite);
    // The settings read the schema, which waits out a store's commit as any read does.
    retryWhileBusy([&] { db.exec(kReaderSettingsSql); });
    return {std::move(db), true};
  } catch (const SQLError& e) {
    std::error_code ec;
    if ((e.resultCode() & 0xff) != SQLITE_CANTOPEN || std::filesystem::exists(path, ec)) throw;
  }
  return {SqliteDb::open(":memory:", OpenMode::ReadWriteCreate)};
}

// What a sorted page answers when its index is not there and cannot be written.
[[noreturn]] void throwReadOnly() {
  throw support::Error(support::ErrorKind::Conflict, std::string(kReadOnlyResultText));
}

bool isReadOnlyFailure(const SQLError& e) {
  const int primary = e.resultCode() & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

// A reader's connection to a result's file: a kept one when the pool has one; otherwise a new
// one, kept afterwards when it can write (one that cannot is for a file nobody writes, and the
// pool's connections build sort indexes), with a hold on its folder's time. Released (given back
// or closed) at the latest when it is destroyed.
class ResultConnection {
 public:
  ResultConnection(std::filesystem::path path, ReaderPool* pool)
      : path_(std::move(path)), pool_(pool) {}
  ResultConnection(const ResultConnection&) = delete;
  ResultConnection& operator=(const ResultConnection&) = delete;
  ~ResultConnection() { release(); }

  void open() {
    if (pool_ != nullptr) {
      key_ = pool_->keyOf(path_);
      if (key_) {
        if (std::optional<ReaderConnection> kept = pool_->take(*key_)) {
          folder_.emplace(std::move(kept->folder));
          db_.emplace(std::move(kept->db));
          return;
        }
      }
      folder_.emplace(pool_->folderTimes().hold(path_.parent_path()));
    }
    Reader reader = openForReading(path_);
    if (!reader.writable) key_.reset();
    db_ = std::move(reader.db);
  }
  // Requires: open() has returned.
  const SqliteDb& db() const noexcept { return *db_; }
  // What opening the file made beside it (its log's files, an index's journal) changed nothing
  // of the result.
  void restoreFolderTime() {
    if (folder_) folder_->restore();
  }
  // Requires: every statement of the connection is finalized.
  void release() noexcept {
    if (db_ && folder_ && key_ && sqlite3_get_autocommit(db_->get()) != 0) {
      pool_->giveBack(*key_, ReaderConnection{std::move(*folder_), std::move(*db_)});
    }
    db_.reset();
    folder_.reset();  // once the connection has closed
  }

 private:
  std::filesystem::path path_;
  ReaderPool* pool_;              // may be null: the connection is closed when released
  std::optional<ReaderKey> key_;  // set while db_ may go back to the pool
  // The pool's hold on the folder's time, which db_ keeps while it is open; before db_, so
  // released after it.
  std::optional<FolderTimes::Hold> folder_;
  std::optional<SqliteDb> db_;
};

// The statement that reads a mirrored window from its end: the requested descending order is
// exactly the ascending order with the opposite null order read backwards, so the window's last
// row is row storedRows - end of the descending order, and the ascending index serves it scanned
// backwards. The rows come in the order the page hands them on, batch by batch, with nothing
// held beyond a batch; the window is the one the plan mirrors, so a totalRows smaller than the
// table leaves out the same rows.
CacheQuery fromWindowEnd(const PagePlan& plan, const CacheQuery& requested,
                         std::int64_t storedRows) {
  CacheQuery backward = requested;
  backward.queryLimit = plan.effective.queryLimit;
  backward.queryOffset = backward.queryLimit > 0
                             ? storedRows - plan.effective.queryOffset - plan.effective.queryLimit
                             : 0;
  return backward;
}

// The stream of both readers. The connection is declared before the statement, so the
// statement is finalized first whichever way the stream ends.
class CacheRows final : public CacheRowStream, public CacheRowReader {
 public:
  CacheRows(std::filesystem::path path, std::vector<entity::Column> columns,
            std::optional<CacheQuery> page, std::optional<std::int64_t> totalRows,
            BusyWait indexWait, ReaderPool* pool, SortIndexMaker* maker)
      : path_(std::move(path)),
        columns_(std::move(columns)),
        page_(std::move(page)),
        totalRows_(totalRows),
        indexWait_(std::move(indexWait)),
        maker_(maker),
        connection_(path_, pool) {}
  CacheRows(const CacheRows&) = delete;
  CacheRows& operator=(const CacheRows&) = delete;
  // A stream dropped before its end gives its connection back too.
  ~CacheRows() override { release(); }

  Pulled next() override {
    Batch batch;
    support::Outcome<bool> more = pullBatch(false, [&]() -> std::optional<support::Failure> {
      // Takes the texts out of raw_, whose cells are replaced by the next step.
      support::Outcome<CacheRow> row = decodeCacheRow(columns_, std::move(raw_));
      if (row.isFailure()) return std::move(row).failure();
      batch.push_back(std::move(row).result());
      return std::nullopt;
    });
    if (more.isFailure()) return std::move(more).failure();
    if (!more.result()) return std::optional<Batch>{};
    return std::optional<Batch>{std::move(batch)};
  }

  support::Outcome<bool> visitBatch(const Visit& visit) override {
    return pullBatch(true, [&]() -> std::optional<support::Failure> {
      if (auto failure = view_.read(columns_, query_->statement())) return failure;
      if (!visit(view_.cells())) batchEnded_ = true;
      return std::nullopt;
    });
  }

  support::Outcome<support::Unit> close() override {
    release();
    return support::Unit{};
  }

 private:
  // Steps through the next batch, handing each row to take, which gives the failure of a row
  // that does not fit; false once exhausted. Rows are read in place (the statement's own cells,
  // for view_) or copied into raw_.
  template <typename Take>
  support::Outcome<bool> pullBatch(bool inPlace, Take take) {
    if (done_) return false;
    try {
      if (!started_) {
        started_ = true;
        std::optional<support::Failure> failure = start();
        connection_.restoreFolderTime();
        if (failure) return fail(std::move(*failure));
      }
      std::size_t rows = 0;
      batchEnded_ = false;
      while (rows < kCacheBatchRows && !batchEnded_) {
        if (!step(inPlace)) break;
        if (std::optional<support::Failure> failure = take()) {
          if (rows == 0) return fail(std::move(*failure));
          // Hand on the rows before the bad one; the failure comes with the next pull.
          pendingFailure_ = std::move(failure);
          return true;
        }
        ++rows;
      }
      if (rows == 0) {
        if (pendingFailure_) return fail(std::move(*pendingFailure_));
        release();
        return false;
      }
      return true;
    } catch (...) {
      release();
      throw;
    }
  }

  // Opens the file and prepares the statement; a failure value ends the stream.
  std::optional<support::Failure> start() {
    connection_.open();
    const SqliteDb& db = connection_.db();
    checkColumnsFit(db, columns_);
    if (!page_) {
      query_.emplace(db, std::string(kSelectAllSql));
      return std::nullopt;
    }
    CacheQuery query = *page_;
    bool scan = false;
    if (const auto* column = std::get_if<ColNum>(&query.querySortColumn)) {
      const std::int64_t columnNumber = column->number;
      // Checked before the row count is read, so a bad column is reported whatever the file.
      if (auto failure = checkColumnNumber(columns_.size(), columnNumber)) return failure;
      if (query.querySortOrder == SortOrder::SortDesc) {
        const std::int64_t stored = storedRowCount(db);
        const std::int64_t total = totalRows_ ? std::min(*totalRows_, stored) : stored;
        query = fromWindowEnd(pagePlan(total, query), query, stored);
      }
      // The wait's test of the client is for this request only: dropped once the index is there.
      const BusyWait wait = std::exchange(indexWait_, BusyWait{});
      scan = readsByScan(query, columnNumber, wait);
      if (scan) {
        maker_->startMaking(path_, columns_.size(), columnNumber);
      } else if (auto failure =
                     ensureSortIndex(db, columns_.size(), columnNumber, SortOrder::SortAsc, wait)) {
        // One ascending index serves both directions.
        return failure;
      }
    }
    support::Outcome<std::string> text =
        scan ? topPageQuerySql(columns_.size(), query) : pageQuerySql(columns_.size(), query);
    if (text.isFailure()) return std::move(text).failure();
    remaining_ = query.queryLimit;
    // A page of no rows prepares nothing.
    if (remaining_ > 0) query_.emplace(db, std::move(text).result());
    return std::nullopt;
  }

  // Whether the page is read by a scan of the table while its index is made off this thread:
  // when there is a maker, the index is not there yet, and the page ends within the first
  // kScanPageRows rows of its order (the ascending one, for a mirrored window). Not where the
  // index can never be written (a read-only file or folder): the sort is refused there at once,
  // as every later page of it would be.
  bool readsByScan(const CacheQuery& query, std::int64_t columnNumber, const BusyWait& wait) const {
    if (maker_ == nullptr) return false;
    const std::int64_t end =
        saturatingAdd(std::max<std::int64_t>(query.queryOffset, 0), query.queryLimit);
    if (end > kScanPageRows) return false;
    const SqliteDb& db = connection_.db();
    return sqlite3_db_readonly(db.get(), "main") == 0 &&
           ::access(path_.parent_path().c_str(), W_OK) == 0 &&
           !sortIndexExists(db, columnNumber, SortOrder::SortAsc, wait);
  }

  // The next row, in the statement or copied into raw_, or false once the statement is done or
  // the limit reached (the statement is then finalized at once, without stepping past the page).
  bool step(bool inPlace) {
    if (!query_) return false;
    if (page_ && remaining_ <= 0) {
      query_->close();
      return false;
    }
    if (!(inPlace ? query_->stepInPlace() : query_->nextInto(raw_))) return false;
    --remaining_;
    return true;
  }

  support::Failure fail(support::Failure failure) {
    release();
    return failure;
  }

  void release() noexcept {
    done_ = true;
    query_.reset();
    connection_.release();
  }

  std::filesystem::path path_;
  std::vector<entity::Column> columns_;
  std::optional<CacheQuery> page_;  // nullopt: the whole table
  std::optional<std::int64_t> totalRows_;
  BusyWait indexWait_;
  SortIndexMaker* maker_;  // may be null: every sorted page waits for its index
  ResultConnection connection_;
  // After the connection: finalized before it closes.
  std::optional<CacheQuerySource> query_;
  SqlRow raw_;          // the row last stepped, its storage kept for the next
  StoredRowView view_;  // the same, read in place
  std::int64_t remaining_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::optional<support::Failure> pendingFailure_;
  bool batchEnded_ = false;  // the visit ended the batch at the row just read
};

// A stream's batches, each row's cells viewed in its batch.
class StreamInPlace final : public CacheRowReader {
 public:
  explicit StreamInPlace(std::unique_ptr<CacheRowStream> rows) : rows_(std::move(rows)) {}

  support::Outcome<bool> visitBatch(const Visit& visit) override {
    if (next_ == batch_.size()) {
      Pulled batch = rows_->next();
      if (batch.isFailure()) return std::move(batch).failure();
      if (!batch.result()) return false;
      batch_ = std::move(*batch.result());
      next_ = 0;
    }
    while (next_ < batch_.size()) {
      cells_.clear();
      for (const entity::Field& cell : batch_[next_]) cells_.push_back(viewOf(cell));
      ++next_;
      if (!visit(cells_)) break;
    }
    return true;
  }

 private:
  std::unique_ptr<CacheRowStream> rows_;
  CacheRowStream::Batch batch_;  // kept until every row is visited: a visit may end it early
  std::size_t next_ = 0;
  std::vector<CellView> cells_;  // the row visited last, valid as long as a visit may keep it
};

}  // namespace

PagePlan pagePlan(std::int64_t totalRows, const CacheQuery& query) {
  const auto* column = std::get_if<ColNum>(&query.querySortColumn);
  if (column == nullptr || query.querySortOrder == SortOrder::SortAsc) return {query, false};
  const std::int64_t offset = std::max<std::int64_t>(query.queryOffset, 0);
  const std::int64_t limit = query.queryLimit;
  const std::int64_t left = saturatingSub(totalRows, offset);
  const std::int64_t end = saturatingAdd(offset, limit);
  CacheQuery effective = query;
  effective.querySortOrder = SortOrder::SortAsc;
  effective.queryNullOrder =
      query.queryNullOrder == NullOrder::NullsFirst ? NullOrder::NullsLast : NullOrder::NullsFirst;
  effective.queryLimit = left >= limit ? limit : left;
  effective.queryOffset = std::max<std::int64_t>(saturatingSub(totalRows, end), 0);
  return {effective, true};
}

std::optional<support::Failure> ensureSortIndex(const SqliteDb& db, std::size_t columnCount,
                                                std::int64_t columnNumber, SortOrder order,
                                                const BusyWait& wait) {
  if (auto failure = checkColumnNumber(columnCount, columnNumber)) return failure;
  if (sortIndexExists(db, columnNumber, order, wait)) return std::nullopt;
  if (sqlite3_db_readonly(db.get(), "main") == 1) throwReadOnly();
  // Under a rollback journal a reader's shared lock lets a build run to its end and then refuses
  // its commit, so each retry built the whole index again: the build starts only once the file
  // is its own. In a WAL file readers never stand in the way, only another writer.
  try {
    retryWhileBusyWithin(wait, "the sort index", [&] { db.exec(kBeginExclusiveSql); });
    try {
      db.exec(createIndexSql(columnNumber, order));
      db.exec(kCommitSql);
    } catch (...) {
      rollbackQuietly(db);
      throw;
    }
  } catch (const SQLError& e) {
    // The file opened for writing, but its folder or its log cannot be written.
    if (isReadOnlyFailure(e)) throwReadOnly();
    // The build was rolled back: the file holds its rows as before, and no part of an index.
    if (e.noRoom()) throw NoRoomError(kDiskFullSortText);
    throw;
  }
  return std::nullopt;
}

std::unique_ptr<CacheRowStream> sourceAllRows(std::filesystem::path path,
                                              std::vector<entity::Column> columns,
                                              ReaderPool* pool) {
  return std::make_unique<CacheRows>(std::move(path), std::move(columns), std::nullopt,
                                     std::nullopt, BusyWait{}, pool, nullptr);
}

std::unique_ptr<CacheRowReader> readAllRowsInPlace(std::filesystem::path path,
                                                   std::vector<entity::Column> columns,
                                                   ReaderPool* pool) {
  return std::make_unique<CacheRows>(std::move(path), std::move(columns), std::nullopt,
                                     std::nullopt, BusyWait{}, pool, nullptr);
}

std::unique_ptr<CacheRowReader> readStreamInPlace(std::unique_ptr<CacheRowStream> rows) {
  return std::make_unique<StreamInPlace>(std::move(rows));
}

std::unique_ptr<CacheRowStream> sourcePageRows(std::filesystem::path path,
                                               std::vector<entity::Column> columns,
                                               std::optional<std::int64_t> totalRows,
                                               CacheQuery query, BusyWait indexWait,
                                               ReaderPool* pool, SortIndexMaker* maker) {
  return std::make_unique<CacheRows>(std::move(path), std::move(columns), std::move(query),
                                     totalRows, std::move(indexWait), pool, maker);
}

namespace {

// Takes back, as it ends, an interrupt that the stop may have made on db.
class InterruptTakenBack {
 public:
  InterruptTakenBack(const SqliteDb& db, const std::stop_token& stop) : db_(db), stop_(stop) {}
  InterruptTakenBack(const InterruptTakenBack&) = delete;
  InterruptTakenBack& operator=(const InterruptTakenBack&) = delete;
  ~InterruptTakenBack() {
    if (stop_.stop_requested()) db_.clearInterrupt();
  }

 private:
  const SqliteDb& db_;
  const std::stop_token& stop_;
};

}  // namespace

void makeSortIndex(const std::filesystem::path& path, const support::FileIdentity& file,
                   std::size_t columnCount, std::int64_t columnNumber, ReaderPool* pool,
                   const std::stop_token& stop) {
  const auto isTheFile = [&] { return support::identityAt(path.c_str()) == file; };
  if (!isTheFile()) return;
  ResultConnection connection(path, pool);
  connection.open();
  // The file stayed at path from before the open to after it, so the open found it (it holds
  // its inode meanwhile, which no other file can then take).
  if (!isTheFile()) return;
  const SqliteDb& db = connection.db();
  {
    // Once no interrupt can come (the callback below is gone first), one that came after the
    // build's last statement is taken back, so that the connection's close still copies the log
    // into the file.
    const InterruptTakenBack takenBack(db, stop);
    // Ends before the connection is released: it never interrupts a connection closed.
    const std::stop_callback interrupt(stop, [&db] { sqlite3_interrupt(db.get()); });
    BusyWait wait;
    wait.abandoned = [&stop] { return stop.stop_requested(); };
    (void)ensureSortIndex(db, columnCount, columnNumber, SortOrder::SortAsc, wait);
  }
  connection.restoreFolderTime();
}

}  // namespace lumra::cache
