#include "Sql/MySql/MySqlDriver.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Sql/Core/CancelLimit.hpp"
#include "Sql/MySql/MySqlSchemaSql.hpp"
#include "Sql/MySql/MySqlSessionRules.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcDriver/OdbcRawConnection.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kConnectionIdSql = "SELECT CAST(CONNECTION_ID() AS CHAR)";
// The version for the executable comments the server runs, and the default character set that
// SET NAMES DEFAULT would set.
constexpr std::string_view kVersionSql = "SELECT VERSION(), @@global.character_set_client";

// The server, for the executable comments it runs; any server when its version cannot be read
// (every executable comment is then taken for one the server runs).
MySqlServer serverOf(OdbcSession& session) {
  const Outcome<QueryRows> version = collectQueryRows(
      [&session](const std::string& sql) { return session.query(sql); }, std::string(kVersionSql));
  if (version.isFailure() || version.result().rows.size() != 1 ||
      version.result().rows[0].size() != 2) {
    return {};
  }
  const auto* text = std::get_if<TextValue>(&version.result().rows[0][0]);
  if (text == nullptr) return {};
  MySqlServer server = mysqlServerOf(text->text).value_or(MySqlServer{});
  const auto* charset = std::get_if<TextValue>(&version.result().rows[0][1]);
  server.defaultCharsetUtf8mb4 = charset != nullptr && charset->text == "utf8mb4";
  return server;
}

// The MariaDB driver's SQLCancel kills the statement from a connection of its own that it opens
// without any time-out, so against a server that has stopped answering it never returns. The
// same kill goes out here on a connection whose connect, reads and writes each get the giveUp
// share of the cancel limit, rounded down to the driver's whole seconds: a server that does not
// answer at all holds the request in its first wait only (for the greeting), which so ends by the
// time the statement's connection is cut off, and waiting for the request adds nothing. One
// second is the least the driver takes, which outlasts the share of a limit under two seconds.
void cancelThroughBoundedKill(OdbcSession& session, support::WorkerSet* cutKills) {
  const Outcome<QueryRows> id =
      collectQueryRows([&session](const std::string& sql) { return session.query(sql); },
                       std::string(kConnectionIdSql));
  if (id.isFailure() || id.result().rows.size() != 1 || id.result().rows[0].size() != 1) return;
  const auto* text = std::get_if<TextValue>(&id.result().rows[0][0]);
  if (text == nullptr || text->text.empty() ||
      !std::all_of(text->text.begin(), text->text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return;
  }
  const auto giveUp =
      std::chrono::floor<std::chrono::seconds>(cancelShares(cancelTimeLimit()).giveUp);
  const std::string seconds = std::to_string(std::max<std::int64_t>(giveUp.count(), 1));
  session.cancelThroughSideConnection(
      ";CONN_TIMEOUT=" + seconds + ";READ_TIMEOUT=" + seconds + ";WRITE_TIMEOUT=" + seconds,
      "KILL QUERY " + text->text, cutKills);
}

}  // namespace

RawConnection connectMySql(const logging::LogFn& log, const std::optional<std::string>& nickname,
                           entity::DBType kind, const std::optional<std::string>& host,
                           const std::optional<std::string>& port,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password,
                           support::WorkerSet* cutKills) {
  OdbcDialect dialect;
  dialect.probeSql = std::string(kMySqlProbeSql);
  dialect.tablesSql = mysqlTablesSql();
  dialect.columnsSql = mysqlColumnsSql();
  dialect.metadataSql = mysqlMetadataSql();
  dialect.columnType = mysqlColumnType;
  dialect.preview = PreviewDialect::MySql;
  std::shared_ptr<OdbcSession> session =
      OdbcSession::connect(log, nickname, kind, host, port, database, user, password);
  // Around the MariaDB driver's faults; and since it stores every result whole before the first
  // row (none of its options streams one), a caller that keeps only so many rows has the server
  // stop there.
  session->follow(mysqlSessionRules(serverOf(*session)));
  // Again for each new driver connection the session opens: the kill names its connection.
  session->setUpEachConnection(
      [cutKills](OdbcSession& connected) { cancelThroughBoundedKill(connected, cutKills); });
  // MySQL keeps dates that are no calendar date (0000-00-00, 2020-02-31), which the driver's date
  // records turn into NULL or another date: date columns are read from the server's own text, so
  // that such a value reads as the server's client prints it and every other as its date.
  session->readDatesAsServerText();
  // Result columns keep the names the ODBC driver reports, an empty one included.
  return odbcRawConnection(std::move(session), std::move(dialect));
}

}  // namespace lumra::sql
