#include "Sql/Postgres/PgStreamedPipeline.hpp"

#include <utility>

#include "Sql/Postgres/PgPipelineSteps.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

std::string connectionError(PGconn* conn) { return support::lossyUtf8(PQerrorMessage(conn)); }

}  // namespace

PgStreamedPipeline::PgStreamedPipeline(PgConnection& connection,
                                       std::span<const char* const> statements,
                                       std::size_t streamed)
    : connection_(connection), count_(statements.size()), streamed_(streamed) {
  const PgConnection::Inside inside(connection_);
  PGconn* const conn = inside.conn();
  if (conn == nullptr) {
    lost_ = std::string(kPgClosedText);
    finished_ = true;  // nothing was entered, so nothing is left to leave
    return;
  }
  if (PQenterPipelineMode(conn) == 0) {
    lost_ = connectionError(conn);
    finished_ = true;
    return;
  }
  for (const char* sql : statements) {
    if (PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) break;
    ++sent_;
  }
  // What was queued is sent on (also after a statement that could not be), so its results come.
  synced_ = sent_ > 0 && PQpipelineSync(conn) != 0;
  if (sent_ < count_ || !synced_) lost_ = connectionError(conn);
  if (sent_ == 0) {
    PQexitPipelineMode(conn);
    finished_ = PQpipelineStatus(conn) == PQ_PIPELINE_OFF;
  }
}

PgStreamedPipeline::~PgStreamedPipeline() {
  if (!finished_) connection_.cutOff();
}

std::vector<PgStreamedPipeline::ExecResult> PgStreamedPipeline::readLeading() {
  std::vector<ExecResult> outcomes;
  const PgConnection::Inside inside(connection_);
  PGconn* const conn = inside.conn();
  for (std::size_t i = 0; i < streamed_; ++i) {
    if (conn == nullptr || i >= sent_ || !synced_) {
      outcomes.push_back({nullptr, conn == nullptr ? std::string(kPgClosedText) : lost_});
      continue;
    }
    outcomes.push_back(nextPipelineResult(conn));
  }
  return outcomes;
}

std::optional<PgStreamedPipeline::ExecResult> PgStreamedPipeline::readRow(PGconn* conn,
                                                                          PgWait wait) {
  if (conn == nullptr && lost_.empty()) lost_ = std::string(kPgClosedText);
  if (conn == nullptr || streamed_ >= sent_ || !synced_) {
    rowsOver_ = true;
    return ExecResult{nullptr, lost_};
  }
  if (!singleRowAsked_) {
    // Taken only before the statement's first result; should libpq refuse it, the rows come in
    // one result at the end, which the caller reads like any other row-bearing result.
    PQsetSingleRowMode(conn);
    singleRowAsked_ = true;
  }
  if (wait == PgWait::No && PQisBusy(conn) != 0) return std::nullopt;
  PgResultPtr result{PQgetResult(conn)};
  if (!result) {
    lost_ = connectionError(conn);
    rowsOver_ = true;
    return ExecResult{nullptr, lost_};
  }
  if (PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE) return ExecResult{std::move(result), {}};
  // The statement's last result: what is left of its results is the empty one that ends them.
  while (PgResultPtr more{PQgetResult(conn)}) {
  }
  rowsOver_ = true;
  if (PQstatus(conn) != CONNECTION_OK) lost_ = connectionError(conn);
  return ExecResult{std::move(result), {}};
}

std::optional<PgStreamedPipeline::ExecResult> PgStreamedPipeline::nextRow(PgWait wait) {
  const PgConnection::Inside inside(connection_);
  return readRow(inside.conn(), wait);
}

void PgStreamedPipeline::readRows(const std::function<bool(ExecResult&&)>& take) {
  const PgConnection::Inside inside(connection_);
  while (!rowsOver_ && take(*readRow(inside.conn(), PgWait::Yes))) {
  }
}

PgStreamedPipeline::Rest PgStreamedPipeline::finish() {
  while (!rowsOver_) nextRow(PgWait::Yes);
  Rest rest;
  const PgConnection::Inside inside(connection_);
  PGconn* const conn = inside.conn();
  if (conn == nullptr && lost_.empty()) lost_ = std::string(kPgClosedText);
  for (std::size_t i = streamed_ + 1; i < count_; ++i) {
    // Each of these conditions has set lost_.
    if (conn == nullptr || i >= sent_ || !synced_ || !lost_.empty()) {
      rest.trailing.push_back({nullptr, lost_});
      continue;
    }
    rest.trailing.push_back(nextPipelineResult(conn));
    if (PQstatus(conn) != CONNECTION_OK) lost_ = connectionError(conn);
  }
  if (finished_ || conn == nullptr) {
    finished_ = true;
    return rest;
  }
  finished_ = true;
  if (synced_ && lost_.empty()) awaitPipelineSync(conn, &rest.syncFailure);
  PQexitPipelineMode(conn);
  if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF) connection_.cutOff();
  return rest;
}

}  // namespace lumra::sql
