#pragma once
// A driver's query operation seen in the result model: the query's columns become result
// columns and its rows rows of cells, converted one batch at a time as they are pulled.
// Threads: the cancel action may run on any thread; the result action and its stream on the
// thread that runs the statement.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Entity/Types/Column.hpp"
#include "Run/CellBatchPool.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Support/Stream.hpp"

namespace lumra::run {

using CellStream = support::Stream<CellRow>;

struct CellResult {
  entity::Schema columns;
  std::unique_ptr<CellStream> rows;  // borrows the scope the result action ran in
};

using CellResultAction = std::function<support::Outcome<CellResult>(support::ResourceScope&)>;

struct QueryCells {
  std::function<void()> cancel;  // the driver's own cancel action
  CellResultAction result;       // a driver failure comes back unchanged
  // What the database did with the statement (sql::QueryStart::end).
  std::function<sql::StatementEnd()> end = {};
};

// The started query in the result model. The stream's rows are checked against the columns
// before they are converted: a row of another width ends the stream with rowWidthFailureText
// (DatasetTexts.hpp).
// With a pool, the stream fills the batches handed back to it (Run/CellBatchPool.hpp).
QueryCells queryCells(sql::QueryStart start, std::shared_ptr<CellBatchPool> pool = nullptr);
// The same for sql started through query.
QueryCells queryCells(const std::function<sql::QueryStart(const std::string&)>& query,
                      const std::string& sql);

}  // namespace lumra::run
