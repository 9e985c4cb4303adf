#pragma once
// The RawConnection of a driver over one ODBC session (OdbcSession.hpp): what the MySQL and SQL
// Server drivers fill the same way, told apart only by their SQL texts, their column type names,
// their preview statement and whether unnamed result columns get names.
//   rcStatus    the probe run for an answer (OdbcSession::answersProbe): ConnectionOk, or
//               ConnectionBad when it fails otherwise
//   rcClose     the session's close
//   rcCutOff    the session's cutOff; rcStatus answers ConnectionBad afterwards without asking,
//               as it does for a session lost otherwise
//   rcQuery     the session's query, the header passed through nameColumns
//   rcQueryAtMost  the same with the session's results capped at the row limit; empty when the
//                  session does not bound rows (OdbcSession::boundsRows)
//   rcTables    collectParsedRows over rcQuery(tablesSql) with parseOdbcTableRow
//   rcColumns   the same over columnsSql with parseOdbcColumnRow and columnType
//   rcMetadata  foldMetadataRows over rcQuery(metadataSql) read with parseOdbcMetadataRow
//   rcPreview   the preview statement through rcQuery, read whole (its own row limit bounds it)
//   rcCancelTableQuery  the statement cancel of rcMetadata's or rcPreview's query under way
//   rcLastFailureAnswered  the session's lastFailureAnswered
// Every run sends its statement again; nothing is cached between runs.
// Threads: as OdbcSession.
#include <functional>
#include <memory>
#include <string>

#include "Sql/Core/RawConnection.hpp"
#include "Sql/OdbcDriver/OdbcSchemaRows.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/Schema/PreviewSql.hpp"

namespace lumra::sql {

struct OdbcDialect {
  std::string probeSql;
  std::string tablesSql;
  std::string columnsSql;
  std::string metadataSql;
  ColumnTypeOfName columnType = nullptr;
  PreviewDialect preview = PreviewDialect::MySql;
  // Applied to the header of every result leaving rcQuery and rcPreview; empty leaves it as the
  // ODBC driver reported it.
  std::function<QueryHeader(QueryHeader)> nameColumns;
};

// Requires: dialect.columnType is set; dialect.preview is not BigQuery.
RawConnection odbcRawConnection(std::shared_ptr<OdbcSession> session, OdbcDialect dialect);

}  // namespace lumra::sql
