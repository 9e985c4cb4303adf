#pragma once
// The state of one ODBC connection: idle (Ready), running one statement (QueryActive) or closed
// (Disconnected), changed only by atomic steps that never wait and never call the driver.
// Shared by the connection and the statement running on it.
// Threads: every member may be called from any thread.
#include <mutex>

#include "Odbc/OdbcError.hpp"

namespace lumra::odbc {

enum class ConnectionState : std::uint8_t { Ready, QueryActive, Disconnected };

struct ConnectionHandles {
  void* env = nullptr;
  void* dbc = nullptr;
};

class ConnectionCell {
 public:
  ConnectionCell(void* env, void* dbc) : handles_{env, dbc} {}

  // Ready -> QueryActive, returning the handles. Throws OdbcError: ConnectionInUse while a
  // statement runs, ConnectionLost once closed; the state is then unchanged.
  ConnectionHandles beginQuery();
  // QueryActive -> Ready. Requires: a successful beginQuery not yet ended.
  void endQuery() noexcept;

  enum class CloseStep : std::uint8_t { CloseHandles, InUse, AlreadyClosed };
  // Ready -> Disconnected, handing the handles to the caller's close sequence; a running
  // statement (InUse) or a closed connection (AlreadyClosed) leave the state unchanged.
  std::pair<CloseStep, ConnectionHandles> markDisconnected() noexcept;

  ConnectionState state() const noexcept;

 private:
  // Guarded by mutex_:
  mutable std::mutex mutex_;
  ConnectionState state_ = ConnectionState::Ready;
  ConnectionHandles handles_;
};

}  // namespace lumra::odbc
