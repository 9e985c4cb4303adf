#include "Sql/Postgres/PgPipeline.hpp"

#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

std::string connectionError(PGconn* conn) { return support::lossyUtf8(PQerrorMessage(conn)); }

// One statement's outcome, and the empty result that ends it: none with the connection's error
// when there was none. In pipeline mode a statement read whole has one result, its failure or
// not: libpq ends the statement there, and what the server says after it is the next
// statement's or the sync's.
PgConnection::ExecResult nextPipelineResult(PGconn* conn) {
  PgResultPtr result{PQgetResult(conn)};
  if (!result) return {nullptr, connectionError(conn)};
  while (PgResultPtr after{PQgetResult(conn)}) {
  }
  return {std::move(result), {}};
}

// Reads up to the pipeline's next sync point; false when the connection was lost first, or when
// libpq owes nothing more (an empty result twice in a row), which leaves no sync to wait for.
// An error the server reported there (a commit that the sync made and that failed) is put in
// failure, when given, unless one is there already.
bool awaitPipelineSync(PGconn* conn, PgResultPtr* failure = nullptr) {
  bool lastWasEmpty = false;
  for (;;) {
    PgResultPtr next{PQgetResult(conn)};
    if (!next) {
      if (PQstatus(conn) != CONNECTION_OK || lastWasEmpty) return false;
      lastWasEmpty = true;
      continue;
    }
    const ExecStatusType status = PQresultStatus(next.get());
    if (status == PGRES_PIPELINE_SYNC) return true;
    if (status == PGRES_FATAL_ERROR && failure != nullptr && !*failure) *failure = std::move(next);
    lastWasEmpty = false;
  }
}

// Queues one step; false when libpq refused it.
bool sendStep(PGconn* conn, const PgPipelineStep& step) {
  switch (step.send) {
    case PgSend::Whole:
      return PQsendQueryParams(conn, step.sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    case PgSend::Parse:
      return PQsendPrepare(conn, "", step.sql, 0, nullptr) != 0;
    case PgSend::RunParsed:
      return PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0) != 0;
  }
  return false;
}

}  // namespace

PgPipeline::PgPipeline(PgConnection& connection, std::span<const PgPipelineStep> steps,
                       PgPipelineSync sync)
    : connection_(connection), count_(steps.size()), sync_(sync) {
  const PgConnection::Hold hold(connection_);
  PGconn* const conn = hold.conn();
  if (conn == nullptr) {
    unsent_ = std::string(kPgClosedText);
    finished_ = true;  // nothing was entered, so nothing is left to leave
    return;
  }
  if (PQenterPipelineMode(conn) == 0) {
    unsent_ = connectionError(conn);
    finished_ = true;
    return;
  }
  for (const PgPipelineStep& step : steps) {
    if (!sendStep(conn, step)) break;
    ++sent_;
    if (sync_ == PgPipelineSync::AfterEach) {
      if (PQpipelineSync(conn) == 0) break;
      synced_ = sent_;
    }
  }
  // What was queued is sent on (also after a statement that could not be), so its results come.
  if (sync_ == PgPipelineSync::AtEnd && sent_ > 0 && PQpipelineSync(conn) != 0) synced_ = sent_;
  if (synced_ < count_) unsent_ = connectionError(conn);
  if (sent_ == 0) {
    PQexitPipelineMode(conn);
    finished_ = PQpipelineStatus(conn) == PQ_PIPELINE_OFF;
  }
}

PgPipeline::~PgPipeline() {
  if (!finished_) connection_.cutOff();
}

bool PgPipeline::answered(std::size_t index) const noexcept { return index < synced_; }

void PgPipeline::moveOn(PGconn* conn) {
  const std::size_t read = next_++;
  if (!answered(read) || !lost_.empty()) return;
  if (PQstatus(conn) != CONNECTION_OK) {
    lost_ = connectionError(conn);
  } else if (sync_ == PgPipelineSync::AfterEach && !awaitPipelineSync(conn)) {
    lost_ = connectionError(conn);
  }
}

PgPipeline::ExecResult PgPipeline::readOutcome(PGconn* conn) {
  if (conn == nullptr) {
    ++next_;
    return {nullptr, std::string(kPgClosedText)};
  }
  if (!answered(next_) || !lost_.empty()) {
    ++next_;
    return {nullptr, lost_.empty() ? unsent_ : lost_};
  }
  ExecResult outcome = nextPipelineResult(conn);
  moveOn(conn);
  return outcome;
}

PgPipeline::ExecResult PgPipeline::nextOutcome() {
  const PgConnection::Hold hold(connection_);
  return readOutcome(hold.conn());
}

std::optional<PgPipeline::ExecResult> PgPipeline::readRow(PGconn* conn, PgWait wait) {
  if (!streamed_) streamed_.emplace(true);
  if (conn == nullptr || !answered(next_) || !lost_.empty()) {
    std::optional<ExecResult> none = streamed_->next(nullptr, wait);
    if (conn != nullptr) none->connectionError = lost_.empty() ? unsent_ : lost_;
    ++next_;
    return none;
  }
  std::optional<ExecResult> result = streamed_->next(conn, wait);
  if (streamed_->over()) moveOn(conn);
  return result;
}

std::optional<PgPipeline::ExecResult> PgPipeline::nextRow(PgWait wait) {
  const PgConnection::Hold hold(connection_);
  return readRow(hold.conn(), wait);
}

void PgPipeline::readRows(const std::function<bool(ExecResult&&)>& take) {
  const PgConnection::Hold hold(connection_);
  while (!rowsOver() && take(*readRow(hold.conn(), PgWait::Yes))) {
  }
}

PgStreamRest PgPipeline::finish() {
  if (streamed_) {
    while (!rowsOver()) nextRow(PgWait::Yes);
  }
  PgStreamRest rest;
  const PgConnection::Hold hold(connection_);
  PGconn* const conn = hold.conn();
  while (next_ < count_) rest.trailing.push_back(readOutcome(conn));
  if (finished_ || conn == nullptr) {
    finished_ = true;
    return rest;
  }
  finished_ = true;
  if (sync_ == PgPipelineSync::AtEnd && synced_ > 0 && lost_.empty()) {
    awaitPipelineSync(conn, &rest.failure);
  }
  PQexitPipelineMode(conn);
  if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF) connection_.cutOff();
  return rest;
}

std::vector<std::pair<Outcome<PgResultPtr>, std::string>> pipelineChecked(
    PgConnection& connection, std::span<const PgCheckedStatement> statements, PgPipelineSync sync) {
  std::vector<PgPipelineStep> steps;
  steps.reserve(statements.size());
  for (const PgCheckedStatement& statement : statements) {
    steps.push_back({statement.sql->c_str(), PgSend::Whole});
  }
  PgPipeline pipeline(connection, steps, sync);
  std::vector<std::pair<Outcome<PgResultPtr>, std::string>> checked;
  checked.reserve(statements.size());
  for (const PgCheckedStatement& statement : statements) {
    checked.push_back(checkedResult(statement.label, statement.accepted, pipeline.nextOutcome()));
  }
  pipeline.finish();
  return checked;
}

}  // namespace lumra::sql
