/*
 * Gathers a query's rows into memory by pulling batches until the stream ends, then closing it and
 * asking how the statement ended. collectQueryRows starts the query and does this inside a scope
 * of its own, so the rows are copied out before the scope's resources go.
 */
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

Outcome<QueryRows> readQueryRows(QueryResult query, const std::function<StatementEnd()>& end) {
  QueryRows collected{std::move(query.header), {}};
  if (!query.rows) return collected;
  while (true) {
    Outcome<std::optional<RowBatch>> batch = query.rows->next();
    if (batch.isFailure()) return std::move(batch).failure();
    // Only an empty optional ends the rows; a batch holding no rows just leads to the next pull.
    if (!batch.result()) break;
    for (Row& row : *batch.result()) collected.rows.push_back(std::move(row));
  }
  Outcome<Unit> closed = query.rows->close();
  if (closed.isFailure()) return std::move(closed).failure();
  // Asked after the close because the statement's end is complete only then; a failure told here
  // discards rows that were all read successfully.
  if (end) {
    if (std::optional<std::string> failure = end().failedAfterRows) return Failure{*failure};
  }
  return collected;
}

Outcome<QueryRows> collectQueryRows(const std::function<QueryStart(const std::string&)>& query,
                                    const std::string& sql) {
  QueryStart start = query(sql);
  return runScoped([&](ResourceScope& scope) -> Outcome<QueryRows> {
    Outcome<QueryResult> started = start.result(scope);
    if (started.isFailure()) return std::move(started).failure();
    return readQueryRows(std::move(started).result(), start.end);
  });
}

}  // namespace lumra::sql
