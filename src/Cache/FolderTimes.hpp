#pragma once
// The modification times of result folders, kept as they were while the cache only reads them.
// The prunes remove the least recently changed results first, by their folders' times; but
// opening a finished result makes its write-ahead log's two files beside it, closing its last
// connection removes them, and a sort index built under a rollback journal makes and removes its
// journal: each would move the folder's time, and make a result read the newest.
//
// A hold is taken on a folder before a connection to its file opens, and released once that
// connection has closed. While any hold is on a folder, the time it had when the first was taken
// is its time for the prunes (modified()), each hold's restore() sets the folder back to it, and
// the release of the last one does too. A change the cache itself makes to a held folder (a side
// file written) is not undone: the time it gives the folder is the one kept from then on.
// Folders are told apart by device and inode, so a folder removed or made anew at a path never
// takes on a time kept for another.
// Threads: any; every call takes the object's lock. A hold is used by one thread at a time, and
// must not outlive the FolderTimes it came from.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace lumra::cache {

class FolderTimes {
 public:
  // What a hold keeps a folder by.
  struct Key {
    dev_t device = 0;
    ino_t inode = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  class Hold {
   public:
    Hold(Hold&& other) noexcept : times_(std::exchange(other.times_, nullptr)), key_(other.key_) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Sets the folder's time back to the one kept, when it has moved and the folder is still at
    // its path. Never throws: a folder that cannot be set keeps the time it has.
    void restore() const noexcept;

   private:
    friend class FolderTimes;
    Hold(FolderTimes* times, Key key) : times_(times), key_(key) {}
    void release() noexcept;

    FolderTimes* times_;  // null: holds nothing (moved from, or a folder that could not be seen)
    Key key_;
  };

  FolderTimes() = default;
  FolderTimes(const FolderTimes&) = delete;
  FolderTimes& operator=(const FolderTimes&) = delete;

  // A hold on dir. A folder that cannot be examined (gone, say) gets a hold that keeps nothing.
  Hold hold(const std::filesystem::path& dir);
  // dir's modification time as the prunes order it: the time kept while it is held. Throws
  // CacheIoError when it cannot be read.
  std::filesystem::file_time_type modified(const std::filesystem::path& dir) const;
  // To be called after the cache itself has changed what dir holds: a held folder keeps the
  // time the change gave it.
  void changed(const std::filesystem::path& dir);

 private:
  struct Kept {
    std::filesystem::path path;  // as the first hold named it
    std::filesystem::file_time_type modified;
    int holds = 0;
  };
  // Requires: mutex_ held.
  static void restoreLocked(const Key& key, const Kept& kept) noexcept;

  mutable std::mutex mutex_;
  std::map<Key, Kept> kept_;  // guarded by mutex_
};

}  // namespace lumra::cache
