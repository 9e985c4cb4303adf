#include "Sql/MySql/MySqlDriver.hpp"

#include <utility>

#include "Sql/MySql/MySqlRowLimit.hpp"
#include "Sql/MySql/MySqlSchemaSql.hpp"
#include "Sql/OdbcDriver/OdbcRawConnection.hpp"

namespace lumra::sql {

RawConnection connectMySql(const logging::LogFn& log, const std::optional<std::string>& nickname,
                           entity::DBType kind, const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password) {
  OdbcDialect dialect;
  dialect.probeSql = std::string(kMySqlProbeSql);
  dialect.tablesSql = mysqlTablesSql();
  dialect.columnsSql = mysqlColumnsSql();
  dialect.metadataSql = mysqlMetadataSql();
  dialect.columnType = mysqlColumnType;
  dialect.preview = PreviewDialect::MySql;
  // The MariaDB driver stores every result whole before the first row (none of its options
  // streams one), so a caller that keeps only so many rows has the server stop there.
  dialect.boundRows = [](std::int64_t rowLimit) {
    return ResultBound{mysqlLimitRowsSql(rowLimit), mysqlUnlimitRowsSql(rowLimit)};
  };
  // Result columns keep the names the ODBC driver reports, an empty one included.
  return odbcRawConnection(
      OdbcSession::connect(log, nickname, kind, host, port, database, user, password),
      std::move(dialect));
}

}  // namespace lumra::sql
