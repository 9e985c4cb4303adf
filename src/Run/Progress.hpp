#pragma once
// The progress steps of a run: how a statement's stage and stage times, its dataset's outcome
// fields and one entry of a RunState change as the run goes on. Each builds a new value from the
// old one, or changes a state in place for RunCell::edit; none reads a clock or blocks, so they
// may run inside a run cell's step. Writing a step into a run's cell is the executor's
// (StatementRecord.hpp).
// Threads: pure functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Entity/Model/EntityRecords.hpp"
#include "Run/RunState.hpp"

namespace lumra::run {

// A statement stage update: moves the statement to the member's stage and sets that stage's
// time, keeping the other four; a statement already in that stage is returned unchanged.
using StatementUpdate = entity::Statement (*)(entity::UtcTime, const entity::Statement&);
entity::Statement markStatementExecuting(entity::UtcTime time, const entity::Statement& statement);
entity::Statement markStatementCaching(entity::UtcTime time, const entity::Statement& statement);
entity::Statement markStatementComputing(entity::UtcTime time, const entity::Statement& statement);
entity::Statement markStatementCanceling(entity::UtcTime time, const entity::Statement& statement);
entity::Statement markStatementDone(entity::UtcTime time, const entity::Statement& statement);

// The state with the statement at position replaced by update(time, it); a position past the
// end changes nothing.
RunState updateRunStatement(std::size_t position, entity::UtcTime time, StatementUpdate update,
                            RunState state);

// Dataset outcome updates; each may be applied in any state, and twice gives the same as once.
entity::Dataset markDatasetStreaming(entity::Schema columns, entity::Dataset dataset);
entity::Dataset markDatasetSuccess(std::int64_t rowCount, std::int64_t cachedSize, bool truncated,
                                   entity::Dataset dataset);
entity::Dataset markDatasetError(std::string message, entity::Dataset dataset);
// DSCanceled with message, schema, row count, cached size and truncation cleared.
entity::Dataset cancelDataset(entity::Dataset dataset);

// The state with the dataset under key replaced by update(it); an unknown key changes nothing.
RunState updateRunDataset(const std::string& key,
                          const std::function<entity::Dataset(entity::Dataset)>& update,
                          RunState state);
// The state with key mapped to rows, or removed from rsComputing when rows is null.
RunState setRunComputing(const std::string& key, FirstRows rows, RunState state);

// What one transition of a statement changes in its run's state.
struct ProgressStep {
  std::size_t position = 0;  // the statement's position in the run
  entity::UtcTime time{};
  StatementUpdate statement = nullptr;
  // Applied to the statement's dataset when set.
  std::function<entity::Dataset(entity::Dataset)> dataset{};
  // When set: the rows the key maps to in rsComputing, or null to remove the key.
  std::optional<FirstRows> computing{};
};

// Applies the step in place, as updateRunStatement, updateRunDataset and setRunComputing would,
// at a cost that does not grow with the run. Throws only when memory runs out, and then leaves the
// state as it was.
void applyProgress(RunState& state, const std::string& key, const ProgressStep& step);

// markStatementCanceling applied to every statement of the state, in place.
void markAllCanceling(entity::UtcTime time, RunState& state) noexcept;

}  // namespace lumra::run
