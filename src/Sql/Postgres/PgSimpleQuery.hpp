#pragma once
// One statement sent alone through the simple query protocol, as psql sends a script's
// statements, whose results are read afterwards, across calls, in single-row mode (PgRowReader):
// the server reads the text as psql's, reports its errors and their positions alike, and may plan
// it in parallel.
//
// Ownership: borrows its PgConnection, which must outlive it. Until finish() the connection's
// protocol belongs to the query; each call holds the PGconn (PgConnection::Hold), so between
// calls close() finishes the connection at once and cutOff() shuts it down, and every later call
// then answers with the connection's error.
// Threads: one thread at a time; the connection's cancel(), cutOff(), close() and status() from
// any thread.
#include <functional>
#include <optional>
#include <string>

#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgRowReader.hpp"

namespace lumra::sql {

class PgSimpleQuery {
 public:
  using ExecResult = PgConnection::ExecResult;

  // Sends sql, which is read, not kept. A text that could not be sent answers with the
  // connection's error. Requires: sql is not null.
  PgSimpleQuery(PgConnection& connection, const char* sql);
  PgSimpleQuery(const PgSimpleQuery&) = delete;
  PgSimpleQuery& operator=(const PgSimpleQuery&) = delete;

  // The statement's next result, as PgRowReader::next gives it. Requires: rowsOver() is false.
  std::optional<ExecResult> nextRow(PgWait wait);
  bool rowsOver() const noexcept { return sent_ ? reader_.over() : unsentRead_; }
  // Hands the statement's next results, as nextRow(PgWait::Yes) gives them, to take one by one
  // while it answers true and they last, all within one hold of the connection (which costs a few
  // locks a row when taken for each). Requires: as for nextRow().
  void readRows(const std::function<bool(ExecResult&&)>& take);

  // Reads and drops what remains of the statement's results (waiting for them: the caller stops
  // the server first when it should not run on), then what the text's later statements gave (its
  // failure is the first error among them). Requires: called once.
  PgStreamRest finish();

 private:
  // The answer of a text that could not be sent, in place of its results.
  ExecResult unsentResult();

  PgConnection& connection_;
  PgRowReader reader_{false};
  bool sent_ = false;
  std::string unsent_;  // why the text could not be sent
  bool unsentRead_ = false;
};

}  // namespace lumra::sql
