#include "Sql/Postgres/PgReadRoad.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Sql/Postgres/PgDateStyle.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgStreamedPipeline.hpp"

namespace lumra::sql {
namespace {

constexpr std::string_view kSavepointPrefix = "lumra_savepoint_";
constexpr std::string_view kSyntaxErrorState = "42601";
constexpr std::string_view kSyntaxErrorText = "syntax error at or near";
constexpr std::array<ExecStatusType, 1> kCommandOk{PGRES_COMMAND_OK};
constexpr std::array<ExecStatusType, 2> kRows{PGRES_SINGLE_TUPLE, PGRES_TUPLES_OK};
// The name of the read's rows in failure texts ("missing result in buildSource: ...").
constexpr std::string_view kRowsLabel = "buildSource";

struct ReadState {
  std::shared_ptr<PgConnection> conn;
  std::shared_ptr<PgStatementFlags> flags;
  std::unique_ptr<PgStreamedPipeline> pipeline;
  bool usersTransaction = false;
  std::string savepoint;  // inside the user's transaction
  std::vector<PgColumn> columns;
  bool described = false;
  std::optional<Outcome<RowBatch>> first;  // the first batch until the first pull takes it
  bool ended = false;
  // The server ran the statement to its end (its rows ended without a failure) and nothing of it
  // was undone since: a cancel can no longer stop it.
  bool ranToEnd = false;
  std::function<void()> unregister;  // takes the read's registration out of the caller's scope
};

// What one read of rows found: up to a batch of rows, or a failure instead.
struct Read {
  RowBatch rows;
  std::optional<Failure> failure;
  std::string failureState;   // the SQLSTATE of the server's failure
  bool decodeFailed = false;  // the failure is a value this driver could not decode
};

// Whether a result of the streamed statement is the end of its rows: it ran to its end.
bool endsRows(const PgConnection::ExecResult& result) {
  return result.result && PQresultStatus(result.result.get()) == PGRES_TUPLES_OK;
}

void rollBackToSavepoint(PgConnection& conn, const std::string& savepoint) {
  const std::string rollBack = "rollback to savepoint " + savepoint;
  const std::string release = "release savepoint " + savepoint;
  const std::array<PgCheckedStatement, 2> steps{
      {{"rollbackSavepoint", kCommandOk, &rollBack},
       {"allocateSavepoint#release", kCommandOk, &release}}};
  pipelineChecked(conn, steps, PgPipelineSync::AtEnd);
}

// Ends the read, once: stops the server when its rows are not over (what libpq has taken in is
// dropped; when the end is not among it, the server is asked to cancel the statement, and what it
// sent before it stopped is read and dropped), reads the rest of the pipeline, then restores or
// fails the user's transaction as the header says. The failure of the transaction's commit, if
// any.
std::optional<Failure> endRead(ReadState& state) {
  if (std::exchange(state.ended, true)) return std::nullopt;
  PgStreamedPipeline& pipeline = *state.pipeline;
  const bool cutShort = !pipeline.rowsOver();
  bool stopped = false;
  while (!pipeline.rowsOver()) {
    if (std::optional<PgConnection::ExecResult> next =
            pipeline.nextRow(stopped ? PgWait::Yes : PgWait::No)) {
      // A server that had sent all its rows before the stop ran the statement to its end.
      if (pipeline.rowsOver()) state.ranToEnd = endsRows(*next);
      continue;
    }
    stopStatement(*state.flags, *state.conn);
    stopped = true;
  }
  PgStreamedPipeline::Rest rest = pipeline.finish();
  std::optional<Failure> failure;
  if (rest.syncFailure) {
    state.ranToEnd = false;
    failure = checkedResult(kRowsLabel, {}, {std::move(rest.syncFailure), {}}).first.failure();
  }
  if (state.usersTransaction) {
    const bool released = !rest.trailing.empty() && rest.trailing.front().result &&
                          PQresultStatus(rest.trailing.front().result.get()) == PGRES_COMMAND_OK;
    if (state.flags->canceled) {
      // The user sees that the canceled statement did not run to its end.
      if (released) execChecked("querySource#forceTransactionError", {}, *state.conn, "select 1/0");
    } else if (cutShort && !released) {
      rollBackToSavepoint(*state.conn, state.savepoint);
      state.ranToEnd = false;
    }
  }
  endStatement(*state.flags);
  holdIsoDateOutput(*state.conn, *state.flags);
  if (state.unregister) std::exchange(state.unregister, nullptr)();
  return failure;
}

// Decodes the rows of a row-bearing result into read; false when one did not decode.
bool decodeInto(ReadState& state, const PGresult* result, Read& read) {
  if (!state.described) {
    state.columns = describePgColumns(result);
    state.described = true;
  }
  read.failure = appendPgRows(result, state.columns, 0, PQntuples(result), read.rows);
  read.decodeFailed = read.failure.has_value();
  return !read.decodeFailed;
}

// Reads rows until a batch is full or the statement's rows are over, and ends the read when they
// are (its commit's failure taking the rows' place).
Read readRows(ReadState& state) {
  Read read;
  read.rows.reserve(kPgBatchRows);
  PgStreamedPipeline& pipeline = *state.pipeline;
  pipeline.readRows([&](PgConnection::ExecResult&& next) {
    if (next.result && PQresultStatus(next.result.get()) == PGRES_SINGLE_TUPLE) {
      return decodeInto(state, next.result.get(), read) && read.rows.size() < kPgBatchRows;
    }
    auto [checked, sqlState] = checkedResult(kRowsLabel, kRows, std::move(next));
    if (checked.isFailure()) {
      read.failure = std::move(checked).failure();
      read.failureState = std::move(sqlState);
      return false;
    }
    // The end of the rows, which also holds them all should libpq have refused single rows.
    state.ranToEnd = true;
    decodeInto(state, checked.result().get(), read);
    return false;
  });
  if (!read.failure && pipeline.rowsOver()) read.failure = endRead(state);
  return read;
}

std::unique_ptr<RowStream> readStream(std::shared_ptr<ReadState> state) {
  return makeStream<Row>(
      [state]() -> Outcome<std::optional<RowBatch>> {
        if (std::optional<Outcome<RowBatch>> first = std::exchange(state->first, std::nullopt)) {
          if (first->isFailure()) return std::move(*first).failure();
          return std::optional<RowBatch>{std::move(*first).result()};
        }
        if (state->ended || state->flags->canceled) return std::optional<RowBatch>{};
        Read read = readRows(*state);
        if (read.failure) return std::move(*read.failure);
        if (read.rows.empty()) return std::optional<RowBatch>{};
        return std::optional<RowBatch>{std::move(read.rows)};
      },
      // Also after a failed pull, so that the server never runs on for a stream nobody reads.
      [state]() -> Outcome<Unit> {
        endRead(*state);
        return Unit{};
      });
}

}  // namespace

ReadOpening openRead(ResourceScope& scope, const std::shared_ptr<PgConnection>& conn,
                     const char* sql, const std::shared_ptr<PgStatementFlags>& flags,
                     bool usersTransaction) {
  auto state = std::make_shared<ReadState>();
  state->conn = conn;
  state->flags = flags;
  state->usersTransaction = usersTransaction;
  std::string makeSavepoint;
  std::string release;
  std::vector<const char*> statements;
  if (usersTransaction) {
    state->savepoint = std::string(kSavepointPrefix) + entity::newRandomBid().text();
    makeSavepoint = "savepoint " + state->savepoint;
    release = "release savepoint " + state->savepoint;
    statements = {makeSavepoint.c_str(), sql, release.c_str()};
  } else {
    statements = {sql};
  }
  const std::size_t streamed = usersTransaction ? 1 : 0;
  state->pipeline = std::make_unique<PgStreamedPipeline>(*conn, statements, streamed);
  const ReleaseHandle handle = scope.registerRelease([state] { endRead(*state); });
  state->unregister = [&scope, handle] { scope.releaseEarly(handle); };

  if (usersTransaction) {
    std::vector<PgConnection::ExecResult> leading = state->pipeline->readLeading();
    Outcome<PgResultPtr> made =
        checkedResult("allocateSavepoint#acquire", kCommandOk, std::move(leading.front())).first;
    if (made.isFailure()) {
      // Nothing ran, so there is nothing of the read's to undo.
      state->usersTransaction = false;
      endRead(*state);
      throw PgError(PgError::Kind::LibpqError, std::move(made).failure().message);
    }
  }
  Read first = readRows(*state);
  if (first.failure && !first.decodeFailed) {
    const std::string& message = first.failure->message;
    const bool syntaxError =
        first.rows.empty() && (message.find(kSyntaxErrorText) != std::string::npos ||
                               first.failureState == kSyntaxErrorState);
    endRead(*state);
    if (!syntaxError) return std::move(*first.failure);
    if (usersTransaction) rollBackToSavepoint(*conn, state->savepoint);
    return ReadRunsDirectly{};
  }
  if (first.failure) {
    state->first.emplace(std::move(*first.failure));
  } else {
    state->first.emplace(std::move(first.rows));
  }
  QueryHeader header = pgQueryHeader(state->columns);
  QueryResult result{std::move(header), readStream(state)};
  result.unfinished = [state] { return !state->ranToEnd; };
  return result;
}

}  // namespace lumra::sql
