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
#include <utility>
#include <vector>

#include "Sql/CellValue.hpp"
#include "Sql/ColumnType.hpp"
#include "Sql/QueryContext.hpp"

namespace lumra::sql {

// One result row: one cell per result column, in column order.
using Row = std::vector<SqlValue>;
using RowBatch = std::vector<Row>;

template <class T>
class Stream {
 public:
  using Item = T;
  using Batch = std::vector<T>;

  virtual ~Stream() = default;

  // The next batch (never empty), nullopt once the stream is exhausted, or a failure value that
  // ends the stream. After the end or a failure every further call returns nullopt.
  // Exceptions from the driver propagate; the stream is then finished as after a failure.
  virtual Outcome<std::optional<Batch>> next() = 0;

  // Stops the stream: runs the finaliser if it has not run yet and gives its outcome; later
  // calls (and next()) do nothing. Destroying an unclosed stream closes it, discarding a
  // failure of the finaliser.
  virtual Outcome<Unit> close() = 0;
};

using RowStream = Stream<Row>;

// A stream built from two callables, for drivers and adapters.
//   pull: gives the next batch, nullopt at the end, or a failure. An empty batch is skipped.
//   finalise: releases what the stream holds; runs exactly once.
// Requires: neither callable throws from the destructor path (finalise is called there).
template <class T>
class CallbackStream final : public Stream<T> {
 public:
  using Batch = std::vector<T>;
  using Pull = std::function<Outcome<std::optional<Batch>>()>;
  using Finalise = std::function<Outcome<Unit>()>;

  explicit CallbackStream(Pull pull, Finalise finalise = {})
      : pull_(std::move(pull)), finalise_(std::move(finalise)) {}
  CallbackStream(const CallbackStream&) = delete;
  CallbackStream& operator=(const CallbackStream&) = delete;

  ~CallbackStream() override {
    try {
      close();
    } catch (...) {
      // A destructor must not throw; the stream's owner has already stopped caring.
    }
  }

  Outcome<std::optional<Batch>> next() override {
    while (!done_) {
      Outcome<std::optional<Batch>> step = [&] {
        try {
          return pull_();
        } catch (...) {
          finish();
          throw;
        }
      }();
      if (step.isFailure()) {
        finish();
        return step;
      }
      if (!step.result().has_value()) {
        Outcome<Unit> closed = close();
        if (closed.isFailure()) return std::move(closed).failure();
        return std::optional<Batch>{};
      }
      if (!step.result()->empty()) return step;
    }
    return std::optional<Batch>{};
  }

  Outcome<Unit> close() override {
    done_ = true;
    if (!finalise_) return Unit{};
    Finalise finalise = std::move(finalise_);
    finalise_ = nullptr;
    return finalise();
  }

 private:
  // Ends the stream after a failure or an exception; the finaliser's own failure is secondary.
  void finish() {
    try {
      close();
    } catch (...) {
    }
  }

  Pull pull_;
  Finalise finalise_;
  bool done_ = false;
};

template <class T>
std::unique_ptr<Stream<T>> makeStream(typename CallbackStream<T>::Pull pull,
                                      typename CallbackStream<T>::Finalise finalise = {}) {
  return std::make_unique<CallbackStream<T>>(std::move(pull), std::move(finalise));
}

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
struct QueryStart {
  std::function<void()> cancel;
  SqlM<QueryResult> result;
};

// The record form of the same pair, for callers that store the two members apart.
struct QueryCancel {
  std::function<void()> qcCancel;
  SqlM<QueryResult> qcResult;
};

inline QueryCancel toQueryCancel(QueryStart start) {
  return QueryCancel{std::move(start.cancel), std::move(start.result)};
}

// Starts sql through query, runs the result in a fresh scope and gathers every row. The cancel
// action is neither run nor registered. A failure value of the result or of any pull (or of the
// finaliser) is the outcome, and rows gathered so far are dropped. The scope is cleaned up before
// returning, also when an exception propagates.
// Holds the whole result in memory: only for results known to be tiny.
Outcome<QueryRows> collectQueryRows(const std::function<QueryStart(const std::string&)>& query,
                                    const std::string& sql);

}  // namespace lumra::sql
