#include "Sql/MySql/MySqlDriver.hpp"

#include <memory>
#include <utility>

#include "Sql/MySql/MySqlSchemaSql.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"

namespace lumra::sql {

RawConnection connectMySql(const logging::LogFn& log, const std::optional<std::string>& nickname,
                           entity::DBType kind, const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password) {
  std::shared_ptr<OdbcSession> session =
      OdbcSession::connect(log, nickname, kind, host, port, database, user, password);
  auto query = [session](const std::string& sql) { return session->query(sql); };

  RawConnection raw;
  raw.rcStatus = [session]() {
    return session->execute(std::string(kMySqlProbeSql)) ? ConnectionStatus::ConnectionBad
                                                         : ConnectionStatus::ConnectionOk;
  };
  raw.rcClose = [session]() { session->close(); };
  raw.rcQuery = query;
  raw.rcTables = collectParsedRows<TableItem>([query]() { return query(mysqlTablesSql()); },
                                              parseMySqlTableRow);
  raw.rcColumns = collectParsedRows<ColumnItem>([query]() { return query(mysqlColumnsSql()); },
                                                parseMySqlColumnRow);
  raw.rcMetadata = [query](ResourceScope& scope) -> Outcome<Metadata> {
    auto rows = collectParsedRows<Row>([query]() { return query(mysqlMetadataSql()); },
                                       [](const Row& row) -> Outcome<Row> { return row; })(scope);
    Metadata metadata;
    for (;;) {
      Outcome<std::optional<std::vector<Row>>> batch = rows->next();
      if (batch.isFailure()) return std::move(batch).failure();
      if (!batch.result()) break;
      for (const Row& row : *batch.result()) {
        Outcome<Unit> folded = foldMySqlMetadataRow(row, metadata);
        if (folded.isFailure()) {
          (void)rows->close();
          return std::move(folded).failure();
        }
      }
    }
    return metadata;
  };
  raw.rcPreview = [query](const SchemaPath& path) -> SqlM<QueryRows> {
    return [query, sql = mysqlPreviewSql(path)](ResourceScope& scope) -> Outcome<QueryRows> {
      QueryStart start = query(sql);
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result());
    };
  };
  return raw;
}

}  // namespace lumra::sql
