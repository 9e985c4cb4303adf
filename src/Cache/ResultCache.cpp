/*
 * Keeps each query result in a folder of its own under one root, with the folder's name checked as
 * a Bid before any path is built from it. Rows come in through a ResultWriter, which opens its
 * store late and is done only at finish(); readers get null when the rows file is not there, and
 * otherwise a source that works on that file. The prune and the start-up sweep both list the root
 * with scan() and delete through removeResult, which renames a folder away before emptying it. The
 * connection pool, the folder times and the set of pruned Bids tie these paths together, so
 * storing or removing a result has to update them in the order used here.
 */
#include "Cache/ResultCache.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "Support/OwnerOnly.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::cache {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDatabaseFileName = "results.sqlite3";
constexpr std::string_view kUnexpectedContent = "Unexpected content in result cache directory";
// What a result's directory is renamed to while it is removed: no Bid starts with a dot.
constexpr std::string_view kRemovingPrefix = ".removing-";

// Whether name is one that removeResult gives a directory it removes.
bool isRemovalName(std::string_view name) {
  // The rest of the name must parse as a Bid too. An entry with the prefix but no Bid after it is
  // not the cache's own, so scan() goes on to report it as foreign instead of handing it to the
  // sweep for deletion.
  return name.starts_with(kRemovingPrefix) &&
         entity::parseBid(name.substr(kRemovingPrefix.size())).has_value();
}

// Removes dir and everything in it; one already gone is no failure. Throws CacheIoError.
void removeTree(const fs::path& dir) {
  std::error_code ec;
  // remove_all deletes a symbolic link itself and does not follow it, so a link inside a result
  // folder cannot spread the removal to its target.
  fs::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw CacheIoError("remove", dir.string(), ec.message(), ec.value());
  }
}

// The existence test of the readers: a regular file, tested once; a failing test is "no file".
bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  // is_regular_file follows links, so a link to a regular file passes. The error_code overload
  // does not throw on a file system error, which lets callers treat an unreadable entry like a
  // missing one.
  return fs::is_regular_file(path, ec) && !ec;
}

}  // namespace

// The first call decides where the rows live and later calls get that same store, whatever they
// pass. So append() followed by appendLast() stays with the file, while a lone appendLast() goes
// to memory once found_ says Yes. While found_ is NotYet or No, the rows go to a file.
ResultStore& ResultWriter::store(bool inMemory) {
  if (store_) return *store_;
  if (inMemory && found_->load() == LogFound::Yes) {
    store_.emplace(ResultStore::createInMemory(columns_, templates_));
    return *store_;
  }
  // The database is created inside this folder, so the folder has to exist first.
  withCacheIoError([&] { support::createOwnerOnlyDirectories(databasePath_.parent_path()); });
  store_.emplace(ResultStore::create(databasePath_, columns_, templates_));
  return *store_;
}

std::optional<support::Failure> ResultWriter::append(std::span<const CacheRow> rows) {
  return store(false).append(rows);
}

std::optional<support::Failure> ResultWriter::appendLast(std::span<const CacheRow> rows) {
  return store(true).append(rows);
}

// Asking for the store here also covers a result that never got a row: one is made now, so the
// result still ends up with a rows file.
StoredResult ResultWriter::finish(RowsEnd end) {
  StoredResult stored;
  ResultStore& rows = store(true);
  if (rows.inMemory()) {
    // An in-memory store has not needed the folder until now, so it is made just before the rows
    // are written out.
    withCacheIoError([&] { support::createOwnerOnlyDirectories(databasePath_.parent_path()); });
    stored.byteSize = rows.finishToFile(databasePath_, end, true);
    stored.rowCount = rows.rowCount();
    return stored;
  }
  // The store is finished before the file is measured further down, so that byteSize is the size
  // of the completed file.
  stored.rowCount = rows.finish(end);
  const std::optional<std::string>& kept = rows.keptJournal();
  if (kept && journalKept_) journalKept_(*kept);
  LogFound expected = LogFound::NotYet;
  // The exchange succeeds only while the value is still NotYet, so the first file store to finish
  // settles it for the whole cache and stores finishing at the same time cannot flip it. Example:
  // if the first one kept its journal, the value becomes No and later one-batch results go
  // straight to files.
  found_->compare_exchange_strong(expected, kept ? LogFound::No : LogFound::Yes);
  std::error_code ec;
  stored.byteSize = fs::file_size(databasePath_, ec);
  // Named below the cache root only: the text ends the statement in the user's view.
  if (ec) {
    const fs::path named = databasePath_.parent_path().filename() / databasePath_.filename();
    throw CacheIoError("measure", named.string(), ec.message(), ec.value());
  }
  return stored;
}

