#include "Sql/Postgres/PostgresDriver.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "Sql/Core/CancelSlot.hpp"
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/Postgres/PgClassify.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDateStyle.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgExecutionStrategy.hpp"
#include "Sql/Postgres/PgReadRoad.hpp"
#include "Sql/Postgres/PgSchemaSql.hpp"
#include "Sql/Postgres/PgSentText.hpp"
#include "Sql/Schema/MetadataFold.hpp"
#include "Sql/Schema/PreviewSql.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

using RunOutcome = std::pair<Outcome<QueryResult>, ExecutionStrategy>;

QueryResult emptyResult() {
  return QueryResult{{}, makeStream<Row>([]() -> Outcome<std::optional<RowBatch>> {
                       return std::optional<RowBatch>{};
                     })};
}

// The result of a statement a cancel kept from running: nothing, and not run to its end.
QueryResult notRunResult() {
  QueryResult result = emptyResult();
  result.unfinished = [] { return true; };
  return result;
}

// Sets the in-progress flag for its lifetime unless handed over to a row stream.
class InProgress {
 public:
  explicit InProgress(PgStatementFlags& flags) : flags_(flags) { flags_.inProgress = true; }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress() {
    if (!handedOver_) endStatement(flags_);
  }
  void handOver() { handedOver_ = true; }

 private:
  PgStatementFlags& flags_;
  bool handedOver_ = false;
};

PGTransactionStatusType checkedTransactionStatus(const PgConnection& conn) {
  const PGTransactionStatusType status = conn.transactionStatus();
  if (status < PQTRANS_IDLE || status > PQTRANS_UNKNOWN) {
    throw support::Error(
        support::ErrorKind::External,
        "user error (Unknown transaction status " + std::to_string(static_cast<int>(status)) + ")");
  }
  return status;
}

// A result that libpq holds whole (the direct road), decoded one batch per pull, so that decoded
// rows never sit beside more than one batch of it.
struct HeldResult {
  PgResultPtr result;
  std::vector<PgColumn> columns;
  int nextRow = 0;
  std::optional<RowBatch> first;  // decoded before the statement's outcome was given
};

Outcome<RowBatch> decodeNextBatch(HeldResult& held) {
  const int end =
      std::min(PQntuples(held.result.get()), held.nextRow + static_cast<int>(kPgBatchRows));
  Outcome<RowBatch> rows = decodePgRows(held.result.get(), held.columns, held.nextRow, end);
  held.nextRow = end;
  return rows;
}

std::unique_ptr<RowStream> heldResultStream(std::shared_ptr<HeldResult> held) {
  return makeStream<Row>([held]() -> Outcome<std::optional<RowBatch>> {
    std::optional<RowBatch> rows = std::exchange(held->first, std::nullopt);
    if (!rows && held->result) {
      Outcome<RowBatch> decoded = decodeNextBatch(*held);
      if (decoded.isFailure()) {
        held->result.reset();
        return std::move(decoded).failure();
      }
      rows = std::move(decoded).result();
    }
    if (!rows || rows->empty()) {
      held->result.reset();  // the memory goes as soon as the last row has been handed on
      return std::optional<RowBatch>{};
    }
    return rows;
  });
}

// One statement on the direct road. flags are the handle's, so a cancel that lands before the
// statement is sent stops it from being sent, and one that lands while it runs reaches it.
// A cell of the first batch that does not decode fails the statement; one in a later batch ends
// the row stream with its failure.
RunOutcome runDirect(PgConnection& conn, const char* sql, const ExecutionStrategy& strategy,
                     PgStatementFlags& flags) {
  auto held = std::make_shared<HeldResult>();
  {
    InProgress running(flags);
    if (flags.canceled) return {notRunResult(), strategy};
    Outcome<PgResultPtr> sent =
        execChecked("query", {PGRES_TUPLES_OK, PGRES_COMMAND_OK, PGRES_EMPTY_QUERY}, conn, sql);
    if (sent.isFailure()) return {std::move(sent).failure(), strategy};
    held->result = std::move(sent).result();
  }
  holdIsoDateOutput(conn, flags);
  held->columns = describePgColumns(held->result.get());
  Outcome<RowBatch> first = decodeNextBatch(*held);
  if (first.isFailure()) return {std::move(first).failure(), strategy};
  held->first = std::move(first).result();
  QueryHeader header = pgQueryHeader(held->columns);
  return {QueryResult{std::move(header), heldResultStream(std::move(held))}, strategy};
}

