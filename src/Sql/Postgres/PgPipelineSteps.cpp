/*
 * Reads a pipeline's results in order: nextPipelineResult takes one statement's up to the null
 * that ends them, and awaitPipelineSync reads on to the sync.
 */
#include "Sql/Postgres/PgPipelineSteps.hpp"

#include <utility>

#include "Support/Utf8.hpp"

namespace lumra::sql {

PgConnection::ExecResult nextPipelineResult(PGconn* conn) {
  PgResultPtr kept;
  while (PgResultPtr next{PQgetResult(conn)}) {
    // The first error is kept while later results are still drained; without an error the last
    // result wins.
    if (kept && PQresultStatus(kept.get()) == PGRES_FATAL_ERROR) continue;
    kept = std::move(next);
  }
  if (!kept) return {nullptr, support::lossyUtf8(PQerrorMessage(conn))};
  return {std::move(kept), {}};
}

bool awaitPipelineSync(PGconn* conn, PgResultPtr* failure) {
  bool lastWasEmpty = false;
  for (;;) {
    PgResultPtr next{PQgetResult(conn)};
    if (!next) {
      if (PQstatus(conn) != CONNECTION_OK || lastWasEmpty) return false;
      // One null may just end a statement's results.
      lastWasEmpty = true;
      continue;
    }
    const ExecStatusType status = PQresultStatus(next.get());
    if (status == PGRES_PIPELINE_SYNC) return true;
    if (status == PGRES_FATAL_ERROR && failure != nullptr && !*failure) *failure = std::move(next);
    lastWasEmpty = false;
  }
}

}  // namespace lumra::sql
