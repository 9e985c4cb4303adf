#include "Sql/Postgres/PgRowReader.hpp"

#include <string>
#include <utility>

#include "Support/Utf8.hpp"

namespace lumra::sql {

std::optional<PgConnection::ExecResult> PgRowReader::next(PGconn* conn, PgWait wait) {
  if (conn == nullptr) {
    over_ = true;
    return PgConnection::ExecResult{nullptr, std::string(kPgClosedText)};
  }
  if (!singleRowAsked_) {
    // Taken only before the statement's first result; should libpq refuse it, the rows come in
    // one result at the end, which the caller reads like any other row-bearing result.
    PQsetSingleRowMode(conn);
    singleRowAsked_ = true;
  }
  if (wait == PgWait::No && PQisBusy(conn) != 0) return std::nullopt;
  PgResultPtr result{PQgetResult(conn)};
  if (!result) {
    over_ = true;
    return PgConnection::ExecResult{nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  }
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_SINGLE_TUPLE) return PgConnection::ExecResult{std::move(result), {}};
  over_ = true;
  endPgCopy(conn, status);
  if (pipelined_) {
    // What is left of the statement's results is the empty one that ends them.
    while (PgResultPtr more{PQgetResult(conn)}) {
    }
  }
  return PgConnection::ExecResult{std::move(result), {}};
}

}  // namespace lumra::sql