using ConnPtr = std::shared_ptr<PgConnection>;
using FlagsPtr = std::shared_ptr<PgStatementFlags>;

// The text the driver sends: the statement as the caller shares it, from its first word on, and
// as psql sends it (PgSentText.hpp), so that an error's line and caret are counted as psql counts
// them.
struct StatementText {
  std::shared_ptr<const std::string> text;  // never null
  std::size_t sqlBegin = 0;                 // where the statement's first word starts in text
  std::optional<std::string> sent;          // psql's text, where it is not text from sqlBegin on

  // NUL-terminated, as long as text is held.
  const char* sql() const noexcept { return sent ? sent->c_str() : text->c_str() + sqlBegin; }
};

// A read on the read road (PgReadRoad.hpp). A cancel that came first sends nothing, except that
// inside the user's transaction it fails that transaction ("select 1/0"), so the user sees that
// the statement did not run. A text the server refuses as a syntax error runs on the direct road
// instead, its strategy then the fallback's.
RunOutcome runRead(ResourceScope& scope, const ConnPtr& conn, const StatementText& statement,
                   const ExecutionStrategy& strategy, const FlagsPtr& flags) {
  InProgress running(*flags);
  const bool usersTransaction = checkedTransactionStatus(*conn) == PQTRANS_INTRANS;
  if (flags->canceled) {
    if (usersTransaction) {
      execChecked("querySource#forceTransactionError", {}, *conn, "select 1/0");
    }
    return {notRunResult(), strategy};
  }
  ReadOpening opened = openRead(scope, conn, statement.sql(), flags, usersTransaction);
  if (auto* result = std::get_if<QueryResult>(&opened)) {
    running.handOver();
    return {std::move(*result), strategy};
  }
  if (auto* failure = std::get_if<Failure>(&opened)) return {std::move(*failure), strategy};
  ExecutionStrategy fallback{StatementType::Sync, true, false, false, strategy.wasInTransaction};
  // The fallback runs under this handle's flags, so a cancel still reaches it.
  RunOutcome direct = runDirect(*conn, statement.sql(), fallback, *flags);
  return {std::move(direct.first), fallback};
}

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(logging::LogFn log, std::shared_ptr<PgConnection> conn, entity::DBType kind)
      : log_(std::move(log)), conn_(std::move(conn)), kind_(kind) {}

  // Requires: sql is not null.
  QueryStart query(std::shared_ptr<const std::string> sql);

 private:
  void logEvent(logging::LogEventType type, support::Json data) const {
    if (!log_) return;
    log_(logging::RawLogEvent{std::move(data), support::utcNow(),
                              std::string(logging::logEventTypeName(type)), logging::Level::INFO});
  }
  void logClassification(std::string_view sql, ExecutionState state,
                         const ExecutionStrategy& strategy) const {
    if (!log_) return;
    logEvent(logging::LogEventType::ClientPostgresClassificationEventType,
             clientPostgresClassificationEventToJson(classificationEvent(sql, state, strategy)));
  }
  void logLexError(const std::string& sql, std::string message,
                   const StatementSpans& statements) const {
    if (!log_) return;
    logEvent(logging::LogEventType::ClientQueryLexErrorEventType,
             lexErrorEventFor(std::move(message), kind_, sql, statements).data());
  }
  logging::LogFn log_;
  std::shared_ptr<PgConnection> conn_;
  entity::DBType kind_;
};

