#pragma once
// Reading one statement's results in libpq's single-row mode, one result per call, so that a
// result of any size passes with no more than a row of it in hand: each row comes as a
// PGRES_SINGLE_TUPLE result, then the statement's last result (the end of its rows, its command's
// outcome, or its failure). The server sends the rows as fast as the connection takes them; what
// is read ahead is what the sockets' buffers hold, and a reader that stops reading holds the
// server back. For the statement sent alone (PgSimpleQuery.hpp) and the one a pipeline streams
// (PgPipeline.hpp).
// Threads: as libpq's: the caller holds the PGconn (PgConnection::Hold) for each call.
#include <libpq-fe.h>

#include <optional>
#include <vector>

#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::sql {

// Whether a read waits for a result that has not arrived yet. No reads nothing from the
// connection: only what libpq has already taken in, which is bounded, while the server may send
// faster than a reader can drop what it sends.
enum class PgWait { Yes, No };

// What follows a streamed statement's last result, up to where the connection can take the next
// statement.
struct PgStreamRest {
  // The outcomes of the statements sent after it, in order (a pipeline's).
  std::vector<PgConnection::ExecResult> trailing;
  // An error the server reported after them: a pipeline's sync (the commit of the transaction a
  // pipeline on an idle connection runs in), or a later statement of a text sent alone.
  PgResultPtr failure;
};

class PgRowReader {
 public:
  // pipelined: the statement is one of a pipeline's, whose results end with an empty result that
  // is read here after its last; alone, what follows its last result is the next statement's.
  explicit PgRowReader(bool pipelined) noexcept : pipelined_(pipelined) {}

  // The statement's next result: a row, or its last result (a COPY it started is ended at once,
  // so the connection goes on), or none with the connection's error when the connection failed
  // or conn is null (the connection closed or cut off); over() is true from its last result on.
  // With PgWait::No, nullopt when the next result is not in what libpq has taken in.
  // Requires: over() is false; conn, when not null, is held by the caller and its statement's
  // results are the next ones it gives.
  std::optional<PgConnection::ExecResult> next(PGconn* conn, PgWait wait);
  bool over() const noexcept { return over_; }

 private:
  bool pipelined_;
  bool singleRowAsked_ = false;
  bool over_ = false;
};

}  // namespace lumra::sql
