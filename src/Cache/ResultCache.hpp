#pragma once
// The result cache: one directory per result under a cache root, named by the result's Bid,
// holding "results.sqlite3" (its rows), "stats.json" (its column statistics) and "pivot.json"
// (its chart data). A directory being removed is renamed ".removing-<Bid>" first, and is the
// cache's own too. Everything else in the root is foreign content: reported, never touched.
//
// What the cache creates is for the owner's eyes only, whatever the umask and the mode of the
// directory above: directories 0700, files 0600 (SQLite's journals take their database's mode).
//
// The cache may be told the folder its root lies in, which the server holds
// (support::HeldFolder): once that folder's path names another folder or none (it was renamed,
// deleted or replaced), every operation that touches a file fails with support::FolderMovedError,
// so that nothing is read from or written into a folder another back end may hold.
//
// Keys are checked Bids only, so no caller can make a path leave the root. Every operation
// opens what it needs and releases it before it returns, or, for the row streams and the
// writer, when they end; but the row streams give their connections to a pool of the cache's
// own (ReaderPool: at most a few, closed before their result is removed or stored anew). Paths
// are joined with the platform's separator.
// Threads: one ResultCache is shared by all threads; operations on different results never
// meet, and only pruneResults takes the cache's lock (prunes never interleave).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "Cache/CacheQuery.hpp"
#include "Cache/ReaderPool.hpp"
#include "Cache/ResultCacheError.hpp"
#include "Cache/ResultSource.hpp"
#include "Cache/ResultStore.hpp"
#include "Cache/SideFile.hpp"
#include "Cache/SortIndexBuilds.hpp"
#include "Entity/Types/Bid.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/HeldFolder.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::cache {

// Receives the event data of an ERROR-level "error" log event (the client's log function,
// adapted by whoever opens the cache). Called on the thread of the operation that reports.
using CacheErrorLog = std::function<void(support::Json eventData)>;

// What a finished write leaves on disk.
struct StoredResult {
  std::int64_t rowCount = 0;
  std::uintmax_t byteSize = 0;  // of results.sqlite3 after it was closed
  friend bool operator==(const StoredResult&, const StoredResult&) = default;
};

// The row sink of one result, from writeResultRows. Destroying it before finish() discards the
// rows (the file, when it was made, keeps an empty table). The result's folder and file are made
// by the first append() or at finish(), on the thread that calls it, not when the writer is made.
class ResultWriter {
 public:
  // Whether a file of the cache can have the write-ahead log, as the stores so far have found.
  enum class LogFound { NotYet, Yes, No };
  // journalKept is told why, when finish() could not give the file its write-ahead log; may be
  // empty. templates and found are the cache's, which outlive the writer.
  ResultWriter(std::filesystem::path databasePath, std::vector<entity::Column> columns,
               StoreTemplates* templates, std::atomic<LogFound>* found,
               std::function<void(const std::string&)> journalKept = {})
      : databasePath_(std::move(databasePath)),
        columns_(std::move(columns)),
        templates_(templates),
        found_(found),
        journalKept_(std::move(journalKept)) {}

  // As ResultStore::append: a row that does not fit the columns stops the writer with the
  // codec's message. Throws SQLError, CacheIoError.
  std::optional<support::Failure> append(std::span<const CacheRow> rows);
  // The same for rows after which no append() follows (a result of one batch): a writer that
  // has no rows yet keeps them in memory and makes its file whole at finish(), once a store of
  // the cache has found that its files can have the write-ahead log (ResultStore::createInMemory).
  std::optional<support::Failure> appendLast(std::span<const CacheRow> rows);
  // Commits and closes, then measures the file; rows that were cut are not marked whole (see
  // ResultStore). Throws SQLError, CacheIoError.
  // Requires: no append() has failed.
  StoredResult finish(RowsEnd end = RowsEnd::AtTheirEnd);

 private:
  // The store, made now when there is none: in memory when inMemory and the write-ahead log is
  // known to be had, otherwise a file's.
  ResultStore& store(bool inMemory);

  std::filesystem::path databasePath_;
  std::vector<entity::Column> columns_;
  StoreTemplates* templates_;
  std::atomic<LogFound>* found_;
  std::function<void(const std::string&)> journalKept_;
  std::optional<ResultStore> store_;
};

// The message of the error event logged, once per cache, when a finished result could not be
// given its write-ahead log.
inline constexpr std::string_view kJournalKeptText =
    "A finished result keeps its rollback journal: a sort index of it waits for its readers";

// What removeUnfinishedResults did.
struct CacheSweep {
  std::vector<entity::Bid> unfinished;    // removed: results whose rows were cut short
  std::vector<entity::Bid> withoutStats;  // removed: whole rows whose statistics were never stored
  // Removed: folders that a removal cut short left (emptied, or without rows or statistics).
  std::vector<std::filesystem::path> halfRemoved;
  std::vector<std::filesystem::path> leftovers;  // removed: temporary files of side-file writes
  std::vector<std::string> unchecked;            // left as found: "<Bid>: <why>"
};