QueryStart Driver::query(std::shared_ptr<const std::string> sql) {
  const std::string& sqlText = *sql;
  auto self = shared_from_this();
  std::optional<StatementType> classified;
  bool lexFailure = false;
  bool classificationFailure = false;
  bool parameter = false;
  PgSentText sent(sqlText);
  {
    // One pass that keeps no tokens, whatever the size of the text: the statements as spans,
    // split as a run splits a script (with the session's standard_conforming_strings, so that a
    // statement a run cut from a script is one statement here too), the words classified as
    // they are read (the classification of the statement when there turns out to be one), and
    // the text psql would send of it.
    std::optional<StatementType> words;
    const StandardStrings strings = conn_->standardStrings();
    const StatementSpans lexed =
        splitScript(scriptDialectFor(kind_), sqlText, {strings.now, strings.atStart},
                    [&words, &parameter, &sent](const LexToken& token) {
                      if (token.category == TokenCategory::TokIdn)
                        words = addPgWord(words, token.text);
                      if (token.category == TokenCategory::TokPos) parameter = true;
                      sent.add(token);
                    });
    if (lexed.statements.empty() || lexed.fragment) {
      lexFailure = true;
    } else if (lexed.statements.size() > 1) {
      logLexError(sqlText, "Multiple statements passed to Sql.query.", lexed);
      throw PgError(PgError::Kind::MultipleStatementsPassed, std::string(kMultipleStatementsText));
    } else {
      classified = words;
      if (!classified) {
        classificationFailure = true;
        logLexError(sqlText, "classification error: " + support::displayText(kClassifyFailure),
                    lexed);
      }
    }
  }
  ExecutionStrategy strategy{classified.value_or(StatementType::Sync), false, lexFailure,
                             classificationFailure, false};
  logClassification(sqlText, ExecutionState::PreExec, strategy);
  const PGTransactionStatusType status = checkedTransactionStatus(*conn_);
  strategy.wasInTransaction = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  // The extended protocol takes a $1 for a parameter the statement is owed and fails the bind
  // ("bind message supplies 0 parameters"); sent directly, the server names the parameter that has
  // no value, with its line and caret, as psql shows it.
  const bool readRoad = classified == StatementType::Async && !parameter &&
                        (status == PQTRANS_IDLE || status == PQTRANS_INTRANS);

  auto flags = std::make_shared<PgStatementFlags>();
  auto conn = conn_;
  std::function<void()> cancel = [flags, conn]() { cancelStatement(*flags, *conn); };
  // Held for the result action, which may run after the caller has let go of the text. A text
  // of nothing but blanks and comments goes as it came, for the server to call it empty.
  const std::size_t sqlBegin = sent.begin().value_or(0);
  auto statement = std::make_shared<const StatementText>(
      StatementText{std::move(sql), sqlBegin, std::move(sent).finish()});
  SqlM<QueryResult> result = [self, statement, strategy, flags,
                              readRoad](ResourceScope& scope) -> Outcome<QueryResult> {
    try {
      RunOutcome run = readRoad ? runRead(scope, self->conn_, *statement, strategy, flags)
                                : runDirect(*self->conn_, statement->sql(), strategy, *flags);
      self->logClassification(*statement->text, ExecutionState::PostExec, run.second);
      return std::move(run.first);
    } catch (const PgError& e) {
      if (e.pgKind() != PgError::Kind::LibpqError) throw;
      return Failure{e.text()};
    }
  };
  return QueryStart{std::move(cancel), std::move(result)};
}

Outcome<TableItem> parseTableRow(const Row& row) {
  if (row.size() == 2 && std::holds_alternative<TextValue>(row[0]) &&
      std::holds_alternative<TextValue>(row[1])) {
    return TableItem{std::get<TextValue>(row[0]).text, std::get<TextValue>(row[1]).text};
  }
  return Failure{"Querying the database's row list yielded malformed data: " + showRow(row)};
}