ResultCache::ResultCache(fs::path root, std::int64_t resultLimit, CacheErrorLog log,
                         std::optional<support::HeldFolder> held)
    : root_(std::move(root)),
      resultLimit_(resultLimit),
      log_(std::move(log)),
      held_(std::move(held)) {}

void ResultCache::requireHeld() const {
  // Without a held folder there is nothing to compare, and the check passes.
  if (held_) held_->requireAtPath();
}

fs::path ResultCache::resultDirPath(const entity::Bid& bid) const {
  // This check has to come before the join: with std::filesystem, an absolute right-hand side
  // replaces the root, and ".." would climb out of it.
  if (!bid.isWellFormed()) {
    throw support::Error(support::ErrorKind::BadRequest, entity::invalidBidText(bid.text()));
  }
  return root_ / bid.text();
}

ResultWriter ResultCache::writeResultRows(const entity::Bid& bid,
                                          std::vector<entity::Column> columns) const {
  requireHeld();
  fs::path database = resultDirPath(bid) / kDatabaseFileName;
  // Pooled connections to an earlier file of this Bid are dropped before the new rows are stored,
  // so that no later read is served from the old file.
  readers_->forget(database);
  {
    std::lock_guard lock(pruned_->mutex);
    // The Bid is being stored anew, so wasPruned() must stop answering true for it.
    pruned_->bids.erase(bid);
  }
  // By value: the writer may outlive a moved-from cache object.
  auto journalKept = [log = log_, once = journalKeptLogged_.get(),
                      named = bid.text()](const std::string& why) {
    // once points to a heap object owned by the cache, so it stays valid when the cache object is
    // moved. Writers of one cache share the flag, and of several that keep their journal only the
    // first gets as far as logging.
    std::call_once(*once, [&] {
      if (!log) return;
      log(support::Json(support::JsonObject{
          {"payload", support::Json(support::JsonArray{support::Json(named), support::Json(why)})},
          {"message", support::Json(kJournalKeptText)}}));
    });
  };
  return ResultWriter(std::move(database), std::move(columns), templates_.get(), logFound_.get(),
                      std::move(journalKept));
}

std::unique_ptr<CacheRowStream> ResultCache::readResultRows(
    const entity::Bid& bid, std::vector<entity::Column> columns) const {
  std::optional<fs::path> database = storedRowsFile(bid);
  if (!database) return nullptr;
  return sourceAllRows(std::move(*database), std::move(columns), readers_.get());
}

std::unique_ptr<CacheRowReader> ResultCache::readResultRowsInPlace(
    const entity::Bid& bid, std::vector<entity::Column> columns) const {
  std::optional<fs::path> database = storedRowsFile(bid);
  if (!database) return nullptr;
  return readAllRowsInPlace(std::move(*database), std::move(columns), readers_.get());
}

std::unique_ptr<CacheRowStream> ResultCache::readResultPage(const entity::Bid& bid,
                                                            std::vector<entity::Column> columns,
                                                            std::optional<std::int64_t> totalRows,
                                                            const CacheQuery& query,
                                                            BusyWait indexWait) const {
  std::optional<fs::path> database = storedRowsFile(bid);
  if (!database) return nullptr;
  return sourcePageRows(std::move(*database), std::move(columns), totalRows, query,
                        std::move(indexWait), readers_.get(), builds_.get());
}

// The shared first step of the row readers: a missing rows file is an ordinary answer, turned into
// a null reader by the callers, while a moved folder or a malformed Bid throws.
std::optional<fs::path> ResultCache::storedRowsFile(const entity::Bid& bid) const {
  requireHeld();
  fs::path database = resultDirPath(bid) / kDatabaseFileName;
  if (!isRegularFile(database)) return std::nullopt;
  return database;
}

bool ResultCache::holdsAllRows(const entity::Bid& bid) const {
  requireHeld();
  const fs::path dir = resultDirPath(bid);
  const std::optional<StoredRows> stored = readStoredMark(dir / kDatabaseFileName);
  if (stored == StoredRows::Whole) return true;
  // The statistics count only for a file without a mark. A file whose mark says its rows were cut
  // stays false even with stats.json beside it.
  return stored == StoredRows::Unmarked && isRegularFile(dir / kStatsFile.fileName);
}

void ResultCache::writeStatsFile(const entity::Bid& bid, const support::Json& resultStats) const {
  requireHeld();
  const fs::path dir = resultDirPath(bid);
  writeSideFile(dir, kStatsFile, resultStats);
  // Replacing a side file changes the folder's modification time, and prunes order results by the
  // times folderTimes() gives. It is told only after the write has succeeded; a write that throws
  // skips this.
  readers_->folderTimes().changed(dir);
}

