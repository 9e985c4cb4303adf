/*
 * Fills an OdbcDialect with SQL Server's statements, type mapping, preview form and header naming,
 * then hands it to the shared ODBC connection code together with a newly opened session. The
 * statements are only stored here, not sent.
 */
#include "Sql/SqlServer/SqlServerDriver.hpp"

#include <utility>

#include "Sql/OdbcDriver/OdbcRawConnection.hpp"
#include "Sql/SqlServer/SqlServerSchemaSql.hpp"

namespace lumra::sql {

RawConnection connectSqlServer(const logging::LogFn& log,
                               const std::optional<std::string>& nickname, entity::DBType kind,
                               const std::optional<std::string>& host,
                               const std::optional<std::string>& port,
                               const std::optional<std::string>& database,
                               const std::optional<std::string>& user,
                               const std::optional<std::string>& password) {
  OdbcDialect dialect;
  dialect.probeSql = std::string(kSqlServerProbeSql);
  dialect.tablesSql = sqlServerTablesSql();
  dialect.columnsSql = sqlServerColumnsSql();
  dialect.metadataSql = sqlServerMetadataSql();
  dialect.columnType = sqlServerColumnType;
  dialect.preview = PreviewDialect::SqlServer;
  dialect.nameColumns = nameUnnamedColumns;
  // If connect throws, the exception passes straight to the caller and no RawConnection is made.
  return odbcRawConnection(
      OdbcSession::connect(log, nickname, kind, host, port, database, user, password),
      std::move(dialect));
}

}  // namespace lumra::sql
