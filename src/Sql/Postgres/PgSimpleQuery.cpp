/*
 * Sends the text in the constructor and reads its results in later calls, each taking its own
 * hold; a failed send is kept as text and answered once, as a result without a PGresult.
 */
#include "Sql/Postgres/PgSimpleQuery.hpp"

#include <utility>

#include "Support/Utf8.hpp"

namespace lumra::sql {

PgSimpleQuery::PgSimpleQuery(PgConnection& connection, const char* sql) : connection_(connection) {
  const PgConnection::Hold hold(connection_);
  if (hold.conn() == nullptr) {
    unsent_ = std::string(kPgClosedText);
    return;
  }
  sent_ = PQsendQuery(hold.conn(), sql) != 0;
  if (!sent_) unsent_ = support::lossyUtf8(PQerrorMessage(hold.conn()));
}

PgSimpleQuery::ExecResult PgSimpleQuery::unsentResult() {
  // Turns rowsOver() true, so the draining loop in finish() stops after this one answer.
  unsentRead_ = true;
  return ExecResult{nullptr, unsent_};
}

std::optional<PgSimpleQuery::ExecResult> PgSimpleQuery::nextRow(PgWait wait) {
  if (!sent_) return unsentResult();
  const PgConnection::Hold hold(connection_);
  return reader_.next(hold.conn(), wait);
}

void PgSimpleQuery::readRows(const std::function<bool(ExecResult&&)>& take) {
  if (!sent_) {
    take(unsentResult());
    return;
  }
  const PgConnection::Hold hold(connection_);
  // The dereference relies on PgWait::Yes, since a read that does not wait may give nullopt.
  while (!reader_.over() && take(*reader_.next(hold.conn(), PgWait::Yes))) {
  }
}

PgStreamRest PgSimpleQuery::finish() {
  while (!rowsOver()) nextRow(PgWait::Yes);
  PgStreamRest rest;
  if (!sent_) return rest;
  const PgConnection::Hold hold(connection_);
  if (hold.conn() == nullptr) return rest;
  while (PgResultPtr next{PQgetResult(hold.conn())}) {
    const ExecStatusType status = PQresultStatus(next.get());
    // PQgetResult keeps returning a COPY status while the copy is open, so the loop would not
    // reach null.
    endPgCopy(hold.conn(), status);
    if (status == PGRES_FATAL_ERROR && !rest.failure) rest.failure = std::move(next);
  }
  return rest;
}

}  // namespace lumra::sql
