#pragma once
// ConnectionCache: the user's stored connections in connection.json, the file's only reader and
// writer. The file is the only copy: every operation reads it anew under the store's lock, and
// every change writes the whole list back before the lock is released.
//
// The file is one compact JSON array of stored connections (Client/StoredConnection.hpp), written
// owner-only to a new file that is flushed and renamed over the old one, so an interrupted write
// never leaves a cut file. A missing file lists as empty and is created by the first change. A
// file that exists but cannot be decoded also lists as empty; before a change would replace it,
// it is moved aside as connection.json.corrupt-<UTC time> (owner-only) and a warning naming the
// file (never its contents) goes to the client log, so the user's connections are never lost.
//
// The store holds its folder (support::HeldFolder): it reads and writes the file through the
// folder it was given, and once that folder's path names another folder or none (the folder was
// renamed, deleted or replaced), every operation fails with support::FolderMovedError, so no save
// goes into a folder another back end may hold.
// Threads: all operations may be called from any thread; they run one at a time.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Client/StoredConnection.hpp"
#include "Entity/Types/Bid.hpp"
#include "Logging/LogEvent.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::client {

using StoredConnections = std::vector<StoredConnection>;

class ConnectionCache {
 public:
  // Binds the store to the file fileName of folder; looks at nothing yet. log receives the
  // corrupt-file warnings.
  ConnectionCache(support::HeldFolder folder, std::string fileName, logging::LogFn log);
  // The same for the file at that path, holding the folder it is in from now on. Throws
  // support::FileError when that folder cannot be opened.
  ConnectionCache(const std::filesystem::path& file, logging::LogFn log);
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // Each returns the list as the file now holds it, in file order; save, saveNew and remove
  // always write, also when nothing changed. Each throws support::FileError when the file (or
  // the directory) cannot be read or written, and support::FolderMovedError (above); the file
  // then keeps its previous content.

  StoredConnections list();
  // Replaces the first entry with the same id in place, or puts the entry first.
  StoredConnections save(const StoredConnection& stored);
  // Puts the entry first under a freshly drawn id that no stored entry has.
  StoredConnections saveNew(const StoredConnection& stored);
  // Sets the last-connected time of the first entry with that id to now. Writes nothing when no
  // entry has that id (an undecodable file, which lists as empty, is left in place).
  StoredConnections markConnected(const entity::Bid& id);
  // Removes every entry with that id.
  StoredConnections remove(const entity::Bid& id);

  // The file's path, as errors name it.
  const std::filesystem::path& file() const noexcept { return file_.shown; }
  // The folder the store holds.
  const support::HeldFolder& folder() const noexcept { return folder_; }

 private:
  struct Read {
    StoredConnections list;
    bool undecodable = false;  // the file exists but holds no list of stored connections
  };
  // Requires mutex_ held.
  Read read() const;
  void write(const Read& before, const StoredConnections& list);
  void keepAside();

  const support::HeldFolder folder_;
  const support::FileAt file_;  // reached through folder_
  const logging::LogFn log_;
  std::mutex mutex_;  // held across each operation's read and write
};

// The compact JSON text of the list, as the file holds it and the routes answer it.
std::string storedConnectionsText(const StoredConnections& list);

}  // namespace lumra::client
