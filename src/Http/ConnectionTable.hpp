#pragma once
// The open connections of a server, each either idle (waiting for its next request's whole
// header, since some time) or busy with a request (from its whole header to its answer). The table
// holds at most `capacity` connections: a newcomer to a full table takes the place of the
// connection that has been idle longest, which is evicted (its socket shut down, so its wait ends
// and it closes), and is refused only while every connection in the table is busy. A client that
// holds its slots open without asking anything, or with headers it never finishes, can so never
// lock others out.
//
// An evicted connection stays in the table, no longer counted, until its thread removes it; it
// never begins another request. The table shuts a descriptor down only while its entry is in the
// table, so a connection must remove its entry before it closes its socket.
// Threads: every member may be called from any thread (one mutex guards the table).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace lumra::http {

class ConnectionTable {
 public:
  using Id = std::uint64_t;

  // Requires: capacity is positive.
  explicit ConnectionTable(std::size_t capacity);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Enters the connection of the socket descriptor, idle from now on. In a full table the
  // longest-idle connection is evicted first; nullopt (nothing entered, nothing evicted) when
  // every connection in the table is busy.
  std::optional<Id> admit(int descriptor);

  // The connection has a whole request header; false when it was evicted (it is to close
  // instead).
  bool beginRequest(Id id);

  // The connection waits for its next request from now on (a connection that is not busy keeps
  // the time it has waited since).
  void endRequest(Id id);

  // Forgets the connection. Requires: called before its descriptor is closed.
  void remove(Id id);

  // Evicts the connection idle longest, so that its descriptor is soon closed; false when every
  // connection is busy (or already evicted).
  bool evictIdle();

  // The connections in the table, evicted ones that have not yet closed included.
  std::size_t size();

 private:
  struct Entry {
    int descriptor = -1;
    bool busy = false;
    bool evicted = false;
    std::chrono::steady_clock::time_point idleSince;
  };

  // Evicts the connection idle longest; false when none is idle. Requires: mutex_ is held.
  bool evictLongestIdle();

  const std::size_t capacity_;
  std::mutex mutex_;
  // Guarded by mutex_:
  std::map<Id, Entry> entries_;
  std::size_t counted_ = 0;  // entries not evicted
  Id nextId_ = 0;
};

}  // namespace lumra::http
