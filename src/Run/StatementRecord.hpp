#pragma once
// How the executor (ExecuteRun.hpp) records a statement's progress: a step (Progress.hpp) written
// into its run's cell, and the step of a done statement, from its outcome. Each step changes only
// the statement's own entries, in place, so recording costs the same in a run of ten statements
// as in one of ten thousand. The executor's own; no other component includes it.
// Threads: doneStep is pure; record and recordOutcome edit the cell, which any thread may.
#include <cstddef>

#include "Run/Progress.hpp"
#include "Run/StatementStates.hpp"

namespace lumra::run::execution {

// The step that records the statement at index done at time with status: its dataset's outcome
// and notices, and, for an end that keeps no rows, its first rows dropped.
ProgressStep doneStep(std::size_t index, entity::UtcTime time, const DoneStatus& status);

// Applies step to the statement's entries.
void record(const StmtEnv& env, const ProgressStep& step);

// Records the statement done now with status.
void recordOutcome(const StmtEnv& env, const DoneStatus& status);

}  // namespace lumra::run::execution
