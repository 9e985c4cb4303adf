#pragma once
// Reading a stored result back as pull streams of decoded rows: whole in arrival order, or one
// page sorted by arrival order or by a column, nulls first or last.
//
// Creating a stream does nothing; the first pull opens the file, and the stream owns its
// connection and statement until it ends, is closed or is destroyed, finalizing the statement
// before closing the connection. A read never creates the file: a missing one reads as an empty
// database, so a page that runs no statement is empty and any statement throws SQLError
// ("no such table: cache").
// Columns of another number or kinds than the table's are refused at the first pull
// (SchemaMismatchError); a stored row that does not fit the columns all the same, and a column
// number the result does not have, end the stream with a failure value; SQLite failures are thrown
// as SQLError. Busy or locked answers are waited out (retryWhileBusy), but for the making of a sort
// index, whose wait ends (retryWhileBusyWithin). Threads: one thread pulls a stream at a time;
// streams over one file may run on many threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Cache/CacheQuery.hpp"
#include "Cache/CacheRowCodec.hpp"
#include "Cache/CellView.hpp"
#include "Cache/ReaderPool.hpp"
#include "Cache/SqliteDb.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/Error.hpp"
#include "Support/Stream.hpp"

namespace lumra::cache {

using CacheRowStream = support::Stream<CacheRow>;

// What a sort needs that its result cannot give: an index written into a read-only folder.
inline constexpr std::string_view kReadOnlyResultText =
    "The result's folder is read-only: its rows can be read, but sorting by this column needs "
    "an index written beside them";

// What a sort answers when the disk cannot hold its index.
inline constexpr std::string_view kDiskFullSortText =
    "The disk is full: the sort index of this column could not be written (nothing of it was "
    "kept); free some space and ask for the sorted page again";

// Columns that cannot read the stored result (schemaMismatch says why): thrown by a stream's
// first pull, before anything is read, so no cell of the result is in it.
class SchemaMismatchError : public support::Error {
 public:
  explicit SchemaMismatchError(const std::string& why)
      : support::Error(support::ErrorKind::BadRequest,
                       "The schema does not fit the result: " + why +
                           "; send the columns of the result's record") {}
};

// Rows per batch handed out by the cache's streams.
inline constexpr std::size_t kCacheBatchRows = 512;

// Every row of the table in arrival order ("SELECT * FROM cache;"). Nothing is read ahead
// beyond one batch. Requires: columns is not empty.
std::unique_ptr<CacheRowStream> sourceAllRows(std::filesystem::path path,
                                              std::vector<entity::Column> columns,
                                              ReaderPool* pool = nullptr);

// The rows of a result read in place, a batch at a time, for writers that only turn cells into
// text: a stored row's texts are never copied.
class CacheRowReader {
 public:
  // Whether the batch goes on after the row: false ends it there, and the row's cells stay valid
  // until the next call (a writer that gives a long text out in pieces reads it where it lies).
  using Visit = std::function<bool(std::span<const CellView>)>;
  virtual ~CacheRowReader() = default;
  // Hands the rows of the next batch (at most kCacheBatchRows) to visit, in order. A row's cells
  // are valid during its call only, the reader's next step replaces them, unless visit ended the
  // batch with it. true when rows were handed on, false once exhausted. Fails as a stream's pull
  // does: a row that does not fit the columns comes as a failure after the rows before it, SQLite
  // failures are thrown; whatever visit throws ends the reader and is passed on.
  virtual support::Outcome<bool> visitBatch(const Visit& visit) = 0;
};

// Every row of the table in arrival order, as sourceAllRows reads them (the same cells, the same
// failures), read in place. Requires: columns is not empty.
std::unique_ptr<CacheRowReader> readAllRowsInPlace(std::filesystem::path path,
                                                   std::vector<entity::Column> columns,
                                                   ReaderPool* pool = nullptr);

// The rows of a stream of decoded rows, batch for batch, its cells viewed where they lie.
std::unique_ptr<CacheRowReader> readStreamInPlace(std::unique_ptr<CacheRowStream> rows);

// How a page is read: the ascending window that holds its rows, and whether the page is that
// window read from its end.
struct PagePlan {
  CacheQuery effective;
  bool reverse = false;
  friend bool operator==(const PagePlan&, const PagePlan&) = default;
};

// A descending page of a column becomes the mirrored ascending window over totalRows rows with
// the opposite null order, to be read from its end; every other request is read as it is.
// Offsets and limits saturate; a negative offset plans as 0.
PagePlan pagePlan(std::int64_t totalRows, const CacheQuery& query);

// What makes sort indexes off the reading thread (SortIndexBuilds.hpp), so that a page near the
// start of its order need not wait for its column's index: it is read by a scan meanwhile.
class SortIndexMaker {
 public:
  virtual ~SortIndexMaker() = default;
  // Starts making the ascending sort index of column columnNumber of the file at path (of
  // columnCount columns), unless one is being made already; returns at once. A failure to make
  // it is not reported: the page that then needs the index makes it itself, and says why.
  virtual void startMaking(const std::filesystem::path& path, std::size_t columnCount,
                           std::int64_t columnNumber) noexcept = 0;
};

// How far into its order a page without its sort index is read by a scan (the rows before its
// end, which the scan keeps in order): the first 100 pages of 100 rows.
inline constexpr std::int64_t kScanPageRows = 10'000;

// One page of the result in the requested order. totalRows is the stored row count as the
// caller knows it; when it is absent or larger than what the table holds, the table's own count
// (max(rowid)) is used. The sort index of a column ("c3_index_ASC") is created on demand, and
// serves a descending page too: its mirrored window (pagePlan) is read from its end by scanning
// the index backwards. Making the index waits for other connections as indexWait says, and
// throws CacheBusyError at its end; the first pull does that. With a maker, a page that ends
// within kScanPageRows rows of its order (of the ascending order, for a mirrored window) waits
// for no index that is not there yet and could be written: the maker starts making it, and the
// page is read by a scan that gives the rows the index would give, in the same order (ties by
// arrival, nulls first or last, the same window). Every page streams batch by batch,
// whatever its direction and size; a stored row that does not fit comes as a failure after the
// rows before it.
// A limit of zero or less gives an empty page and prepares no page statement.
// Requires: columns is not empty.
std::unique_ptr<CacheRowStream> sourcePageRows(std::filesystem::path path,
                                               std::vector<entity::Column> columns,
                                               std::optional<std::int64_t> totalRows,
                                               CacheQuery query, BusyWait indexWait = {},
                                               ReaderPool* pool = nullptr,
                                               SortIndexMaker* maker = nullptr);

// Makes the sort index of column columnNumber unless it is there, after checking the number
// against the columns; a bad number is a failure value and runs nothing. The index is built in
// a transaction that holds the file alone, begun once no other connection stands in the way:
// waited for as wait says, with pauses that grow. Throws SQLError, CacheBusyError when the
// wait ends first, and support::Error (Conflict, kReadOnlyResultText) when the index is not
// there and the file or its folder cannot be written, and NoRoomError (kDiskFullSortText) when
// the disk has no room for it.
std::optional<support::Failure> ensureSortIndex(const SqliteDb& db, std::size_t columnCount,
                                                std::int64_t columnNumber, SortOrder order,
                                                const BusyWait& wait = {});

// Makes the sort index of column columnNumber as ensureSortIndex does, on a connection of the
// pool (given back afterwards, so that the index stays in the log it kept) or of its own. A stop
// requested ends the wait and interrupts the build, which is then rolled back. Throws what
// ensureSortIndex throws, and SQLError for an interrupted build.
void makeSortIndex(const std::filesystem::path& path, std::size_t columnCount,
                   std::int64_t columnNumber, ReaderPool* pool, const std::stop_token& stop);

}  // namespace lumra::cache
