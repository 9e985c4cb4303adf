/*
 * Builds an ODBC connection string in three steps: refuse kinds that are not reached over ODBC,
 * look up the driver's name in the environment, then render the settings in the MySQL or the SQL
 * Server form. A failed step ends in an OdbcConnStrError, so the caller gets either a complete
 * string or a message to show.
 */
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"

#include <cstdlib>
#include <variant>

#include "Sql/OdbcConnStr/OdbcConnStr.hpp"

namespace lumra::sql {

namespace {

std::string_view kindConstructorName(entity::DBType kind) noexcept {
  using entity::DBType;
  switch (kind) {
    case DBType::DBPostgres:
      return "DBPostgres";
    case DBType::DBRedshift:
      return "DBRedshift";
    case DBType::DBGreenplum:
      return "DBGreenplum";
    case DBType::DBMySQL:
      return "DBMySQL";
    case DBType::DBBigQuery:
      return "DBBigQuery";
    case DBType::DBSqlServer:
      return "DBSqlServer";
    case DBType::DBSqlWarehouse:
      return "DBSqlWarehouse";
  }
  // Stands in for a value outside the enumerators, so that the error text can still be built.
  return "DBType";
}

}  // namespace

std::optional<std::string> lookupOdbcDriverName(std::string_view variable) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied at once, because a later change of the environment may invalidate the pointer getenv
  // returned.
  return std::string(value);
}

std::string missingOdbcDriverText(entity::DBType kind) {
  // Each kind other than MySQL gets the SQL Server wording, so odbcConnStrFor turns away
  // unsuitable kinds before it calls here.
  const bool mysql = kind == entity::DBType::DBMySQL;
  return std::string("No ODBC driver is named for ") + (mysql ? "MySQL" : "SQL Server") +
         " connections: set " +
         std::string(mysql ? kMySqlOdbcDriverVariable : kSqlServerOdbcDriverVariable) +
         " to a driver registered in odbcinst.ini (" +
         (mysql ? "MariaDB Connector/ODBC, Debian's odbc-mariadb" : "FreeTDS, Debian's tdsodbc") +
         ", with Threading = 0 so that a running query can be cancelled) or to the driver "
         "library's path, and start the back end again";
}

std::string odbcConnStrFor(const std::optional<std::string>& nickname, entity::DBType kind,
                           const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password) {
  using entity::DBType;
  const bool mysql = kind == DBType::DBMySQL;
  // Tested before the environment is read: a Postgres kind gets the internal error whether or not
  // a driver variable is set.
  if (!mysql && kind != DBType::DBSqlServer && kind != DBType::DBSqlWarehouse) {
    throw OdbcConnStrError("Internal Error: tried to connect to " +
                           std::string(kindConstructorName(kind)) + " using ODBC.");
  }
  const std::string_view variable = mysql ? kMySqlOdbcDriverVariable : kSqlServerOdbcDriverVariable;
  std::optional<std::string> driver = lookupOdbcDriverName(variable);
  if (!driver) {
    throw OdbcConnStrError(missingOdbcDriverText(kind));
  }
  OdbcConnSettings settings{nickname, host, port, database, user, password, std::move(*driver)};
  ConnStrResult result = mysql ? renderMySqlConnStr(settings) : renderConnStr(settings);
  // The renderers report a value they cannot write as a result, not by throwing; here that becomes
  // the exception callers expect.
  if (auto* failure = std::get_if<InvalidValue>(&result)) {
    throw OdbcConnStrError(std::string(displayInvalidValue(*failure)));
  }
  return std::get<std::string>(std::move(result));
}

}  // namespace lumra::sql