void ResultCache::writePivotFile(const entity::Bid& bid, const support::Json& chartData) const {
  requireHeld();
  const fs::path dir = resultDirPath(bid);
  writeSideFile(dir, kPivotFile, chartData);
  readers_->folderTimes().changed(dir);
}

std::optional<support::JsonObject> ResultCache::readStatsJson(const entity::Bid& bid) const {
  requireHeld();
  return readSideFile(resultDirPath(bid), kStatsFile);
}

std::optional<support::JsonObject> ResultCache::readPivotJson(const entity::Bid& bid) const {
  requireHeld();
  return readSideFile(resultDirPath(bid), kPivotFile);
}

void ResultCache::reportForeign(const std::string& name) const {
  // Calling an empty std::function throws std::bad_function_call, so a cache without a log has to
  // stop here.
  if (!log_) return;
  log_(support::Json(support::JsonObject{
      {"payload",
       support::Json(support::JsonArray{support::Json(root_.string()), support::Json(name)})},
      {"message", support::Json(kUnexpectedContent)}}));
}

std::vector<entity::Bid> ResultCache::listReadableResults() const {
  std::vector<entity::Bid> bids;
  for (Entry& entry : scan()) {
    const fs::path dir = root_ / entry.bid.text();
    try {
      // The second half admits a statement without columns, which has statistics but no rows file.
      // A rows file that exists but is not whole fails both halves, even with stats.json present.
      const bool readable = holdsAllRows(entry.bid) || (!isRegularFile(dir / kDatabaseFileName) &&
                                                        isRegularFile(dir / kStatsFile.fileName));
      if (readable) bids.push_back(std::move(entry.bid));
    } catch (const CacheIoError&) {
      // Rows that cannot be read serve no reader.
    }
  }
  return bids;
}

std::vector<ResultCache::Entry> ResultCache::scan(std::vector<fs::path>* removing) const {
  requireHeld();
  // Creating the root first makes the listing of a new cache come out empty instead of failing.
  withCacheIoError([&] { support::createOwnerOnlyDirectories(root_); });
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) throw CacheIoError("list", root_.string(), ec.message(), ec.value());
  std::vector<Entry> entries;
  // When increment fails it sets the iterator to the end, so the loop simply stops. The check of
  // ec after the loop is what tells a broken listing from a complete one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Tested before the Bid check, since such a name is no Bid and would otherwise be reported as
    // foreign.
    if (isRemovalName(name)) {
      if (removing != nullptr) removing->push_back(it->path());
      continue;
    }
    std::optional<entity::Bid> bid = entity::parseBid(name);
    std::error_code statusError;
    // symlink_status looks at the entry itself, so a link to a directory is foreign even when it
    // is named like a Bid.
    const bool isDirectory = it->symlink_status(statusError).type() == fs::file_type::directory;
    if (!bid || statusError || !isDirectory) {
      // A stray file named like a Bid is foreign too: removing it would fail, and every later
      // prune with it.
      reportForeign(name);
      continue;
    }
    entries.push_back(Entry{std::move(*bid), true});
  }
  if (ec) throw CacheIoError("list", root_.string(), ec.message(), ec.value());
  return entries;
}

std::vector<entity::Bid> ResultCache::listResults() const {
  std::vector<entity::Bid> bids;
  for (Entry& entry : scan()) bids.push_back(std::move(entry.bid));
  return bids;
}

void ResultCache::pruneResults(const std::function<std::vector<entity::Bid>()>& kept) const {
  std::lock_guard lock(*cacheLock_);
  // The listing must come before kept() is called. In the other order, a result made between the
  // two would be listed without being named as kept, and could be deleted while in use.
  std::vector<Entry> candidates = scan();
  const std::vector<entity::Bid> keep = kept();
  // A long script keeps thousands of results: a set keeps this linear in them.
  const std::unordered_set<entity::Bid> spared(keep.begin(), keep.end());
  std::erase_if(candidates, [&](const Entry& entry) { return spared.contains(entry.bid); });
  // A negative limit counts as 0. Cast directly to the unsigned type, it would become a huge
  // number and nothing would ever be pruned.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(resultLimit_, 0));
  if (candidates.size() <= limit) return;

  struct Dated {
    fs::file_time_type modified;
    const Entry* entry;
  };
  // Times are read once, up front, so the sort compares fixed values even if a folder changes
  // meanwhile. The entries are pointers into candidates, which must not grow or shrink from here
  // on.
  std::vector<Dated> dated;
  dated.reserve(candidates.size());
  for (const Entry& entry : candidates) {
    dated.push_back({readers_->folderTimes().modified(root_ / entry.bid.text()), &entry});
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const Dated& a, const Dated& b) { return a.modified < b.modified; });
  // Kept results are already out of this count. With a limit of 20, 25 results and 3 of them kept,
  // there are 22 candidates, so the 2 oldest go and 23 results remain.
  const std::size_t excess = candidates.size() - limit;
  for (std::size_t i = 0; i < excess; ++i) {
    const entity::Bid& bid = dated[i].entry->bid;
    {
      // Before the folder goes: a reader that finds it gone finds the mark.
      std::lock_guard marking(pruned_->mutex);
      pruned_->bids.insert(bid);
    }
    removeResult(bid);
  }
}

