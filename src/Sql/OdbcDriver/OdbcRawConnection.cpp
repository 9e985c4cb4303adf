/*
 * Fills a RawConnection with closures over one shared session. Statements for rows go through a
 * single query function that also names the result's columns; the listings wrap it with their
 * fixed SQL and a row parser. Metadata and preview take a second version of it that records the
 * running query in a CancelSlot, which is how rcCancelTableQuery reaches them.
 */
#include "Sql/OdbcDriver/OdbcRawConnection.hpp"

#include <memory>
#include <utility>

#include "Sql/Core/CancelSlot.hpp"
#include "Sql/Schema/MetadataFold.hpp"

namespace lumra::sql {

namespace {

using QueryFn = std::function<QueryStart(const std::string&)>;
using NameColumns = std::function<QueryHeader(QueryHeader)>;

// start with the header of its result passed through nameColumns; unchanged without one.
QueryStart namedColumns(QueryStart start, const NameColumns& nameColumns) {
  if (!nameColumns) return start;
  // Wraps the result step alone: the names are applied when the caller asks for the result, not
  // when the statement is prepared, and start.end stays as the session made it.
  start.result = [result = std::move(start.result),
                  nameColumns](ResourceScope& scope) -> Outcome<QueryResult> {
    Outcome<QueryResult> started = result(scope);
    // A failure has no header, so it leaves before result() is taken.
    if (started.isFailure()) return started;
    QueryResult named = std::move(started).result();
    named.header = nameColumns(std::move(named.header));
    return named;
  };
  return start;
}

// Keeps its own copy of the SQL and of the query function, so the listing can be run again after
// the dialect is gone.
std::function<QueryStart()> startOf(const QueryFn& query, std::string sql) {
  return [query, sql = std::move(sql)]() { return query(sql); };
}

}  // namespace

RawConnection odbcRawConnection(std::shared_ptr<OdbcSession> session, OdbcDialect dialect) {
  const QueryFn query = [session, nameColumns = dialect.nameColumns](const std::string& sql) {
    return namedColumns(session->query(sql), nameColumns);
  };
  const ColumnTypeOfName columnType = dialect.columnType;

  // The closures below share ownership of the session, which therefore lives as long as one of
  // them does.
  RawConnection raw;
  // Asked once, while the connection is being built: a session that begins to bound rows later
  // does not gain rcQueryAtMost.
  if (session->boundsRows()) {
    raw.rcQueryAtMost = [session, nameColumns = dialect.nameColumns](const std::string& sql,
                                                                     std::int64_t rowLimit) {
      return namedColumns(session->query(sql, rowLimit), nameColumns);
    };
  }
  raw.rcStatus = [session, probe = std::move(dialect.probeSql)]() {
    // A connection cut off is not asked: the driver would try to reconnect on its own; nor is one
    // lost otherwise, whose driver would misread the answer.
    if (session->isLost()) return ConnectionStatus::ConnectionBad;
    return session->answersProbe(probe) ? ConnectionStatus::ConnectionOk
                                        : ConnectionStatus::ConnectionBad;
  };
  raw.rcClose = [session]() { session->close(); };
  raw.rcCutOff = [session]() { session->cutOff(); };
  raw.rcLastFailureAnswered = [session]() { return session->lastFailureAnswered(); };
  raw.rcQuery = query;
  raw.rcTables =
      collectParsedRows<TableItem>(startOf(query, std::move(dialect.tablesSql)), parseOdbcTableRow);
  raw.rcColumns = collectParsedRows<ColumnItem>(
      startOf(query, std::move(dialect.columnsSql)),
      [columnType](const Row& row) { return parseOdbcColumnRow(row, columnType); });
  // One slot serves both metadata and preview. rcTables and rcColumns use the plain query, so
  // cancelling a table query does not touch them.
  auto tableCancel = std::make_shared<CancelSlot>();
  const QueryFn tableQuery = CancelSlot::holding(tableCancel, query);
  Listing<MetadataRow> metadataRows = collectParsedRows<MetadataRow>(
      startOf(tableQuery, std::move(dialect.metadataSql)), parseOdbcMetadataRow);
  raw.rcMetadata = [metadataRows = std::move(metadataRows)](ResourceScope& scope) {
    return foldMetadataRows(metadataRows, scope);
  };
  raw.rcPreview = [tableQuery,
                   preview = dialect.preview](const SchemaPath& path) -> SqlM<QueryRows> {
    // The statement's text is made when the path is given, not when the preview runs; running the
    // same preview twice sends the same text.
    return [tableQuery,
            sql = previewSql(preview, path).result()](ResourceScope& scope) -> Outcome<QueryRows> {
      QueryStart start = tableQuery(sql);
      Outcome<QueryResult> result = start.result(scope);
      // The failure is moved into an Outcome of the other type; rows are read only from a result
      // that started.
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result(), start.end);
    };
  };
  raw.rcCancelTableQuery = [tableCancel]() { tableCancel->cancel(); };
  return raw;
}

}  // namespace lumra::sql