Outcome<ColumnItem> parseColumnRow(const Row& row) {
  const bool allText =
      row.size() == 4 && std::all_of(row.begin(), row.end(), [](const SqlValue& v) {
        return std::holds_alternative<TextValue>(v);
      });
  if (!allText) {
    return Failure{"Querying the database's column list yielded a malformed data: " + showRow(row)};
  }
  auto text = [&](std::size_t i) { return std::get<TextValue>(row[i]).text; };
  return ColumnItem{text(0), text(1), text(2), columnTypeFromName(text(3))};
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
  return quoteSqlIdentifier(PreviewDialect::Postgres, name);
}

ColumnType columnTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ColumnType>, 14> kTypes{{
      {"text", ColumnType::TextType},
      {"character varying", ColumnType::TextType},
      {"bytea", ColumnType::BinaryType},
      {"bigint", ColumnType::IntType},
      {"integer", ColumnType::IntType},
      {"smallint", ColumnType::IntType},
      {"real", ColumnType::DoubleType},
      {"double precision", ColumnType::DoubleType},
      {"numeric", ColumnType::NumericType},
      {"boolean", ColumnType::BoolType},
      {"date", ColumnType::DateType},
      {"time with time zone", ColumnType::TimeType},
      {"time without time zone", ColumnType::TimeType},
      {"timestamp with time zone", ColumnType::TimestampType},
  }};
  if (name == "timestamp without time zone") return ColumnType::TimestampType;
  for (const auto& [typeName, type] : kTypes) {
    if (typeName == name) return type;
  }
  return ColumnType::OtherType;
}

RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info) {
  return connectPostgres(std::move(log), info, kPgConnectTimeoutSeconds);
}

RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info,
                              int connectTimeoutSeconds) {
  const std::string conninfo =
      postgresConnInfo({info.ciHost, info.ciPort, info.ciDatabase, info.ciUser, info.ciPassword,
                        connectTimeoutSeconds});
  std::shared_ptr<PgConnection> conn = PgConnection::open(conninfo);
  auto driver = std::make_shared<Driver>(std::move(log), conn, info.ciType);
  // A lent text is copied: the result action may run after the caller's text is gone.
  auto query = [driver](const std::string& sql) {
    return driver->query(std::make_shared<const std::string>(sql));
  };

  RawConnection raw;
  raw.rcStatus = [conn]() { return connectionStatusOf(conn->status()); };
  raw.rcClose = [conn]() { conn->close(); };
  raw.rcCutOff = [conn]() { conn->cutOff(); };
  raw.rcQuery = query;
  raw.rcQueryShared = [driver](std::shared_ptr<const std::string> sql) {
    return driver->query(std::move(sql));
  };
  raw.rcTables =
      collectParsedRows<TableItem>([query]() { return query(kPgTablesSql); }, parseTableRow);
  raw.rcColumns =
      collectParsedRows<ColumnItem>([query]() { return query(kPgColumnsSql); }, parseColumnRow);
  auto tableCancel = std::make_shared<CancelSlot>();
  const auto tableQuery = CancelSlot::holding(tableCancel, query);
  raw.rcMetadata = metadataFromQuery([tableQuery]() { return tableQuery(kPgMetadataSql); });
  raw.rcPreview = [tableQuery](const SchemaPath& path) -> SqlM<QueryRows> {
    const std::string sql = previewSql(PreviewDialect::Postgres, path).result();
    return [tableQuery, sql](ResourceScope& scope) -> Outcome<QueryRows> {
      QueryStart start = tableQuery(sql);
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result());
    };
  };
  raw.rcCancelTableQuery = [tableCancel]() { tableCancel->cancel(); };
  raw.rcStandardStrings = [conn]() { return conn->standardStrings(); };
  return raw;
}

}  // namespace lumra::sql
