/*
 * Reads the rows or takes the failure while the scope is open, cleans the scope up, and only then
 * asks for the statement's end.
 */
#include "Sql/Postgres/StatementRuns.hpp"

#include <utility>

namespace lumra::sql {

Ran runWithEnd(RawConnection& raw, const std::string& sql) {
  QueryStart start = raw.rcQuery(sql);
  Ran ran;
  ResourceScope scope;
  Outcome<QueryResult> result = start.result(scope);
  if (result.isResult()) {
    ran.rows = readQueryRows(std::move(result).result());
  } else {
    ran.rows = std::move(result).failure();
  }
  scope.cleanup();
  ran.end = start.end();
  return ran;
}

}  // namespace lumra::sql
