#include "Sql/Postgres/PostgresDriver.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "Entity/Types/Bid.hpp"
#include "Sql/Core/CancelSlot.hpp"
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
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
    if (flags.canceled) return {notRunResult(), strategy};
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

constexpr std::array<ExecStatusType, 1> kCommandOk{PGRES_COMMAND_OK};
// "end transaction" either ends the transaction or fails with a SQLSTATE the release reads.
constexpr std::array<ExecStatusType, 2> kEndedOrFailed{PGRES_FATAL_ERROR, PGRES_COMMAND_OK};
constexpr std::array<ExecStatusType, 1> kTuplesOk{PGRES_TUPLES_OK};
constexpr std::string_view kEndTransaction = "end transaction";

void dropOutcome(Outcome<PgResultPtr>) {}

// A cancel meant for the statement may land on its "end transaction", which is then sent again.
bool endCanceled(const Outcome<PgResultPtr>& ended) {
  return ended.isResult() && PQresultStatus(ended.result().get()) == PGRES_FATAL_ERROR &&
         pgSqlState(ended.result().get()) == kQueryCanceledState;
}

void resendEndTransaction(PgConnection& conn) {
  const std::string end(kEndTransaction);
  for (;;) {
    if (!endCanceled(execChecked("allocateTransaction#release",
                                 {PGRES_FATAL_ERROR, PGRES_COMMAND_OK}, conn, end))) {
      return;
    }
  }
}

