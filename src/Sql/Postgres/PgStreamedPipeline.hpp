#pragma once
// Statements sent to the server at once as one pipeline with one sync after the last, whose
// results are read afterwards, across calls, as the caller asks: the rows of one of them (the
// streamed one) come one result per row (libpq's single-row mode), so a result of any size passes
// with no more than a row of it in hand. The server sends the rows as fast as the connection takes
// them; what is read ahead is what the sockets' buffers hold, and a reader that stops reading
// holds the server back.
//
// Ownership: borrows its PgConnection, which must outlive it. Until finish() the connection's
// protocol belongs to the pipeline: another statement sent on it fails with libpq's complaint,
// and transactionStatus() answers PQTRANS_ACTIVE. Each call holds the PGconn as exec() does, so
// between calls close() finishes the connection at once and cutOff() shuts it down; every later
// call then answers with the connection's error.
// Threads: one thread at a time, and that thread alone calls libpq on the connection meanwhile;
// the connection's cancel(), cutOff(), close() and status() may be called from any thread.
#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::sql {

// Whether a read waits for a result that has not arrived yet. No reads nothing from the
// connection: only what libpq has already taken in, which is bounded, while the server may send
// faster than a reader can drop what it sends.
enum class PgWait { Yes, No };

class PgStreamedPipeline {
 public:
  using ExecResult = PgConnection::ExecResult;

  // Sends the statements, each through the extended protocol, and the sync; the texts are read,
  // not kept. A statement that could not be sent, and those after it, answer with the
  // connection's error.
  // Requires: each statement is a single SQL command that starts no COPY; no pointer is null;
  // streamed < statements.size().
  PgStreamedPipeline(PgConnection& connection, std::span<const char* const> statements,
                     std::size_t streamed);
  PgStreamedPipeline(const PgStreamedPipeline&) = delete;
  PgStreamedPipeline& operator=(const PgStreamedPipeline&) = delete;
  // Cuts the connection off unless finish() has run: results are still owed on it, and no later
  // statement could tell its own from them.
  ~PgStreamedPipeline();

  // The outcomes of the statements before the streamed one, in order, each as
  // PgConnection::pipeline() gives it (a skipped one PGRES_PIPELINE_ABORTED).
  // Requires: called once, before nextRow() and finish().
  std::vector<ExecResult> readLeading();

  // The streamed statement's next result: a row as a PGRES_SINGLE_TUPLE result, then its last
  // result, which is the end of its rows (PGRES_TUPLES_OK without rows) or its failure (or none
  // with the connection's error); rowsOver() is true from then on. With PgWait::No, nullopt when
  // the next result is not in what libpq has taken in.
  // Requires: rowsOver() is false; readLeading() has run when a statement comes before it.
  std::optional<ExecResult> nextRow(PgWait wait);
  bool rowsOver() const noexcept { return rowsOver_; }
  // Hands the streamed statement's next results, as nextRow(PgWait::Yes) gives them, to take one
  // by one while it answers true and they last, all within one hold of the connection (which
  // costs a few locks a row when taken for each).
  // Requires: as for nextRow().
  void readRows(const std::function<bool(ExecResult&&)>& take);

  // What follows the streamed statement's rows.
  struct Rest {
    std::vector<ExecResult> trailing;  // the outcomes of the statements after the streamed one
    // An error the server reported at the sync after them: the commit of the transaction that a
    // pipeline on an idle connection runs in.
    PgResultPtr syncFailure;
  };
  // Reads and drops what remains of the streamed statement's results (waiting for them: the
  // caller stops the server first when it should not run on), then the rest up to the sync, and
  // leaves pipeline mode; a connection that libpq will not let out is cut off.
  // Requires: called once.
  Rest finish();

 private:
  // The result of the statement whose results are being read, keeping its position.
  std::optional<ExecResult> readRow(PGconn* conn, PgWait wait);

  PgConnection& connection_;
  std::size_t count_;
  std::size_t streamed_;
  std::size_t sent_ = 0;  // statements queued; those after them were never sent
  bool synced_ = false;   // the sync was queued after them
  bool rowsOver_ = false;
  bool singleRowAsked_ = false;
  bool finished_ = false;
  std::string lost_;  // the connection's error once it failed: every later read gives it
};

}  // namespace lumra::sql
