#pragma once
// The open database connection as the client state holds it: the connection, the settings it was
// opened with and the stored connection it came from.
#include "Entity/Types/Bid.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::client {

// A number no other connection opened by this process has (never 0). Any thread.
inline std::uint64_t newOpenNumber() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The connection a piece of work was meant for: its stored connection and its settings (its
// kind among them). Two openings of the same stored connection with the same settings are the
// same target, however often it was reopened.
struct ConnectionTarget {
  entity::Bid ctStoredConnectionId;
  sql::ConnectionInfo ctConnectionInfo;
  friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};

struct ClientConnection {
  sql::Connection ccConnection;
  sql::ConnectionInfo ccConnectionInfo;
  entity::Bid ccStoredConnectionId;
  // Which opening this is: set when the record is made, kept by the copies below (a run's
  // reconnect stays the same opening), so work meant for one opening can tell another from it.
  std::uint64_t ccOpenNumber = newOpenNumber();

  ConnectionTarget target() const {
    return ConnectionTarget{ccStoredConnectionId, ccConnectionInfo};
  }

  ClientConnection withConnection(sql::Connection connection) const {
    ClientConnection copy = *this;
    copy.ccConnection = std::move(connection);
    return copy;
  }
  ClientConnection withConnectionInfo(sql::ConnectionInfo info) const {
    ClientConnection copy = *this;
    copy.ccConnectionInfo = std::move(info);
    return copy;
  }
  ClientConnection withStoredConnectionId(entity::Bid id) const {
    ClientConnection copy = *this;
    copy.ccStoredConnectionId = std::move(id);
    return copy;
  }
};

}  // namespace lumra::client
