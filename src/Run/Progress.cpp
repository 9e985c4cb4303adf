/*
 * Computes how a run's state changes as its statements advance: the stage and its time, the
 * dataset's outcome, the first rows held while computing. The mark functions share one stage move
 * made on a copy, and the update functions take a whole state by value and hand it back changed.
 * applyProgress makes the same changes in the caller's state, preparing the new values before it
 * moves them in. No lock is taken here, so the caller keeps other threads off the state meanwhile.
 */
#include "Run/Progress.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace lumra::run {

namespace {

using entity::StatementStage;

// Committing a prepared step moves its values into place, which must not fail halfway.
static_assert(std::is_nothrow_move_assignable_v<entity::Statement>);
static_assert(std::is_nothrow_move_assignable_v<entity::Dataset>);

// The member pointer picks the stage time to write and must belong to the stage passed with it.
// Only the current stage is compared: a statement marked caching at 12 and again at 15 keeps 12,
// but one that had left the stage in between would get 15.
void moveInPlace(StatementStage stage, std::optional<entity::UtcTime> entity::TimeState::*at,
                 entity::UtcTime time, entity::Statement& statement) noexcept {
  if (statement.statementState.stage == stage) return;
  statement.statementState.stage = stage;
  statement.statementState.timeState.*at = time;
}

entity::Statement moveTo(StatementStage stage,
                         std::optional<entity::UtcTime> entity::TimeState::*at,
                         entity::UtcTime time, const entity::Statement& statement) {
  entity::Statement moved = statement;
  moveInPlace(stage, at, time, moved);
  return moved;
}

}  // namespace

entity::Statement markStatementExecuting(entity::UtcTime time, const entity::Statement& statement) {
  return moveTo(StatementStage::ExecutingStatementState, &entity::TimeState::executingAt, time,
                statement);
}
entity::Statement markStatementCaching(entity::UtcTime time, const entity::Statement& statement) {
  return moveTo(StatementStage::CachingStatementState, &entity::TimeState::cachingAt, time,
                statement);
}
entity::Statement markStatementComputing(entity::UtcTime time, const entity::Statement& statement) {
  return moveTo(StatementStage::ComputingStatementState, &entity::TimeState::computingAt, time,
                statement);
}
entity::Statement markStatementCanceling(entity::UtcTime time, const entity::Statement& statement) {
  return moveTo(StatementStage::CancelingStatementState, &entity::TimeState::cancelingAt, time,
                statement);
}
entity::Statement markStatementDone(entity::UtcTime time, const entity::Statement& statement) {
  return moveTo(StatementStage::DoneStatementState, &entity::TimeState::doneAt, time, statement);
}

RunState updateRunStatement(std::size_t position, entity::UtcTime time, StatementUpdate update,
                            RunState state) {
  entity::Statements& statements = state.rsRun.statements;
  if (position < statements.size()) statements[position] = update(time, statements[position]);
  return state;
}

entity::Dataset markDatasetStreaming(entity::Schema columns, entity::Dataset dataset) {
  dataset.state = entity::DatasetState::DSStreaming;
  dataset.schema = std::move(columns);
  return dataset;
}

// Schema and message are left as they are, so the columns set while streaming stay with the
// finished dataset.
entity::Dataset markDatasetSuccess(std::int64_t rowCount, std::int64_t cachedSize, bool truncated,
                                   entity::Dataset dataset) {
  dataset.state = entity::DatasetState::DSSuccess;
  dataset.rowCount = rowCount;
  dataset.cachedSize = cachedSize;
  dataset.isTruncated = truncated;
  return dataset;
}

// Schema and counts set earlier stay beside the message; cancelDataset is what clears them.
entity::Dataset markDatasetError(std::string message, entity::Dataset dataset) {
  dataset.state = entity::DatasetState::DSError;
  dataset.message = std::move(message);
  return dataset;
}

entity::Dataset cancelDataset(entity::Dataset dataset) {
  dataset.state = entity::DatasetState::DSCanceled;
  dataset.message.reset();
  dataset.schema.reset();
  dataset.rowCount.reset();
  dataset.cachedSize.reset();
  dataset.isTruncated.reset();
  return dataset;
}

RunState updateRunDataset(const std::string& key,
                          const std::function<entity::Dataset(entity::Dataset)>& update,
                          RunState state) {
  const auto found = state.rsDatasets.find(key);
  // The entry is moved from while update runs; if update throws, this function's own state is lost
  // with it, not one the caller kept a copy of.
  if (found != state.rsDatasets.end()) found->second = update(std::move(found->second));
  return state;
}

RunState setRunComputing(const std::string& key, FirstRows rows, RunState state) {
  if (rows) {
    state.rsComputing[key] = std::move(rows);
  } else {
    state.rsComputing.erase(key);
  }
  return state;
}

void applyProgress(RunState& state, const std::string& key, const ProgressStep& step) {
  // Everything that may throw happens before the first change.
  entity::Statements& statements = state.rsRun.statements;
  std::optional<entity::Statement> statement;
  if (step.statement && step.position < statements.size()) {
    statement = step.statement(step.time, statements[step.position]);
  }
  const auto found = state.rsDatasets.find(key);
  std::optional<entity::Dataset> dataset;
  // The update works on a copy, so the old dataset is intact if a later step throws.
  if (step.dataset && found != state.rsDatasets.end()) dataset = step.dataset(found->second);
  // The last step that may throw, with statement and dataset still unchanged. The optional says
  // whether the entry is touched at all, the pointer inside it whether rows are set or the key
  // removed.
  if (step.computing && *step.computing) state.rsComputing.insert_or_assign(key, *step.computing);

  if (statement) statements[step.position] = std::move(*statement);
  if (dataset) found->second = std::move(*dataset);
  // Removal waits until the throwing steps are over, since an erased entry could not be put back.
  if (step.computing && !*step.computing) state.rsComputing.erase(key);
}

// No stage is exempt: a done statement reads canceling too, and keeps its doneAt.
void markAllCanceling(entity::UtcTime time, RunState& state) noexcept {
  for (entity::Statement& statement : state.rsRun.statements) {
    moveInPlace(StatementStage::CancelingStatementState, &entity::TimeState::cancelingAt, time,
                statement);
  }
}

}  // namespace lumra::run
