#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

Outcome<QueryRows> readQueryRows(QueryResult query) {
  QueryRows collected{std::move(query.header), {}};
  if (!query.rows) return collected;
  while (true) {
    Outcome<std::optional<RowBatch>> batch = query.rows->next();
    if (batch.isFailure()) return std::move(batch).failure();
    if (!batch.result()) break;
    for (Row& row : *batch.result()) collected.rows.push_back(std::move(row));
  }
  Outcome<Unit> closed = query.rows->close();
  if (closed.isFailure()) return std::move(closed).failure();
  if (query.failedAfterRows) {
    if (std::optional<std::string> failure = query.failedAfterRows()) {
      return Failure{std::move(*failure)};
    }
  }
  return collected;
}

Outcome<QueryRows> collectQueryRows(const std::function<QueryStart(const std::string&)>& query,
                                    const std::string& sql) {
  SqlM<QueryResult> result = query(sql).result;
  return runScoped([&](ResourceScope& scope) -> Outcome<QueryRows> {
    Outcome<QueryResult> started = result(scope);
    if (started.isFailure()) return std::move(started).failure();
    return readQueryRows(std::move(started).result());
  });
}

}  // namespace lumra::sql