class ResultCache {
 public:
  // Touches no file. resultLimit: how many results pruneResults leaves besides the kept ones.
  // held: the folder root lies in, when the server holds it (see above).
  ResultCache(std::filesystem::path root, std::int64_t resultLimit, CacheErrorLog log,
              std::optional<support::HeldFolder> held = std::nullopt);

  const std::filesystem::path& root() const noexcept { return root_; }
  // Throws support::FolderMovedError when the held folder's path no longer names it (see above);
  // without a held folder, never.
  void requireHeld() const;
  // root / bid. Throws support::Error (BadRequest) for a Bid that fails the check.
  std::filesystem::path resultDirPath(const entity::Bid& bid) const;

  // The writer of a fresh results.sqlite3 for the columns, which makes the result directory (and
  // the root) and the file as its rows come (see ResultWriter). Throws support::FolderMovedError
  // (see above). Requires: columns is not empty.
  ResultWriter writeResultRows(const entity::Bid& bid, std::vector<entity::Column> columns) const;

  // Null when results.sqlite3 is not a regular file; otherwise a stream of every row in arrival
  // order (nothing is opened until it is pulled).
  std::unique_ptr<CacheRowStream> readResultRows(const entity::Bid& bid,
                                                 std::vector<entity::Column> columns) const;
  // Null as above; otherwise the same rows read in place (see readAllRowsInPlace).
  std::unique_ptr<CacheRowReader> readResultRowsInPlace(const entity::Bid& bid,
                                                        std::vector<entity::Column> columns) const;
  // Null as above; otherwise a stream of one page (see sourcePageRows; indexWait bounds the wait
  // for its sort index).
  std::unique_ptr<CacheRowStream> readResultPage(const entity::Bid& bid,
                                                 std::vector<entity::Column> columns,
                                                 std::optional<std::int64_t> totalRows,
                                                 const CacheQuery& query,
                                                 BusyWait indexWait = {}) const;

  // Whether results.sqlite3 holds every row of its result, as its mark says (readStoredMark):
  // marked whole, or unmarked beside stats.json (a file stored before stores marked their files,
  // as the start-up sweep keeps them). False while a store runs, after one that stopped, for rows
  // that were cut (those are read only while their run holds them, saying so), for a damaged
  // file and when there is none. Opens no database and waits for no lock.
  // Throws CacheIoError when the file cannot be read.
  bool holdsAllRows(const entity::Bid& bid) const;

  // The side files hold the documents that the statistics and chart code encode; the cache
  // looks at no member. Writes replace the file whole (temporary file, then rename) and throw
  // CacheIoError.
  void writeStatsFile(const entity::Bid& bid, const support::Json& resultStats) const;
  void writePivotFile(const entity::Bid& bid, const support::Json& chartData) const;
  // The top-level object, or absent when there is no file (pivot.json: or it holds null).
  // Throw ResultCacheParseError for a document that does not parse or is not an object.
  std::optional<support::JsonObject> readStatsJson(const entity::Bid& bid) const;
  std::optional<support::JsonObject> readPivotJson(const entity::Bid& bid) const;
  // The same, decoded by decode(JsonIn); a JsonDecodeError it throws becomes a
  // ResultCacheParseError of the file with the decoder's "Error in <path>: <text>".
  template <class Decode>
  auto readStatsFile(const entity::Bid& bid, Decode&& decode) const {
    return decodeSideFile(bid, kStatsFile, readStatsJson(bid), decode);
  }
  template <class Decode>
  auto readPivotFile(const entity::Bid& bid, Decode&& decode) const {
    return decodeSideFile(bid, kPivotFile, readPivotJson(bid), decode);
  }

  // The Bids of the result directories in listing order; creates the root when missing and
  // reports every foreign entry. Throws CacheIoError.
  std::vector<entity::Bid> listResults() const;
  // Of those, the results a reader can be answered from: rows that are all stored
  // (holdsAllRows), or, for a statement without columns, no rows file and its statistics. A
  // folder whose store runs, was cut short or whose removal is under way is left out, as is one
  // whose rows file cannot be read. Throws CacheIoError when the root cannot be listed.
  std::vector<entity::Bid> listReadableResults() const;
  // Deletes the least recently modified results (directory modification time, listing order on
  // ties; reads of a result leave its time as it was, see FolderTimes) until at most resultLimit
  // remain besides the kept ones. Entries named like a Bid that
  // are not directories are reported and skipped. kept names the results to keep; it is called
  // once, under the cache's lock and after the root was listed, so a result made after the
  // listing is no candidate, and one made before it is named by kept when its maker made itself
  // known to kept before it made the result. Throws CacheIoError (a failed removal stops the
  // prune; those before it stay done), and what kept throws.
  void pruneResults(const std::function<std::vector<entity::Bid>()>& kept) const;
  // Whether a prune of this cache object removed the result, and it was not stored anew since.
  // Takes a lock of its own, never the prune's.
  bool wasPruned(const entity::Bid& bid) const;
  // Deletes the result's directory and everything in it; a result already gone is no failure.
  // The directory is first renamed out of the results (to a name no Bid has), so a result is
  // there whole or not at all however the removal ends: what a kill leaves of it is no result,
  // and the next start-up sweep removes it.
  // Throws CacheIoError ("not a directory" when the entry is not a plain directory).
  void removeResult(const entity::Bid& bid) const;