std::string fetchText(const std::string& cursor) {
  return "fetch forward " + std::to_string(kBatchRows) + " from " + cursor;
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
Fetched decodeFetched(Outcome<PgResultPtr> sent, std::vector<PgColumn>& columns, bool& described) {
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
  // A fetch brought fewer rows than it asked for: the statement has run to its end.
  bool exhausted = false;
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
          Fetched fetched = decodeFetched(
              execChecked("buildSource", {PGRES_TUPLES_OK}, *state->conn, state->fetchText),
              state->columns, described);
          if (fetched.sent.isFailure()) return std::move(fetched.sent).failure();
          if (fetched.decodeFailure) return std::move(*fetched.decodeFailure);
          state->exhausted = fetched.rows.size() < kBatchRows;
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

// The text the driver runs a statement from: on the direct road the statement itself, shared
// with the caller that shared it; on the cursor road the cursor's declaration, which ends with
// the statement, so that a 100 MB statement is not held once as it came and once declared.
struct StatementText {
  std::shared_ptr<const std::string> text;  // never null
  std::size_t sqlBegin = 0;                 // where the statement starts in text
  std::string cursor;                       // the cursor's name on the cursor road

  std::string_view sql() const noexcept { return std::string_view(*text).substr(sqlBegin); }
};

StatementText directText(std::shared_ptr<const std::string> sql) {
  return StatementText{std::move(sql), 0, {}};
}

StatementText cursorText(const std::string& sql) {
  StatementText declared{nullptr, 0, freshName(kCursorPrefix)};
  std::string text = "declare " + declared.cursor + " no scroll cursor for ";
  declared.sqlBegin = text.size();
  text.reserve(text.size() + sql.size());
  text += sql;
  declared.text = std::make_shared<const std::string>(std::move(text));
  return declared;
}

// What the cursor road holds open on the server: the driver's own transaction (on an idle
// connection), the savepoint, the cursor. Each is closed at most once, by closeCursorRoad, which
// takes it out of here before sending anything.
struct CursorRoad {
  bool ownTransaction = false;  // started and not yet ended
  std::string savepoint;        // made and not yet released; empty when none
  std::string cursor;           // declared and not yet closed; empty when none
};

// How the road is closed by one of its final actions (the end of the scope closes it plainly).
struct Closing {
  // To the savepoint first (which closes the cursor): the statement runs directly next, or a
  // cancel cut it short and what it did goes.
  bool rollBack = false;
  bool failUsersTransaction = false;  // "select 1/0" last, inside a transaction not the driver's
};

// The outcomes of the steps as if each ran whatever became of those before it (as they would one
// by one: a failed close still releases the savepoint and ends the transaction). They go as one
// pipeline with one sync, so the usual close costs a single round trip; the server skips what
// follows a failure there, and the skipped steps are sent again, each with a sync of its own.
std::vector<std::pair<Outcome<PgResultPtr>, std::string>> eachRegardless(
    PgConnection& conn, std::span<const PgCheckedStatement> steps) {
  auto outcomes = pipelineChecked(conn, steps, PgPipelineSync::AtEnd);
  const auto failed = std::find_if(outcomes.begin(), outcomes.end(),
                                   [](const auto& outcome) { return outcome.first.isFailure(); });
  const auto rest = static_cast<std::size_t>(failed - outcomes.begin()) + 1;
  if (rest >= outcomes.size()) return outcomes;
  auto again = pipelineChecked(conn, steps.subspan(rest), PgPipelineSync::AfterEach);
  std::move(again.begin(), again.end(), outcomes.begin() + static_cast<std::ptrdiff_t>(rest));
  return outcomes;
}

// Closes what the road holds open in the reverse order of its opening: the cursor, the
// savepoint, the driver's own transaction, each whatever became of the others (eachRegardless);
// their outcomes are dropped, except that "end transaction" is sent again while a cancel lands
// on it.
void closeCursorRoad(PgConnection& conn, CursorRoad& road, const Closing& how) {
  const bool transaction = std::exchange(road.ownTransaction, false);
  const std::string savepoint = std::exchange(road.savepoint, {});
  const std::string cursor = std::exchange(road.cursor, {});
  const std::string rollBack = "rollback to savepoint " + savepoint;
  const std::string close = "close " + cursor;
  const std::string release = "release savepoint " + savepoint;
  const std::string end(kEndTransaction);
  std::vector<PgCheckedStatement> steps;
  if (how.rollBack && !savepoint.empty()) {
    steps.push_back({"rollbackSavepoint", kCommandOk, &rollBack});
  }
  // The rollback closes the cursor itself.
  if (!cursor.empty() && !how.rollBack) {
    steps.push_back({"allocateCursor#release", kCommandOk, &close});
  }
  if (!savepoint.empty()) steps.push_back({"allocateSavepoint#release", kCommandOk, &release});
  if (transaction) steps.push_back({"allocateTransaction#release", kEndedOrFailed, &end});
  if (!steps.empty()) {
    const auto closed = eachRegardless(conn, steps);
    if (transaction && endCanceled(closed.back().first)) resendEndTransaction(conn);
  }
  if (!transaction && how.failUsersTransaction) {
    // It always fails (no status is accepted), which leaves the user's transaction failed. Sent
    // on its own (a canceled statement's rare path): in a pipeline it would fail while being
    // planned, before the server's statement log shows it as it shows every other statement.
    dropOutcome(execChecked("querySource#forceTransactionError", {}, conn, "select 1/0"));
  }
}

// What the road's opening found, beside what it opened. At most one failure is set: the
// statements after a failed one did not run.
struct Opening {
  // The driver's own transaction or the savepoint was not made: raised as LibpqError.
  std::optional<std::string> failedSetUp;
  std::optional<Failure> failedDeclaration;
  std::string declarationState;                    // the SQLSTATE of a refused declaration
  std::optional<Outcome<PgResultPtr>> firstFetch;  // when it was sent
};

// Opens the road in one pipeline that stops at its first failure: "start transaction" (when
// ownTransaction), the savepoint, the cursor's declaration and, when fetchFirst, the first fetch.
std::shared_ptr<CursorRoad> openCursorRoad(PgConnection& conn, const StatementText& statement,
                                           bool ownTransaction, bool fetchFirst, Opening& opening) {
  const std::string start = "start transaction isolation level read committed";
  const std::string savepoint = freshName(kSavepointPrefix);
  const std::string makeSavepoint = "savepoint " + savepoint;
  const std::string fetch = fetchText(statement.cursor);
  std::vector<PgCheckedStatement> steps;
  if (ownTransaction) steps.push_back({"allocateTransaction#acquire", kCommandOk, &start});
  steps.push_back({"allocateSavepoint#acquire", kCommandOk, &makeSavepoint});
  steps.push_back({"allocateCursor#acquire", kCommandOk, statement.text.get()});
  if (fetchFirst) steps.push_back({"buildSource", kTuplesOk, &fetch});
  auto opened = pipelineChecked(conn, steps, PgPipelineSync::AtEnd);

  auto road = std::make_shared<CursorRoad>();
  auto step = opened.begin();
  if (ownTransaction) {
    Outcome<PgResultPtr>& started = (step++)->first;
    if (started.isFailure()) {
      opening.failedSetUp = std::move(started).failure().message;
      return road;
    }
    road->ownTransaction = true;
  }
  Outcome<PgResultPtr>& made = (step++)->first;
  if (made.isFailure()) {
    opening.failedSetUp = std::move(made).failure().message;
    return road;
  }
  road->savepoint = savepoint;
  auto& [declared, declarationState] = *step++;
  if (declared.isFailure()) {
    opening.failedDeclaration = std::move(declared).failure();
    opening.declarationState = std::move(declarationState);
    return road;
  }
  road->cursor = statement.cursor;
  if (fetchFirst) opening.firstFetch = std::move(step->first);
  return road;
}

// A declaration the server refused. A syntax error (the text is no query a cursor can take)
// runs the statement directly instead, after rolling back to the savepoint; any other failure is
// the outcome. finish(rollBack) closes the road.
RunOutcome afterFailedDeclaration(PgConnection& conn, const StatementText& statement,
                                  const ExecutionStrategy& strategy, PgStatementFlags& flags,
                                  const Opening& opening, const std::function<void(bool)>& finish) {
  const std::string& message = opening.failedDeclaration->message;
  const bool syntaxError = message.find(kSyntaxErrorText) != std::string::npos ||
                           opening.declarationState == kSyntaxErrorState;
  if (!syntaxError) {
    Failure failure{message};
    finish(false);
    return {std::move(failure), strategy};
  }
  finish(true);
  ExecutionStrategy fallback{StatementType::Sync, true, false, false, strategy.wasInTransaction};
  // The fallback runs under this handle's flags, so a cancel still reaches it.
  RunOutcome direct = runDirect(conn, std::string(statement.sql()), fallback, flags);
  return {std::move(direct.first), fallback};
}

// The stream of a declared cursor from its first fetch on. The stream's cleanup (or a failed
// first fetch) ends the in-progress flag and runs finish.
Outcome<QueryResult> streamCursor(const ConnPtr& conn, const FlagsPtr& flags,
                                  const std::string& cursor, Outcome<PgResultPtr> firstFetch,
                                  std::function<void(bool)> finish) {
  auto state = std::make_shared<CursorStreamState>();
  bool described = false;
  Fetched first = decodeFetched(std::move(firstFetch), state->columns, described);
  if (first.sent.isFailure()) {
    finish(false);
    return std::move(first.sent).failure();
  }
  state->conn = conn;
  state->flags = flags;
  state->fetchText = fetchText(cursor);
  // A cell of the first batch that does not decode ends the row stream, not the statement.
  if (first.decodeFailure) {
    state->firstBatch.emplace(std::move(*first.decodeFailure));
  } else {
    state->exhausted = first.rows.size() < kBatchRows;
    state->firstBatch.emplace(std::move(first.rows));
  }
  // A statement a cancel cut short is undone, so that a cancelled one has changed nothing (a
  // query's data-modifying WITH runs to its end when its cursor closes).
  state->cleanup = [flags, state = state.get(), finish = std::move(finish)]() {
    flags->inProgress = false;
    finish(flags->canceled && !state->exhausted);
  };
  QueryHeader header = pgQueryHeader(state->columns);
  QueryResult result{std::move(header), cursorStream(state)};
  result.unfinished = [state] { return !state->exhausted; };
  return result;
}

// A read statement through a cursor inside a savepoint, inside the driver's own transaction when
// the connection is idle; see the header. The road opens in one round trip with the first batch
// and closes in another.
RunOutcome runCursor(ResourceScope& scope, const ConnPtr& conn, const StatementText& statement,
                     const ExecutionStrategy& strategy, const FlagsPtr& flags) {
  InProgress running(*flags);
  const bool ownTransaction = checkedTransactionStatus(*conn) == PQTRANS_IDLE;
  // After a cancel that came first, the cursor is declared and closed and nothing is fetched.
  const bool fetchFirst = !flags->canceled;
  Opening opening;
  auto [handle, road] = scope.allocate(
      [&]() { return openCursorRoad(*conn, statement, ownTransaction, fetchFirst, opening); },
      [conn](const std::shared_ptr<CursorRoad>& open) { closeCursorRoad(*conn, *open, {}); });
  if (opening.failedSetUp) throw PgError(PgError::Kind::LibpqError, *opening.failedSetUp);
  // Inside the user's transaction a canceled statement fails that transaction, so the user sees
  // that it did not run to its end.
  std::function<void(bool)> finish = [&scope, handle = handle, road = road, conn, flags,
                                      ownTransaction](bool rollBack) {
    closeCursorRoad(*conn, *road, Closing{rollBack, !ownTransaction && flags->canceled});
    scope.releaseEarly(handle);  // nothing is left open: only the registration goes
  };
  if (opening.failedDeclaration) {
    flags->inProgress = false;
    return afterFailedDeclaration(*conn, statement, strategy, *flags, opening, finish);
  }
  if (!opening.firstFetch) {
    // Only a cancel that came first leaves the cursor unfetched; closed, it would still run the
    // statement's data-modifying WITH, so it is rolled back first.
    flags->inProgress = false;
    finish(true);
    return {notRunResult(), strategy};
  }
  Outcome<QueryResult> streamed =
      streamCursor(conn, flags, statement.cursor, std::move(*opening.firstFetch), finish);
  if (streamed.isResult()) running.handOver();
  return {std::move(streamed), strategy};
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
             lexErrorEventFor(std::move(message), kind_, sql, statements, postgresStatementLexer())
                 .data());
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
  {
    // One pass that keeps no tokens, whatever the size of the text: the statements as spans, and
    // the words classified as they are read (the classification of the statement when there
    // turns out to be one).
    std::optional<StatementType> words;
    const StatementSpans lexed =
        lexStatementSpans(postgresStatementLexer(), sqlText, [&words](const LexToken& token) {
          if (token.category == TokenCategory::TokIdn) words = addPgWord(words, token.text);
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
  const bool cursorRoad =
      classified == StatementType::Async && (status == PQTRANS_IDLE || status == PQTRANS_INTRANS);

  auto flags = std::make_shared<PgStatementFlags>();
  auto conn = conn_;
  std::function<void()> cancel = [flags, conn]() { cancelStatement(*flags, *conn); };
  // Held for the result action, which may run after the caller has let go of the text.
  auto statement = std::make_shared<const StatementText>(cursorRoad ? cursorText(sqlText)
                                                                    : directText(std::move(sql)));
  SqlM<QueryResult> result = [self, statement, strategy, flags,
                              cursorRoad](ResourceScope& scope) -> Outcome<QueryResult> {
    try {
      RunOutcome run = cursorRoad ? runCursor(scope, self->conn_, *statement, strategy, flags)
                                  : runDirect(*self->conn_, *statement->text, strategy, *flags);
      self->logClassification(statement->sql(), ExecutionState::PostExec, run.second);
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
  return raw;
}

}  // namespace lumra::sql
