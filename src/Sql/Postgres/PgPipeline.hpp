#pragma once
// libpq's pipeline mode, owned here alone: statements sent to the server at once, each through the
// extended protocol (whole, or parsed in a step of its own before it runs), with a sync after the
// last (or after each), and their results read
// afterwards, in order and across calls: each statement's outcome whole, or, for a statement whose
// result may be of any size, one result at a time in single-row mode (PgRowReader). The
// statements and the first of their results cost one round trip. Each step (PgPipelineStep) is one
// of the pipeline's statements below: a statement parsed apart is two.
//
// Ownership: borrows its PgConnection, which must outlive it. From construction until finish()
// the connection is in pipeline mode and its protocol belongs to the pipeline: no other statement
// may be sent on it. Each call holds the PGconn (PgConnection::Hold), so between calls close()
// finishes the connection at once and cutOff() shuts it down, and every later call then answers
// with the connection's error. finish() leaves pipeline mode; a connection that libpq will not
// let out, or a pipeline destroyed before finish(), is cut off: results are still owed on it, and
// no later statement could tell its own from them.
// Threads: one thread at a time; the connection's cancel(), cutOff(), close() and status() from
// any thread.
#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgRowReader.hpp"

namespace lumra::sql {

// How the statements of one pipeline meet the server's sync points.
enum class PgPipelineSync {
  // One sync after the last statement: a statement that fails makes the server skip the ones
  // after it, whose results come back PGRES_PIPELINE_ABORTED (as a chain of statements that
  // stops at its first failure). On an idle connection they run in one transaction, which the
  // sync commits.
  AtEnd,
  // A sync after each statement: every one runs whatever became of those before it (as the same
  // statements sent one by one).
  AfterEach,
};

// How one step of a pipeline goes to the server. Each step has an outcome of its own.
enum class PgSend {
  // Parsed, planned and run at once.
  Whole,
  // Parsed into the unnamed prepared statement and not run: its outcome tells whether the server
  // read the text as one statement, before anything of it ran. A text it refuses makes the server
  // skip the steps after it up to the sync, as any failure does.
  Parse,
  // The unnamed prepared statement the step before parsed, planned and run.
  RunParsed,
};

struct PgPipelineStep {
  const char* sql = nullptr;  // read, not kept; unused for RunParsed
  PgSend send = PgSend::Whole;
};

class PgPipeline {
 public:
  using ExecResult = PgConnection::ExecResult;

  // Sends the steps and the syncs. A step that could not be sent, and those after it, answer with
  // the connection's error.
  // Requires: each text is a single SQL command (the extended protocol takes no more) that starts
  // no COPY, and no text is null but a RunParsed step's, which follows a Parse step.
  PgPipeline(PgConnection& connection, std::span<const PgPipelineStep> steps, PgPipelineSync sync);
  PgPipeline(const PgPipeline&) = delete;
  PgPipeline& operator=(const PgPipeline&) = delete;
  ~PgPipeline();

  // The next step's outcome: its result (a skipped step's PGRES_PIPELINE_ABORTED), or none with
  // the connection's error when it could not be sent or its result never came (the connection
  // lost, closed or cut off meanwhile). Requires: a step is left to read, and none is being
  // streamed.
  ExecResult nextOutcome();

  // The next statement's results one at a time, as PgRowReader::next gives them; rowsOver() is
  // true from its last result on, when the statement after it is the next to read.
  // Requires: rowsOver() is false or no statement is being streamed yet; a statement is left.
  std::optional<ExecResult> nextRow(PgWait wait);
  bool rowsOver() const noexcept { return streamed_ && streamed_->over(); }
  // Hands the streamed statement's next results, as nextRow(PgWait::Yes) gives them, to take one
  // by one while it answers true and they last, all within one hold of the connection (which
  // costs a few locks a row when taken for each). Requires: as for nextRow().
  void readRows(const std::function<bool(ExecResult&&)>& take);

  // Reads and drops what remains of a streamed statement's results (waiting for them: the caller
  // stops the server first when it should not run on), then the outcomes of the statements not
  // read yet and what the last sync reported, and leaves pipeline mode. Requires: called once.
  PgStreamRest finish();

 private:
  // The whole outcome of the statement at next_, read within the caller's hold.
  ExecResult readOutcome(PGconn* conn);
  // The streamed statement's next result within the caller's hold.
  std::optional<ExecResult> readRow(PGconn* conn, PgWait wait);
  // Whether the statement at index was sent with a sync to follow it, so its results will come.
  bool answered(std::size_t index) const noexcept;
  // After the statement at next_ has been read whole: moves on, reading its own sync first.
  void moveOn(PGconn* conn);

  PgConnection& connection_;
  std::size_t count_;
  PgPipelineSync sync_;
  std::size_t sent_ = 0;                 // statements queued; those after them were never sent
  std::size_t synced_ = 0;               // statements a queued sync follows
  std::size_t next_ = 0;                 // the statement whose results come next
  std::optional<PgRowReader> streamed_;  // the reader of the statement streamed at next_
  bool finished_ = false;
  std::string unsent_;  // the connection's error for the statements that were not answered
  std::string lost_;    // the connection's error once it failed: every later read gives it
};

// One statement of a checked pipeline, with execChecked's label and accepted statuses.
struct PgCheckedStatement {
  std::string_view label;
  std::span<const ExecStatusType> accepted;
  const std::string* sql = nullptr;  // never null; read while the pipeline runs
};

// The statements as one pipeline, read whole and finished before this returns, each result
// checked as execCheckedWithState checks it; a skipped statement's PGRES_PIPELINE_ABORTED is no
// accepted status, so a statement that did not run never reads as a success.
std::vector<std::pair<Outcome<PgResultPtr>, std::string>> pipelineChecked(
    PgConnection& connection, std::span<const PgCheckedStatement> statements, PgPipelineSync sync);

}  // namespace lumra::sql