  // For start-up, before any run: removes the results whose rows were not all stored, so that
  // none reads as a finished one. Their results.sqlite3 decides (storedRowsOf): cut short (also
  // rows that were cut and stored as they were, whose run is gone),
  // damaged (corrupt or no database: the rows are derived data, and the statement can run
  // again), or unmarked with no stats.json beside it (stats.json follows the rows of a file
  // stored before stores marked their files). A result whose rows are whole but whose stats.json
  // was never written (the process ended between the two) goes too, so that no result is served
  // without its statistics; its statement can run again. So does what an interrupted removal
  // left: a folder renamed for removal, and a result folder with neither results.sqlite3 nor
  // stats.json (empty, or holding only a journal or pivot.json). A folder with stats.json alone is
  // a statement's without columns and stays. A result whose file is in use or cannot be opened or
  // read for another reason stays too (then listed in unchecked).
  // From the results that stay it removes what side-file writes that were cut short left. The
  // folders that stay keep their modification times, which order the prunes after a restart.
  // Throws CacheIoError when the root cannot be listed.
  CacheSweep removeUnfinishedResults() const;

 private:
  struct Entry {
    entity::Bid bid;
    bool isDirectory = false;
  };
  // The result directories (foreign entries reported); names a removal gave are skipped, and
  // collected in removing when it is not null.
  std::vector<Entry> scan(std::vector<std::filesystem::path>* removing = nullptr) const;
  void reportForeign(const std::string& name) const;
  // The result's results.sqlite3 for a reader, nullopt when it is not a regular file. Throws as
  // requireHeld().
  std::optional<std::filesystem::path> storedRowsFile(const entity::Bid& bid) const;

  template <class Decode>
  auto decodeSideFile(const entity::Bid& bid, const SideFileKind& kind,
                      std::optional<support::JsonObject> object, Decode& decode) const
      -> std::optional<std::decay_t<decltype(decode(std::declval<support::JsonIn>()))>> {
    if (!object) return std::nullopt;
    const support::Json value(std::move(*object));
    try {
      return decode(support::JsonIn(value));
    } catch (const support::JsonDecodeError& e) {
      throw ResultCacheParseError((resultDirPath(bid) / kind.fileName).string(), e.what());
    }
  }

  std::filesystem::path root_;
  std::int64_t resultLimit_;
  CacheErrorLog log_;
  std::optional<support::HeldFolder> held_;
  // Taken only by pruneResults; shared by every copy of the cache's users through this object.
  std::unique_ptr<std::mutex> cacheLock_ = std::make_unique<std::mutex>();
  // Set once a kept journal has been logged: the cause (a file system without shared memory, a
  // folder that cannot be written) is the cache's, and would be the same for every result.
  std::unique_ptr<std::once_flag> journalKeptLogged_ = std::make_unique<std::once_flag>();
  // Connections kept open between reads of finished results.
  std::unique_ptr<ReaderPool> readers_ = std::make_unique<ReaderPool>();
  // The results prunes removed, so that a reader of one is told it was removed: a few bytes per
  // removal, for the life of the process.
  struct Pruned {
    std::mutex mutex;
    std::unordered_set<entity::Bid> bids;  // guarded by mutex
  };
  std::unique_ptr<Pruned> pruned_ = std::make_unique<Pruned>();
  // The new files of the tables stored so far, for the stores that follow.
  std::unique_ptr<StoreTemplates> templates_ = std::make_unique<StoreTemplates>();
  // Whether the files of this cache can have the write-ahead log, as the first finished file
  // store found: results of one batch are made in memory only once they can.
  std::unique_ptr<std::atomic<ResultWriter::LogFound>> logFound_ =
      std::make_unique<std::atomic<ResultWriter::LogFound>>(ResultWriter::LogFound::NotYet);
  // The sort indexes made while the first pages of a sort are read by a scan; last, so that its
  // builds are joined before the pool they use goes.
  std::unique_ptr<SortIndexBuilds> builds_ = std::make_unique<SortIndexBuilds>(*readers_);
};

// The cache over root, as start-up opens it (result limit 20, the client's log function).
// Touches no file.
inline ResultCache openResultCache(std::filesystem::path root, std::int64_t resultLimit,
                                   CacheErrorLog log) {
  return ResultCache(std::move(root), resultLimit, std::move(log));
}

}  // namespace lumra::cache
