#pragma once
// The open connections of a server, each idle (waiting for its next request's whole header,
// since some time), receiving a request's body (waiting for its next bytes since the last came)
// or busy with a request (from its whole body to its answer). The table holds at most `capacity`
// connections: a newcomer to a full table takes the place of the connection that has waited
// longest, which is evicted (the reading side of its socket shut down, so that its wait ends and
// it tells its peer it was turned away before it closes), and is refused only while no connection
// waits. A body counts as waiting only once it has stalled
// (no byte for kStalledBody): a body still coming in is never cut for a newcomer. Nor is a
// connection whose socket holds bytes its thread has not read yet (in a burst, newcomers come
// faster than their threads start): it has sent something, perhaps a whole request.
// A client that holds its slots open without asking anything, with headers it never finishes or
// with bodies it never sends, can so never lock others out.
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

// How long a body must have brought no byte before its connection may yield to a newcomer.
inline constexpr std::chrono::milliseconds kStalledBody{1000};

class ConnectionTable {
 public:
  using Id = std::uint64_t;

  // Requires: capacity is positive.
  explicit ConnectionTable(std::size_t capacity);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Enters the connection of the socket descriptor, idle from now on. In a full table the
  // longest-idle connection is evicted first (as evictIdle does); nullopt (nothing entered,
  // nothing evicted) when none can be.
  std::optional<Id> admit(int descriptor);

  // The connection has a whole request header and receives its body from now on (a request
  // without a body goes straight on to beginHandling); false when it was evicted (its request is
  // to be turned away).
  bool beginRequest(Id id);

  // Bytes of the body came in: the connection's wait starts again.
  void bodyProgress(Id id);

  // The request is whole and busy until endRequest; false when the connection was evicted (its
  // request is to be turned away, not served).
  bool beginHandling(Id id);

  // The connection waits for its next request from now on (an idle connection keeps the time it
  // has waited since).
  void endRequest(Id id);

  // Whether the connection was evicted (it is to be turned away).
  bool evicted(Id id);

  // Forgets the connection. Requires: called before its descriptor is closed.
  void remove(Id id);

  // Evicts the connection that has waited longest, so that its descriptor is soon closed; false
  // when every connection is busy, receiving a body that has not stalled, holding unread bytes or
  // already evicted.
  bool evictIdle();

  // The connections in the table, evicted ones that have not yet closed included.
  std::size_t size();

 private:
  enum class Phase { Idle, Receiving, Busy };
  struct Entry {
    int descriptor = -1;
    Phase phase = Phase::Idle;
    bool evicted = false;
    std::chrono::steady_clock::time_point waitingSince;
  };

  // Evicts the connection that has waited longest (idle, or with a stalled body) and holds no
  // unread bytes; false when none does. Requires: mutex_ is held.
  bool evictLongestIdle();
  // Moves a connection that is not evicted into phase, waiting from now; false when evicted.
  bool enter(Id id, Phase phase);

  const std::size_t capacity_;
  std::mutex mutex_;
  // Guarded by mutex_:
  std::map<Id, Entry> entries_;
  std::size_t counted_ = 0;  // entries not evicted
  Id nextId_ = 0;
};

}  // namespace lumra::http
