#pragma once
// The open database connection as the client state holds it: the connection, the settings it was
// opened with and the stored connection it came from.
// Threads: plain values. The connection slot shares one as a const value with every thread; its
// connection is then used by the holder of the connection lock, one caller at a time (see
// Sql/Core/RawConnection.hpp).
#include "Entity/Types/Bid.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::client {

// The connection a piece of work was meant for: its stored connection and its settings (its
// kind among them). Two openings of the same stored connection with the same settings are the
// same target, however often it was reopened.
struct ConnectionTarget {
  entity::Bid ctStoredConnectionId;
  sql::ConnectionInfo ctConnectionInfo;
  friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};

// Whether work meant for a may go to b: the same stored connection with the same settings but
// perhaps its passwords (a reopen that mends or mistypes a password reaches the same database).
inline bool reachesSameDatabase(const ConnectionTarget& a, const ConnectionTarget& b) {
  const auto withoutSecrets = [](ConnectionTarget target) {
    target.ctConnectionInfo.ciPassword.reset();
    target.ctConnectionInfo.ciSshPassword.reset();
    return target;
  };
  return withoutSecrets(a) == withoutSecrets(b);
}

struct ClientConnection {
  sql::Connection ccConnection;
  sql::ConnectionInfo ccConnectionInfo;
  entity::Bid ccStoredConnectionId;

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
