#pragma once
// The SQL Server driver, which serves the "sqlserver" and "sqlwarehouse" kinds alike: a
// RawConnection over one ODBC connection through the driver named by
// LUMRA_SQLSERVER_ODBC_DRIVER. Result columns without a name get one ("c" and their position) in
// rcQuery, the listings and the preview, whose statement is
//   select top 1000 * from "schema"."table"
// Threads: as RawConnection; connectSqlServer blocks until the connection is open.
#include <optional>
#include <string>

#include "Entity/Types/DbType.hpp"
#include "Logging/LogEvent.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql {

// kind is DBSqlServer or DBSqlWarehouse; both give the same connection string and the same
// operations. Sends no statement. Throws OdbcConnStrError or OdbcConnectionError
// (Sql/OdbcDriver), whose what() is the message for the user.
RawConnection connectSqlServer(const logging::LogFn& log,
                               const std::optional<std::string>& nickname, entity::DBType kind,
                               const std::optional<std::string>& host,
                               const std::optional<std::string>& port,
                               const std::optional<std::string>& database,
                               const std::optional<std::string>& user,
                               const std::optional<std::string>& password);

}  // namespace lumra::sql
