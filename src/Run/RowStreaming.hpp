#pragma once
// How a statement's rows go from its driver to the result cache and the statistics: the caching
// stage takes the first rows, which the run's state shows while the rest come; the computing
// stage streams the rest to the cache writer and the statistics, each on a thread behind a bounded
// queue once there is more than one batch; and a result of one batch at most is handed whole to
// the run's files worker, which writes it while the next statement is sent and then records the
// statement. Nothing is held beyond one batch. The executor's own (ExecuteRun.hpp); no other
// component includes it.
// Threads: on the executor's thread, but the consumers' and the files worker's jobs.
#include <cstdint>
#include <memory>
#include <optional>

#include "Run/StatementStates.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Outcome.hpp"

namespace lumra::run::execution {

// What the computing stage's stream of rows came to.
struct PipelineResult {
  std::int64_t rowCount = 0;
  bool truncated = false;
  bool cutByCancel = false;  // rows were left unread because the run was cancelled
  std::int64_t byteCount = 0;
  std::optional<support::Json> stats;
  std::shared_ptr<LaterFiles> later;  // set: the files are still to be written
};

// The caching stage: pulls the first kFirstRowsLimit rows, which the computing stage shows in
// the run's state; a failure of the stream ends the statement (failStatement).
CachingNext runCaching(SCaching state, StmtEnv& env);

// Streams at most maxResultRows rows into the cache writer and the statistics; the first
// failure (of the stream or of the writer's codec) is the outcome. A result of one batch or none
// is left in PipelineResult::later, unstored, when nothing failed and no cancel cut it. Throws
// what the cache and the statistics throw.
support::Outcome<PipelineResult> runPipeline(SComputing& state, const StmtEnv& env);

// Stores and counts the rows that LaterFiles holds, then writes the result's file and its
// statistics as the pipeline does; the failure of a row that does not fit the columns. Yields the
// file's size in byteCount. Throws what the cache and the statistics throw, and
// support::FolderMovedError when the cache's folder moved while they were written.
std::optional<support::Failure> writeLaterFiles(LaterFiles& later, const cache::ResultCache& cache,
                                                const entity::Bid& bid, std::int64_t& byteCount);

// Hands the files of a success to the run's files worker, which writes them and records the
// statement: done as the success it is, or, when its files could not be written, with the error
// the executor gives a statement whose result failed so (failStatement, failAfterException), its
// result removed. A cancel that came before its files were written has it read as run to its end
// before the cancel, as the executor's check after the files would (RunThreads::recordFilesEnd).
// Requires: done.later is set and done.status is a DdsSuccess.
void recordLater(const StmtEnv& env, const SDone& done);

}  // namespace lumra::run::execution
