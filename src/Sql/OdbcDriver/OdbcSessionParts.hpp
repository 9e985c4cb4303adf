#pragma once
// What the source files of the ODBC session (OdbcSession.hpp) share besides its class: a
// statement started on a driver connection, and the failure of a lost session. The session's own;
// no other component includes it.
// Threads: as the session's.
#include <memory>

#include "Odbc/OdbcConnection.hpp"
#include "Sql/OdbcDriver/OdbcCallLog.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"

namespace lumra::sql {

// A statement and the driver connection it borrows, which must outlive it also once the session
// has moved to a new connection: declared first, the connection goes last.
struct OdbcSession::Running {
  std::shared_ptr<odbc::OdbcConnection> connection;
  std::unique_ptr<odbc::OdbcQuery> statement;
  // The start time of the statement's wrapped operation in progress, for its call events.
  std::shared_ptr<OperationClock> clock = std::make_shared<OperationClock>();
  bool side = false;  // the connection is the statement's own, closed with it
  ~Running() {
    statement.reset();
    if (side && connection) {
      try {
        connection->disconnect(nullptr);
      } catch (...) {  // logged nowhere: the connection was the statement's alone
      }
    }
  }
};

// The failure of a statement, or of the session's own, on a lost session.
inline Failure lostFailure() { return Failure{odbcErrorMessage(odbc::ConnectionLost{})}; }

}  // namespace lumra::sql