bool ResultCache::wasPruned(const entity::Bid& bid) const {
  std::lock_guard lock(pruned_->mutex);
  return pruned_->bids.contains(bid);
}

CacheSweep ResultCache::removeUnfinishedResults() const {
  CacheSweep sweep;
  std::vector<fs::path> removing;
  const std::vector<Entry> entries = scan(&removing);
  for (const fs::path& dir : removing) {
    // Errors are caught per folder, here and in the loop below, so one that cannot be removed is
    // noted in unchecked and the sweep goes on.
    try {
      removeTree(dir);
      sweep.halfRemoved.push_back(dir);
    } catch (const support::Error& e) {
      sweep.unchecked.push_back(dir.filename().string() + ": " + e.what());
    }
  }
  for (const Entry& entry : entries) {
    const fs::path dir = root_ / entry.bid.text();
    // Opening the rows file to judge it makes and removes its log's files beside it.
    const FolderTimes::Hold age = readers_->folderTimes().hold(dir);
    try {
      const fs::path database = dir / kDatabaseFileName;
      const bool hasStats = isRegularFile(dir / kStatsFile.fileName);
      if (isRegularFile(database)) {
        const StoredRows stored = storedRowsOf(database);
        // A file in use is left entirely alone; the continue also skips the cleanup of leftovers,
        // which could belong to a write under way.
        if (stored == StoredRows::InUse) {
          sweep.unchecked.push_back(entry.bid.text() + ": its rows are being written");
          continue;
        }
        // For an unmarked file the statistics decide: with stats.json it is kept as complete,
        // without it the result goes. Cut or damaged rows go whether or not there are statistics.
        if (stored == StoredRows::Cut || stored == StoredRows::Damaged ||
            (stored == StoredRows::Unmarked && !hasStats)) {
          removeResult(entry.bid);
          sweep.unfinished.push_back(entry.bid);
          continue;
        }
        if (stored == StoredRows::Whole && !hasStats) {
          removeResult(entry.bid);
          sweep.withoutStats.push_back(entry.bid);
          continue;
        }
      } else if (!hasStats) {
        removeResult(entry.bid);
        sweep.halfRemoved.push_back(dir);
        continue;
      }
      for (fs::path& leftover :
           support::removeReplacementLeftovers(dir, {kStatsFile.fileName, kPivotFile.fileName})) {
        sweep.leftovers.push_back(std::move(leftover));
      }
    } catch (const support::Error& e) {
      sweep.unchecked.push_back(entry.bid.text() + ": " + e.what());
    }
  }
  return sweep;
}

void ResultCache::removeResult(const entity::Bid& bid) const {
  requireHeld();
  const fs::path dir = resultDirPath(bid);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  // Tested before ec, because for a missing path ec may be set as well, and a result that is
  // already gone must not become an error.
  if (status.type() == fs::file_type::not_found) return;
  if (ec) throw CacheIoError("remove", dir.string(), ec.message(), ec.value());
  if (status.type() != fs::file_type::directory) {
    throw CacheIoError("remove", dir.string(), "not a directory");
  }
  // The new name lies in the same root, so the rename stays within one directory and takes the
  // result out of the listing in a single step.
  const fs::path removing = root_ / (std::string(kRemovingPrefix) + bid.text());
  fs::rename(dir, removing, ec);
  if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists ||
      ec == std::errc::not_a_directory) {
    // What an earlier removal of the same name left (start-up sweeps such folders away, so this
    // is rare: it is not looked for before every rename).
    removeTree(removing);
    // Tried just once more; if the name is taken again, the error is thrown below.
    fs::rename(dir, removing, ec);
  }
  if (ec == std::errc::no_such_file_or_directory) return;  // another removal took it first
  if (ec) throw CacheIoError("remove", dir.string(), ec.message(), ec.value());
  // Once the folder is out of the results: a connection given back before this is closed here,
  // and one given back after finds its path gone.
  readers_->forget(dir / kDatabaseFileName);
  removeTree(removing);
}

}  // namespace lumra::cache
