#pragma once
// The record updates that write down a run's progress: the stage and stage times of a
// statement, the outcome fields of its dataset, and the replacement of one entry of a RunState.
// Each builds a new value from the old one; none reads a clock, blocks or fails, so they may run
// inside a run cell's step.
// Threads: pure functions.
#include <cstdint>
#include <functional>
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

}  // namespace lumra::run
