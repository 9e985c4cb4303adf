#include "Sql/Postgres/PostgresDriver.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "Entity/Types/Bid.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"
#include "Sql/Postgres/PgClassify.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgExecutionStrategy.hpp"
#include "Sql/Postgres/PgSchemaSql.hpp"
#include "Sql/Schema/MetadataFold.hpp"
#include "Sql/Schema/PreviewSql.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

constexpr std::size_t kBatchRows = 1000;
constexpr std::string_view kSavepointPrefix = "lumra_savepoint_";
constexpr std::string_view kCursorPrefix = "lumra_cursor_";
constexpr std::string_view kQueryCanceledState = "57014";
constexpr std::string_view kSyntaxErrorState = "42601";
constexpr std::string_view kSyntaxErrorText = "syntax error at or near";

using RunOutcome = std::pair<Outcome<QueryResult>, ExecutionStrategy>;

std::string freshName(std::string_view prefix) {
  return std::string(prefix) + entity::newRandomBid().text();
}

QueryResult emptyResult() {
  return QueryResult{{}, makeStream<Row>([]() -> Outcome<std::optional<RowBatch>> {
                       return std::optional<RowBatch>{};
                     })};
}

// Sets the in-progress flag for its lifetime unless handed over to a row stream.
class InProgress {
 public:
  explicit InProgress(PgStatementFlags& flags) : flags_(flags) { flags_.inProgress = true; }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress() {
    if (!handedOver_) flags_.inProgress = false;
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
      std::min(PQntuples(held.result.get()), held.nextRow + static_cast<int>(kBatchRows));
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
RunOutcome runDirect(PgConnection& conn, const std::string& sql, const ExecutionStrategy& strategy,
                     PgStatementFlags& flags) {
  auto held = std::make_shared<HeldResult>();
  {
    InProgress running(flags);
    if (flags.canceled) return {emptyResult(), strategy};
    Outcome<PgResultPtr> sent =
        execChecked("query", {PGRES_TUPLES_OK, PGRES_COMMAND_OK, PGRES_EMPTY_QUERY}, conn, sql);
    if (sent.isFailure()) return {std::move(sent).failure(), strategy};
    held->result = std::move(sent).result();
  }
  held->columns = describePgColumns(held->result.get());
  Outcome<RowBatch> first = decodeNextBatch(*held);
  if (first.isFailure()) return {std::move(first).failure(), strategy};
  held->first = std::move(first).result();
  QueryHeader header = pgQueryHeader(held->columns);
  return {QueryResult{std::move(header), heldResultStream(std::move(held))}, strategy};
}

void dropOutcome(Outcome<PgResultPtr>) {}

void endTransaction(PgConnection& conn) {
  for (;;) {
    Outcome<PgResultPtr> ended =
        execChecked("allocateTransaction#release", {PGRES_FATAL_ERROR, PGRES_COMMAND_OK}, conn,
                    "end transaction");
    // A cancel meant for the statement may land on its "end transaction": send it again.
    if (ended.isFailure() || PQresultStatus(ended.result().get()) != PGRES_FATAL_ERROR ||
        pgSqlState(ended.result().get()) != kQueryCanceledState) {
      return;
    }
  }
}

// One fetch from a cursor, its rows decoded from the one result that holds the whole batch.
// (Receiving them row by row would cost a result object, with its own copy of the column
// descriptions, per row: more than decoding the row itself.)
struct Fetched {
  Outcome<PgResultPtr> sent;             // the final result, or the fetch's failure
  std::optional<Failure> decodeFailure;  // the first cell that did not decode
  RowBatch rows;
};

// columns are described from the result unless described is already set.
Fetched fetchBatch(PgConnection& conn, const std::string& fetchText, std::vector<PgColumn>& columns,
                   bool& described) {
  Outcome<PgResultPtr> sent = execChecked("buildSource", {PGRES_TUPLES_OK}, conn, fetchText);
  if (sent.isFailure()) return {std::move(sent), std::nullopt, {}};
  const PGresult* result = sent.result().get();
  if (!described) {
    columns = describePgColumns(result);
    described = true;
  }
  Outcome<RowBatch> rows = decodePgRows(result, columns, 0, PQntuples(result));
  if (rows.isFailure()) return {std::move(sent), std::move(rows).failure(), {}};
  return {std::move(sent), std::nullopt, std::move(rows).result()};
}

struct CursorStreamState {
  std::shared_ptr<PgConnection> conn;
  std::shared_ptr<PgStatementFlags> flags;
  std::string fetchText;
  std::vector<PgColumn> columns;
  std::optional<Outcome<RowBatch>> firstBatch;
  std::size_t lastBatchSize = 0;
  std::function<void()> cleanup;
};

std::unique_ptr<RowStream> cursorStream(std::shared_ptr<CursorStreamState> state) {
  return makeStream<Row>(
      [state]() -> Outcome<std::optional<RowBatch>> {
        std::optional<Outcome<RowBatch>> batch = std::exchange(state->firstBatch, std::nullopt);
        if (!batch) {
          if (state->lastBatchSize < kBatchRows || state->flags->canceled) {
            return std::optional<RowBatch>{};
          }
          bool described = true;
          Fetched fetched = fetchBatch(*state->conn, state->fetchText, state->columns, described);
          if (fetched.sent.isFailure()) return std::move(fetched.sent).failure();
          if (fetched.decodeFailure) return std::move(*fetched.decodeFailure);
          batch.emplace(std::move(fetched.rows));
        }
        if (batch->isFailure()) return std::move(*batch).failure();
        RowBatch rows = std::move(*batch).result();
        state->lastBatchSize = rows.size();
        if (rows.empty()) return std::optional<RowBatch>{};
        return std::optional<RowBatch>{std::move(rows)};
      },
      // Also run after a failed pull, so the in-progress flag never outlives the statement.
      [state]() -> Outcome<Unit> {
        if (state->cleanup) std::exchange(state->cleanup, nullptr)();
        return Unit{};
      });
}

using ConnPtr = std::shared_ptr<PgConnection>;
using FlagsPtr = std::shared_ptr<PgStatementFlags>;

// The cursor road's outer step. On an idle connection: a transaction of the driver's own
// (a failed start is raised as LibpqError), ended early by the returned action. Inside the
// user's transaction: none, and the returned action fails that transaction when the statement
// was canceled, so the user sees that it did not run to its end.
std::function<void()> transactionStep(ResourceScope& scope, const ConnPtr& conn,
                                      const FlagsPtr& flags) {
  if (checkedTransactionStatus(*conn) != PQTRANS_IDLE) {
    return [conn, flags]() {
      if (flags->canceled) {
        dropOutcome(execChecked("querySource#forceTransactionError", {}, *conn, "select 1/0"));
      }
    };
  }
  auto [handle, failed] = scope.allocate(
      [&conn]() -> std::optional<std::string> {
        Outcome<PgResultPtr> begun =
            execChecked("allocateTransaction#acquire", {PGRES_COMMAND_OK}, *conn,
                        "start transaction isolation level read committed");
        if (begun.isFailure()) return std::move(begun).failure().message;
        return std::nullopt;
      },
      [conn](const std::optional<std::string>& failed) {
        if (!failed) endTransaction(*conn);
      });
  if (failed) throw PgError(PgError::Kind::LibpqError, *failed);
  return [&scope, handle = handle]() { scope.releaseEarly(handle); };
}

struct SavepointStep {
  ReleaseHandle handle;
  std::string name;
};

// A fresh savepoint, released when the scope ends; a failure is raised as LibpqError.
SavepointStep savepointStep(ResourceScope& scope, const ConnPtr& conn) {
  auto [handle, name] = scope.allocate(
      [&conn]() {
        std::string fresh = freshName(kSavepointPrefix);
        Outcome<PgResultPtr> made = execChecked("allocateSavepoint#acquire", {PGRES_COMMAND_OK},
                                                *conn, "savepoint " + fresh);
        if (made.isFailure()) throw PgError(PgError::Kind::LibpqError, made.failure().message);
        return fresh;
      },
      [conn](const std::string& made) {
        dropOutcome(execChecked("allocateSavepoint#release", {PGRES_COMMAND_OK}, *conn,
                                "release savepoint " + made));
      });
  return {handle, std::move(name)};
}

struct CursorStep {
  ReleaseHandle handle;
  Outcome<std::string> name;  // the declared cursor, or the declaration's failure
  std::string declareState;   // the SQLSTATE of a rejected declaration
};

// A cursor for sql, closed when the scope ends (when it was declared).
CursorStep cursorStep(ResourceScope& scope, const ConnPtr& conn, const std::string& sql) {
  std::string declareState;
  auto [handle, name] = scope.allocate(
      [&conn, &sql, &declareState]() -> Outcome<std::string> {
        std::string fresh = freshName(kCursorPrefix);
        auto [declared, state] =
            execCheckedWithState("allocateCursor#acquire", {PGRES_COMMAND_OK}, *conn,
                                 "declare " + fresh + " no scroll cursor for " + sql);
        declareState = std::move(state);
        if (declared.isFailure()) return std::move(declared).failure();
        return fresh;
      },
      [conn](const Outcome<std::string>& declared) {
        if (declared.isResult()) {
          dropOutcome(execChecked("allocateCursor#release", {PGRES_COMMAND_OK}, *conn,
                                  "close " + declared.result()));
        }
      });
  return {handle, std::move(name), std::move(declareState)};
}

// A declaration the server rejected. A syntax error (the text is no query a cursor can take)
// runs the statement directly instead, after rolling back to the savepoint; any other failure is
// the outcome. finish ends the cursor, savepoint and transaction steps.
RunOutcome afterFailedDeclaration(PgConnection& conn, const std::string& sql,
                                  const ExecutionStrategy& strategy, PgStatementFlags& flags,
                                  const CursorStep& cursor, const std::string& savepoint,
                                  const std::function<void()>& finish) {
  const std::string& message = cursor.name.failure().message;
  const bool syntaxError = message.find(kSyntaxErrorText) != std::string::npos ||
                           cursor.declareState == kSyntaxErrorState;
  if (!syntaxError) {
    Failure failure{message};
    finish();
    return {std::move(failure), strategy};
  }
  dropOutcome(execChecked("rollbackSavepoint", {PGRES_COMMAND_OK}, conn,
                          "rollback to savepoint " + savepoint));
  finish();
  ExecutionStrategy fallback{StatementType::Sync, true, false, false, strategy.wasInTransaction};
  // The fallback runs under this handle's flags, so a cancel still reaches it.
  RunOutcome direct = runDirect(conn, sql, fallback, flags);
  return {std::move(direct.first), fallback};
}

// The first fetch from a declared cursor, and the stream of the rest. The stream's cleanup (or
// a failed first fetch) ends the in-progress flag and runs finish.
Outcome<QueryResult> streamCursor(const ConnPtr& conn, const FlagsPtr& flags,
                                  const std::string& cursor, std::function<void()> finish) {
  const std::string fetchText = "fetch forward " + std::to_string(kBatchRows) + " from " + cursor;
  auto state = std::make_shared<CursorStreamState>();
  bool described = false;
  Fetched first = fetchBatch(*conn, fetchText, state->columns, described);
  if (first.sent.isFailure()) {
    finish();
    return std::move(first.sent).failure();
  }
  state->conn = conn;
  state->flags = flags;
  state->fetchText = fetchText;
  // A cell of the first batch that does not decode ends the row stream, not the statement.
  if (first.decodeFailure) {
    state->firstBatch.emplace(std::move(*first.decodeFailure));
  } else {
    state->firstBatch.emplace(std::move(first.rows));
  }
  state->cleanup = [flags, finish = std::move(finish)]() {
    flags->inProgress = false;
    finish();
  };
  QueryHeader header = pgQueryHeader(state->columns);
  return QueryResult{std::move(header), cursorStream(std::move(state))};
}

// A read statement through a cursor inside a savepoint, inside the driver's own transaction when
// the connection is idle; see the header.
RunOutcome runCursor(ResourceScope& scope, const ConnPtr& conn, const std::string& sql,
                     const ExecutionStrategy& strategy, const FlagsPtr& flags) {
  InProgress running(*flags);
  std::function<void()> endTransactionStep = transactionStep(scope, conn, flags);
  const SavepointStep savepoint = savepointStep(scope, conn);
  const CursorStep cursor = cursorStep(scope, conn, sql);
  auto finish = [&scope, savepoint = savepoint.handle, cursor = cursor.handle,
                 endTransactionStep]() {
    scope.releaseEarly(cursor);
    scope.releaseEarly(savepoint);
    endTransactionStep();
  };
  if (cursor.name.isFailure()) {
    flags->inProgress = false;
    return afterFailedDeclaration(*conn, sql, strategy, *flags, cursor, savepoint.name, finish);
  }
  if (flags->canceled) {
    flags->inProgress = false;
    finish();
    return {emptyResult(), strategy};
  }
  Outcome<QueryResult> streamed = streamCursor(conn, flags, cursor.name.result(), finish);
  if (streamed.isResult()) running.handOver();
  return {std::move(streamed), strategy};
}

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(logging::LogFn log, std::shared_ptr<PgConnection> conn, entity::DBType kind)
      : log_(std::move(log)), conn_(std::move(conn)), kind_(kind) {}

  QueryStart query(const std::string& sqlText);

 private:
  void logEvent(logging::LogEventType type, support::Json data) const {
    if (!log_) return;
    log_(logging::RawLogEvent{std::move(data), support::utcNow(),
                              std::string(logging::logEventTypeName(type)), logging::Level::INFO});
  }
  void logClassification(const std::string& sql, ExecutionState state,
                         const ExecutionStrategy& strategy) const {
    logEvent(logging::LogEventType::ClientPostgresClassificationEventType,
             clientPostgresClassificationEventToJson({sql, state, strategy}));
  }
  void logLexError(const std::string& sql, std::string message,
                   const std::vector<std::string>& statements) const {
    support::JsonArray texts;
    for (const std::string& s : statements) texts.emplace_back(s);
    logEvent(logging::LogEventType::ClientQueryLexErrorEventType,
             support::JsonObject{{"message", std::move(message)},
                                 {"dBType", entity::dbTypeText(kind_)},
                                 {"input", sql},
                                 {"statements", std::move(texts)},
                                 {"fragment", nullptr}});
  }
  logging::LogFn log_;
  std::shared_ptr<PgConnection> conn_;
  entity::DBType kind_;
};

QueryStart Driver::query(const std::string& sqlText) {
  auto self = shared_from_this();
  auto sql = std::make_shared<const std::string>(sqlText);
  std::optional<StatementType> classified;
  bool lexFailure = false;
  bool classificationFailure = false;
  {
    const LexResult lexed = lexSqlWith(postgresStatementLexer(), *sql);
    if (lexed.statements.empty() || lexed.fragment) {
      lexFailure = true;
    } else if (lexed.statements.size() > 1) {
      std::vector<std::string> texts;
      for (const Statement& s : lexed.statements) texts.push_back(tokensToText(s));
      logLexError(*sql, "Multiple statements passed to Sql.query.", texts);
      throw PgError(PgError::Kind::MultipleStatementsPassed, std::string(kMultipleStatementsText));
    } else {
      std::vector<std::string_view> words;
      for (const LexToken& token : lexed.statements.front()) {
        if (token.category == TokenCategory::TokIdn) words.push_back(token.text);
      }
      classified = classifyPgWords(words);
      if (!classified) {
        classificationFailure = true;
        logLexError(*sql, "classification error: " + support::displayText(kClassifyFailure),
                    {tokensToText(lexed.statements.front())});
      }
    }
  }
  ExecutionStrategy strategy{classified.value_or(StatementType::Sync), false, lexFailure,
                             classificationFailure, false};
  logClassification(*sql, ExecutionState::PreExec, strategy);
  const PGTransactionStatusType status = checkedTransactionStatus(*conn_);
  strategy.wasInTransaction = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  const bool cursorRoad =
      classified == StatementType::Async && (status == PQTRANS_IDLE || status == PQTRANS_INTRANS);

  auto flags = std::make_shared<PgStatementFlags>();
  auto conn = conn_;
  std::function<void()> cancel = [flags, conn]() { cancelStatement(*flags, *conn); };
  SqlM<QueryResult> result = [self, sql, strategy, flags,
                              cursorRoad](ResourceScope& scope) -> Outcome<QueryResult> {
    try {
      RunOutcome run = cursorRoad ? runCursor(scope, self->conn_, *sql, strategy, flags)
                                  : runDirect(*self->conn_, *sql, strategy, *flags);
      self->logClassification(*sql, ExecutionState::PostExec, run.second);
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
  auto query = [driver](const std::string& sql) { return driver->query(sql); };

  RawConnection raw;
  raw.rcStatus = [conn]() { return connectionStatusOf(conn->status()); };
  raw.rcClose = [conn]() { conn->close(); };
  raw.rcCutOff = [conn]() { conn->cutOff(); };
  raw.rcQuery = query;
  raw.rcTables =
      collectParsedRows<TableItem>([query]() { return query(kPgTablesSql); }, parseTableRow);
  raw.rcColumns =
      collectParsedRows<ColumnItem>([query]() { return query(kPgColumnsSql); }, parseColumnRow);
  raw.rcMetadata = metadataFromQuery([query]() { return query(kPgMetadataSql); });
  raw.rcPreview = [query](const SchemaPath& path) -> SqlM<QueryRows> {
    const std::string sql = previewSql(PreviewDialect::Postgres, path).result();
    return [query, sql](ResourceScope& scope) -> Outcome<QueryRows> {
      QueryStart start = query(sql);
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result());
    };
  };
  return raw;
}

}  // namespace lumra::sql
