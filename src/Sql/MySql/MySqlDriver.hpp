#pragma once
// The MySQL driver: a RawConnection over one ODBC connection (MariaDB Connector/ODBC or the MySQL
// driver named by LUMRA_MYSQL_ODBC_DRIVER). Connections ask for utf8mb4. The session follows
// mysqlSessionRules (MySqlSessionRules.hpp); rcQueryAtMost caps the session's SELECT results at
// the row limit (MySqlRowLimit.hpp), once for the session rather than around each statement.
// Threads: as RawConnection; connectMySql blocks until the connection is open.
#include <optional>
#include <string>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::support {
class WorkerSet;
}  // namespace lumra::support

namespace lumra::sql {

// Asks for the session's connection id (its cancel kills the statement through a connection of
// its own, bounded by the giveUp share of the cancel limit). A statement whose connection is cut
// off while it runs is killed so on a thread of cutKills (OdbcSession::cutOff), which may be null
// (then it is left to the server) and must outlive the connection. Throws OdbcConnStrError or
// OdbcConnectionError (Sql/OdbcDriver), whose what() is the message for the user.
RawConnection connectMySql(const logging::LogFn& log, const std::optional<std::string>& nickname,
                           entity::DBType kind, const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password,
                           support::WorkerSet* cutKills = nullptr);

}  // namespace lumra::sql
