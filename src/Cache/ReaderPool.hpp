#pragma once
// Connections to finished results kept open between reads. A page read through a connection of
// its own paid for opening the file, for its write-ahead log's pair of files made and removed
// again, and for parsing the schema, every time; a kept connection pays none of it, and the sort
// index it builds stays in the log, written once, until the connection is closed.
//
// A kept connection is tied to the file it opened (device and inode): a result removed or
// stored anew never finds a connection to its old file. forget() closes a result's kept
// connections before its file is made anew, while the log beside it is still theirs, or once its
// folder has been renamed away for removal.
// The log's files that a connection makes and removes beside its file would move its folder's
// modification time, which orders the prunes: every connection comes with a hold of the pool's
// FolderTimes on its folder, kept until it has closed.
// Threads: any; every call takes the pool's lock. A connection taken is the taker's alone.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "Cache/FolderTimes.hpp"
#include "Cache/SqliteDb.hpp"

namespace lumra::cache {

// What a connection to a result's file is kept under: the file as it was found before the
// connection was opened, and the pool's count of forgets then.
struct ReaderKey {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t forgets = 0;
};

// A connection to a result's file and the hold on its folder's time, which outlasts it.
struct ReaderConnection {
  FolderTimes::Hold folder;  // first, so released once db has closed
  SqliteDb db;
};

class ReaderPool {
 public:
  ReaderPool() = default;
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;
  ~ReaderPool() = default;

  // The key of path's file now; absent when it is not there or cannot be examined (a connection
  // to it is then not kept).
  std::optional<ReaderKey> keyOf(const std::filesystem::path& path) const;
  // A kept connection to key's file, taken out of the pool; absent when none is kept.
  std::optional<ReaderConnection> take(const ReaderKey& key);
  // Keeps db for the next read of key's file, closing the longest idle one beyond kMaxIdle; closes
  // db instead, keeping its log's files, when its path has named another file or none since a
  // forget after key was made (forgets of other paths leave it kept).
  // Requires: db was opened read-write after key was made, has no statement and no transaction,
  // and its hold is one of folderTimes().
  void giveBack(const ReaderKey& key, ReaderConnection connection) noexcept;
  // Closes the kept connections of path, and makes those taken or opened before now closed when
  // they are given back, if path no longer names their file then.
  void forget(const std::filesystem::path& path) noexcept;

  // The times of the folders whose files the pool's connections, kept or taken, have open.
  FolderTimes& folderTimes() noexcept { return times_; }

  // Each connection holds up to three descriptors: the file, its log and its shared memory.
  static constexpr std::size_t kMaxIdle = 4;

 private:
  struct Kept {
    ReaderKey key;
    ReaderConnection connection;
  };

  // Before the connections, which hold it until they have closed.
  FolderTimes times_;
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::uint64_t forgets_ = 0;
  std::list<Kept> idle_;  // the most recently given back first
};

}  // namespace lumra::cache
