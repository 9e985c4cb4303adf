#pragma once
// How a statement's rows go from its driver to the result cache and the statistics: the caching
// stage takes the first rows, which the run's state shows while the rest come; the computing
// stage streams the rest to the cache writer and the statistics, each on a thread behind a bounded
// queue once there is more than one batch; and a result of one batch at most is handed whole to
// the run's files worker, which writes it while the next statement is sent and then records the
// statement. Nothing is held beyond one batch. The executor's own (ExecuteRun.hpp); no other
// component includes it.
// Threads: on the executor's thread, but the consumers' and the files worker's jobs.
#include "Run/StatementStates.hpp"

namespace lumra::run::execution {

// The caching stage: pulls the first kFirstRowsLimit rows, which the computing stage shows in
// the run's state; a failure of the stream ends the statement (failStatement).
CachingNext runCaching(SCaching state, StmtEnv& env);

// The computing stage: the rows streamed to the cache and the statistics, then the statement's
// end from its driver's word on it. A plain success whose result is one batch at most leaves its
// files to the files worker (SDone::later). Throws what the cache and the statistics throw.
NextComputingToDone runComputing(SComputing state, StmtEnv& env);

// Hands the files of a success to the run's files worker, which writes them and records the
// statement: done as the success it is, or, when its files could not be written, with the error
// the executor gives a statement whose result failed so (failStatement, failAfterException), its
// result removed. A cancel that came before its files were written has it read as run to its end
// before the cancel, as the executor's check after the files would (RunThreads::recordFilesEnd).
// Requires: done.later is set and done.status is a DdsSuccess.
void recordLater(const StmtEnv& env, const SDone& done);

}  // namespace lumra::run::execution
