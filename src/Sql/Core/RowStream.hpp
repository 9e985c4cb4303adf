#pragma once
// Pull streams of rows (and of parsed listing items), and the started query that hands one out.
//
// A stream yields its items in batches: each next() does the work for at most one batch (a fetch
// from the database) and nothing is read ahead. The finaliser of a stream (closing a cursor,
// freeing a statement) runs exactly once: when the stream is exhausted, when a pull fails, at
// close(), or when the stream is destroyed early, whichever comes first.
//
// A stream may borrow the ResourceScope of the computation that produced it, and the driver's
// connection: both must outlive it. What the stream registered in the scope (cursors,
// transactions, the query's cancel action) is released when that scope ends.
// Threads: a stream is used by one thread at a time.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/StatementEnd.hpp"
#include "Support/Stream.hpp"

namespace lumra::sql {

// One result row: one cell per result column, in column order.
using Row = std::vector<SqlValue>;
using RowBatch = std::vector<Row>;

using support::CallbackStream;
using support::makeStream;
using support::Stream;
using RowStream = Stream<Row>;

// One result column as the driver reports it.
struct HeaderColumn {
  std::string name;
  ColumnType type = ColumnType::TextType;
  friend bool operator==(const HeaderColumn&, const HeaderColumn&) = default;
};

// The result's columns in column order; delivered once, before any row.
using QueryHeader = std::vector<HeaderColumn>;

// A result whose rows are still to be pulled. The stream borrows the scope the result
// computation ran in.
struct QueryResult {
  QueryHeader header;
  std::unique_ptr<RowStream> rows;
};

// A result held whole in memory (the status check's "select 1", a table preview).
struct QueryRows {
  QueryHeader header;
  std::vector<Row> rows;
  friend bool operator==(const QueryRows&, const QueryRows&) = default;
};

// A started query, as a driver's query operation returns it.
//   cancel: asks the server to stop this query; does nothing once the query has completed or
//           been closed, so a late cancel never reaches a later statement. May run on any thread.
//   result: waits for the result; a failure value reports a statement the database rejected.
//   end:    what the database did with the statement (StatementEnd.hpp), complete once the result
//           action has failed, or the rows have ended or their stream has been closed, or the
//           scope the result ran in has ended; before that it tells the statement not run to its
//           end. Call it on the thread that runs the result. Every driver gives one; a statement
//           whose cancel came before it was sent gives a result without columns or rows, and its
//           end says so (Unsent::Canceled).
struct QueryStart {
  std::function<void()> cancel;
  SqlM<QueryResult> result;
  std::function<StatementEnd()> end = {};
};

// The record form of the same pair, for callers that store the two members apart.
struct QueryCancel {
  std::function<void()> qcCancel;
  SqlM<QueryResult> qcResult;
};

inline QueryCancel toQueryCancel(QueryStart start) {
  return QueryCancel{std::move(start.cancel), std::move(start.result)};
}

// Reads every row of the result, then closes its stream. A failure value of any pull or of the
// close, or the failure after its rows that end (its statement's, when given) tells, is the
// outcome, and rows gathered so far are dropped. Holds the whole result in memory.
Outcome<QueryRows> readQueryRows(QueryResult result, const std::function<StatementEnd()>& end = {});

// Starts sql through query, runs the result in a fresh scope and gathers every row. The cancel
// action is neither run nor registered. A failure value of the result or of any pull (or of the
// finaliser, or after the rows) is the outcome, and rows gathered so far are dropped. The scope is
// cleaned up before returning, also when an exception propagates. Holds the whole result in memory:
// only for results known to be tiny.
Outcome<QueryRows> collectQueryRows(const std::function<QueryStart(const std::string&)>& query,
                                    const std::string& sql);

}  // namespace lumra::sql
