/*
 * Wraps a started driver query so that its columns and rows come out in the result model. Nothing
 * is fetched when the wrapper is built: the driver's result action runs when the new one is
 * called, and each pull on the stream then converts one driver batch. Cancel and end pass through
 * untouched.
 */
#include "Run/QueryCells.hpp"

#include "Run/CellConversion.hpp"
#include "Run/DatasetTexts.hpp"

namespace lumra::run {

QueryCells queryCells(const std::function<sql::QueryStart(const std::string&)>& query,
                      const std::string& sql) {
  return queryCells(query(sql));
}

QueryCells queryCells(sql::QueryStart start, std::shared_ptr<CellBatchPool> pool) {
  CellResultAction result = [run = std::move(start.result), pool = std::move(pool)](
                                support::ResourceScope& scope) -> support::Outcome<CellResult> {
    support::Outcome<sql::QueryResult> outcome = run(scope);
    if (outcome.isFailure()) return std::move(outcome).failure();
    sql::QueryResult driverResult = std::move(outcome).result();
    entity::Schema columns = toResultColumns(driverResult.header);
    // Shared because the pull and close callbacks both need the driver's rows, which may be null:
    // the stream then ends at once and closes with success.
    std::shared_ptr<sql::RowStream> driverRows = std::move(driverResult.rows);
    const std::size_t width = columns.size();
    auto rows = support::makeStream<CellRow>(
        [driverRows, width, pool]() -> support::Outcome<std::optional<std::vector<CellRow>>> {
          if (!driverRows) return std::optional<std::vector<CellRow>>{};
          support::Outcome<std::optional<sql::RowBatch>> batch = driverRows->next();
          if (batch.isFailure()) return std::move(batch).failure();
          if (!batch.result()) return std::optional<std::vector<CellRow>>{};
          sql::RowBatch& driverBatch = *batch.result();
          // The whole batch is checked first: with 3 columns, a row of 2 values at position 57
          // fails the pull, and the 56 good rows before it are not handed on either.
          for (const sql::Row& row : driverBatch) {
            if (row.size() != width)
              return support::Failure{rowWidthFailureText(row.size(), width)};
          }
          std::vector<CellRow> cells = pool ? pool->take() : std::vector<CellRow>{};
          // A pooled batch may come with another size; this gives each driver row exactly one
          // slot.
          cells.resize(driverBatch.size());
          for (std::size_t i = 0; i < driverBatch.size(); ++i) {
            assignCells(cells[i], std::move(driverBatch[i]));
          }
          return std::optional<std::vector<CellRow>>{std::move(cells)};
        },
        [driverRows]() -> support::Outcome<support::Unit> {
          if (!driverRows) return support::Unit{};
          return driverRows->close();
        });
    return CellResult{std::move(columns), std::move(rows)};
  };
  return QueryCells{std::move(start.cancel), std::move(result), std::move(start.end)};
}

}  // namespace lumra::run
