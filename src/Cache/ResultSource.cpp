#include "Cache/ResultSource.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "Cache/CacheSql.hpp"
#include "Cache/SqliteDb.hpp"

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

// Readers open an existing file only, so a read never recreates a removed result. A missing
// file reads as the empty database SQLite would have created: a page that runs no statement is
// empty, and any statement fails with SQLite's own "no such table: cache".
SqliteDb openForReading(const std::filesystem::path& path) {
  try {
    return SqliteDb::open(path.string(), OpenMode::ReadWrite);
  } catch (const SQLError& e) {
    std::error_code ec;
    if ((e.resultCode() & 0xff) != SQLITE_CANTOPEN || std::filesystem::exists(path, ec)) throw;
  }
  return SqliteDb::open(":memory:", OpenMode::ReadWriteCreate);
}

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
class CacheRows final : public CacheRowStream {
 public:
  CacheRows(std::filesystem::path path, std::vector<entity::Column> columns,
            std::optional<CacheQuery> page, std::optional<std::int64_t> totalRows,
            BusyWait indexWait)
      : path_(std::move(path)),
        columns_(std::move(columns)),
        page_(std::move(page)),
        totalRows_(totalRows),
        indexWait_(std::move(indexWait)) {}

  Pulled next() override {
    if (done_) return std::optional<Batch>{};
    try {
      if (!started_) {
        started_ = true;
        if (auto failure = start()) return fail(std::move(*failure));
      }
      Batch batch;
      while (batch.size() < kCacheBatchRows) {
        std::optional<SqlRow> raw = step();
        if (!raw) break;
        support::Outcome<CacheRow> row = decodeCacheRow(columns_, std::move(*raw));
        if (row.isFailure()) {
          if (batch.empty()) return fail(std::move(row).failure());
          // Hand on the rows before the bad one; the failure comes with the next pull.
          pendingFailure_ = std::move(row).failure();
          return std::optional<Batch>{std::move(batch)};
        }
        batch.push_back(std::move(row).result());
      }
      if (batch.empty()) {
        if (pendingFailure_) return fail(std::move(*pendingFailure_));
        release();
        return std::optional<Batch>{};
      }
      return std::optional<Batch>{std::move(batch)};
    } catch (...) {
      release();
      throw;
    }
  }

  support::Outcome<support::Unit> close() override {
    release();
    return support::Unit{};
  }

 private:
  // Opens the file and prepares the statement; a failure value ends the stream.
  std::optional<support::Failure> start() {
    db_ = openForReading(path_);
    if (!page_) {
      query_.emplace(*db_, std::string(kSelectAllSql));
      return std::nullopt;
    }
    CacheQuery query = *page_;
    if (const auto* column = std::get_if<ColNum>(&query.querySortColumn)) {
      const std::int64_t columnNumber = column->number;
      // Checked before the row count is read, so a bad column is reported whatever the file.
      if (auto failure = checkColumnNumber(columns_.size(), columnNumber)) return failure;
      if (query.querySortOrder == SortOrder::SortDesc) {
        const std::int64_t stored = storedRowCount(*db_);
        const std::int64_t total = totalRows_ ? std::min(*totalRows_, stored) : stored;
        query = fromWindowEnd(pagePlan(total, query), query, stored);
      }
      // One ascending index serves both directions.
      // The wait's test of the client is for this request only: dropped once the index is there.
      const BusyWait wait = std::exchange(indexWait_, BusyWait{});
      if (auto failure =
              ensureSortIndex(*db_, columns_.size(), columnNumber, SortOrder::SortAsc, wait)) {
        return failure;
      }
    }
    support::Outcome<std::string> text = pageQuerySql(columns_.size(), query);
    if (text.isFailure()) return std::move(text).failure();
    remaining_ = query.queryLimit;
    // A page of no rows prepares nothing.
    if (remaining_ > 0) query_.emplace(*db_, std::move(text).result());
    return std::nullopt;
  }

  // The next raw row, or nothing once the statement is done or the limit reached (the statement
  // is then finalized at once, without stepping past the page).
  std::optional<SqlRow> step() {
    if (!query_) return std::nullopt;
    if (page_ && remaining_ <= 0) {
      query_->close();
      return std::nullopt;
    }
    std::optional<SqlRow> row = query_->next();
    if (row) --remaining_;
    return row;
  }

  Pulled fail(support::Failure failure) {
    release();
    return failure;
  }

  void release() noexcept {
    done_ = true;
    query_.reset();
    db_.reset();
  }

  std::filesystem::path path_;
  std::vector<entity::Column> columns_;
  std::optional<CacheQuery> page_;  // nullopt: the whole table
  std::optional<std::int64_t> totalRows_;
  BusyWait indexWait_;
  std::optional<SqliteDb> db_;
  std::optional<CacheQuerySource> query_;  // after db_: finalized before the connection closes
  std::int64_t remaining_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::optional<support::Failure> pendingFailure_;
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
  // Under a rollback journal a reader's shared lock lets a build run to its end and then refuses
  // its commit, so each retry built the whole index again: the build starts only once the file
  // is its own. In a WAL file readers never stand in the way, only another writer.
  retryWhileBusyWithin(wait, "the sort index", [&] { db.exec(kBeginExclusiveSql); });
  try {
    db.exec(createIndexSql(columnNumber, order));
    db.exec(kCommitSql);
  } catch (...) {
    rollbackQuietly(db);
    throw;
  }
  return std::nullopt;
}

std::unique_ptr<CacheRowStream> sourceAllRows(std::filesystem::path path,
                                              std::vector<entity::Column> columns) {
  return std::make_unique<CacheRows>(std::move(path), std::move(columns), std::nullopt,
                                     std::nullopt, BusyWait{});
}

std::unique_ptr<CacheRowStream> sourcePageRows(std::filesystem::path path,
                                               std::vector<entity::Column> columns,
                                               std::optional<std::int64_t> totalRows,
                                               CacheQuery query, BusyWait indexWait) {
  return std::make_unique<CacheRows>(std::move(path), std::move(columns), std::move(query),
                                     totalRows, std::move(indexWait));
}

}  // namespace lumra::cache
