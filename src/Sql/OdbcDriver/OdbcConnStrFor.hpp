#pragma once
// The ODBC connection string of a MySQL or SQL Server connection. The ODBC driver's registered
// name is no connection setting: it comes from the process environment, read anew at every call
// ("LUMRA_MYSQL_ODBC_DRIVER" for MySQL, "LUMRA_SQLSERVER_ODBC_DRIVER" for SQL Server and the SQL
// warehouse).
// Threads: any; reads the environment.
#include <optional>
#include <string>
#include <string_view>

#include "Entity/Types/DbType.hpp"
#include "Support/Error.hpp"

namespace lumra::sql {

inline constexpr std::string_view kMySqlOdbcDriverVariable = "LUMRA_MYSQL_ODBC_DRIVER";
inline constexpr std::string_view kSqlServerOdbcDriverVariable = "LUMRA_SQLSERVER_ODBC_DRIVER";

// Why no connection string could be built; what() is the text the user sees, which never holds
// a setting's value.
class OdbcConnStrError : public support::Error {
 public:
  explicit OdbcConnStrError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// The variable's value; nullopt when it is unset or empty.
std::optional<std::string> lookupOdbcDriverName(std::string_view variable);

// What a connection of the kind answers while its driver variable is unset: which variable to
// set, and to what. Requires: kind is reached over ODBC (MySQL or a SQL Server kind).
std::string missingOdbcDriverText(entity::DBType kind);

// Throws OdbcConnStrError: a missing driver variable (missingOdbcDriverText), a kind not reached
// over ODBC ("Internal Error: tried to connect to DBPostgres using ODBC."), or a value that
// cannot be written.
std::string odbcConnStrFor(const std::optional<std::string>& nickname, entity::DBType kind,
                           const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password);

}  // namespace lumra::sql
