#pragma once
// The cancel of the newest request to open the connection. A request to open it supersedes every
// earlier one, and a close cancels the newest: each asks the connect attempt in progress, if any,
// to end at once rather than finish a connection that nobody will keep. Requests waiting for the
// connection lock are cancelled the same way and then connect nothing.
// Threads: every member may be called from any thread.
#include <mutex>
#include <stop_token>

namespace lumra::client {

class ConnectRequests {
 public:
  ConnectRequests() = default;
  ConnectRequests(const ConnectRequests&) = delete;
  ConnectRequests& operator=(const ConnectRequests&) = delete;

  // Cancels the newest request and returns the token of a new one, which a later begin() or
  // cancelNewest() stops.
  std::stop_token begin();
  // Cancels the newest request (nothing when it has ended or was cancelled already).
  void cancelNewest();

 private:
  std::mutex mutex_;
  std::stop_source newest_{std::nostopstate};  // guarded by mutex_
};

}  // namespace lumra::client
